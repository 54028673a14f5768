// Preset files: the current values of the float sliders, popups, checkboxes
// and angles as text, one line each, and reading such a file back, including
// files of older versions whose parameter lists had other orders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/pf_effect.h"

constexpr int kPresetVersion = 16;
constexpr int kOldestPresetVersion = 8;
// Longest line read, without its line break; a longer line is dropped whole.
constexpr size_t kPresetLineMax = 255;

// The whole file: header, then a line per value for indices 1 .. 141. Lines
// end in CR LF; numbers use '.' whatever the locale.
std::string FormatPresetText(PF_ParamDef* const params[]);

// The version a first line names (8 .. 16), or 0 when it names none we read.
int PresetVersionOfHeader(std::string_view line);

// Where a line of a file of this version lands in the current list: false
// when it is dropped. *fromChoice tells that the line went through the old
// outline-light choice rule and now stands for "checkbox value 1" at its index.
bool RemapPresetIndex(int version, int index, double value, int* outIndex, bool* fromChoice);

// One line after the header; true when it set a value.
bool ApplyPresetLine(PF_ParamDef* const params[], int version, std::string_view line);

// A preset file is a few kilobytes at most; a larger one is no preset.
constexpr size_t kPresetMaxBytes = 64 * 1024;

// Reads a preset file into the parameter array; true when at least one value
// was set. An unreadable file or an unknown header changes nothing, and
// neither does a file larger than kPresetMaxBytes, which also leaves a
// "Vorel: " message (at most capacity characters with the terminator).
bool LoadPresetFile(PF_ParamDef* const params[], const char* fileName, char* message = nullptr,
                    size_t capacity = 0);

// Writes the preset file through a fresh file beside it that replaces it once
// whole; false with a "Vorel: " message (at most capacity characters
// including the terminator) when the name is a folder, device or link, or when
// writing fails, and the file that was there is then left as it was.
bool WritePresetFile(PF_ParamDef* const params[], const char* fileName, char* message,
                     size_t capacity);
