// The reshaping path modifiers of a shape group: round corners, pucker and
// bloat, zigzag and twist, and the edge resampler twist runs first. All work
// in the group's own coordinates on the group's contour list, change it in
// place, never change a contour's closed flag and keep nothing between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "shapes/shape_geometry.h"

// A vertex is a corner when the angle between the directions to its two
// neighbours stays below this (pi - 0.35): a bend of more than 0.35 radians.
constexpr double kCornerAngleLimit = 2.791592653589793;
// One rounded corner becomes this many points.
constexpr int32_t kRoundCornerPoints = 11;
// The cubic handle length of a quarter circle, as a fraction of its radius.
constexpr double kCircleHandleRatio = 0.5522847498;
// Ridges per zigzag stretch, and samples per pucker-and-bloat stretch.
constexpr int32_t kZigzagMaxRidges = 24;
constexpr int32_t kPuckerMinSamples = 8;
constexpr int32_t kPuckerMaxSamples = 64;
// Resampling never cuts one edge into more pieces than this, nor uses a step
// shorter than kResampleMinStep.
constexpr int64_t kResampleMaxPieces = 4096;
constexpr double kResampleMinStep = 0.25;
// The step twist resamples with before it turns the points.
constexpr double kTwistResampleStep = 2.0;

// Replaces every corner of a contour of 3 or more points by 11 points on a
// cubic arc (a quarter circle at a right angle) from min(radius, half the
// shorter edge) before the corner to as far after it. The ends of an open
// contour stay. Nothing changes when radius <= 0.01.
void RoundCornerContours(std::vector<ShapeContour>* contours, double radius);

// Rebuilds each closed contour of 3 or more points as one cubic per stretch
// between corners (8 evenly spaced vertices when it has fewer than 3 corners):
// amount in percent; positive pulls the corners toward the contour's box
// centre and bulges the stretches outward, negative the reverse. Open contours
// stay. Nothing changes when |amount| < 0.01.
void PuckerBloatContours(std::vector<ShapeContour>* contours, double amount);

// Keeps the corners of each contour of 3 or more points (the ends of an open
// one always) and replaces each stretch between two corners by round(ridges)
// ridge points (1 to 24; a ridge count that is not a number gives 1), evenly
// spaced along it and moved by size alternately away from and toward the
// contour's box centre, the first away for a positive size. Nothing changes
// when |size| < 0.01.
void ZigzagContours(std::vector<ShapeContour>* contours, double size, double ridges);

// Resamples every contour with step 2, then turns each point about the centre
// of the box of all points by angle (degrees) times max(0, 1 - r / half the
// box diagonal), r the point's distance from that centre. Points at or beyond
// half the diagonal stay; a box without width or height only resamples.
// Nothing changes when |angle| < 0.01.
void TwistContours(std::vector<ShapeContour>* contours, double angle);

// Cuts every edge (the closing one of a closed contour too) of each contour of
// 2 or more points into trunc(length / max(0.25, step)) equal pieces, clamped
// to 1 .. 4096; an edge whose length is not a number gets one piece.
void ResampleContours(std::vector<ShapeContour>* contours, double step);
