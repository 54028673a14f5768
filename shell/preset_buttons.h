// The three preset buttons: save the current values to a file, load a file,
// and choose the folder the dialogs open in. Each leaves a message for the
// user only when something went wrong.
#pragma once

#include <cstddef>

#include "platform/pf_effect.h"

// Messages of the buttons: at most 159 characters.
constexpr size_t kPresetMessageCapacity = 160;

void PresetSaveButton(PF_ParamDef* const params[], char* message, size_t capacity);
void PresetLoadButton(PF_ParamDef* const params[], char* message, size_t capacity);
void PresetFolderButton(char* message, size_t capacity);
