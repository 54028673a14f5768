// The workers of the background blur pyramid, each run over a range of rows
// or columns by ParallelRange: conversion of the background into float RGBA
// and one box pass per direction. Planes are W x H pixels of four floats.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

struct RgbaConvertJob {
    const PF_EffectWorld* world;
    int32_t format;  // PixelFormatCode; unknown codes read as ARGB 8-bit
    float* dst;      // W x H x 4
    int32_t width;
};

// Rows begin <= y < end: R, G, B of the background and A = 1. Colour that is
// NaN or infinite reads as 0, so one bad host pixel cannot spread through the
// blur into every level.
void LayerRowsToFloatRgba(RgbaConvertJob& job, int32_t begin, int32_t end, int32_t index);

struct RgbaBoxJob {
    const float* src;
    float* dst;
    int32_t width;
    int32_t height;
    int32_t radius;  // at least 1
};

// out[i] = (sum of the window [i - r, i + r] inside the line) / (2r + 1),
// running sums in double: samples beyond the line's ends count as 0.
void BoxBlurRowsRgba(RgbaBoxJob& job, int32_t begin, int32_t end, int32_t index);
void BoxBlurColumnsRgba(RgbaBoxJob& job, int32_t begin, int32_t end, int32_t index);

// Neighbouring columns the vertical pass carries down the rows together; the
// launcher hands it whole blocks.
constexpr int32_t kRgbaColumnBlock = 64;
