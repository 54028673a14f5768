// The folder the preset dialogs open in, and the user's own choice of it,
// kept under the current user's "Software\Vorel".
#pragma once

#include <cstddef>

constexpr size_t kPresetPathCapacity = 260;

// The registry's "PresetFolder" text when set, else "<Documents>\Vorel Presets",
// else "C:\Vorel Presets" (the last two are created). Always terminated
// within capacity.
void GetPresetFolder(char* path, size_t capacity);

// Stores the user's folder; registry failures are ignored.
void StorePresetFolder(const char* path);

// Remembers how a new glass is to be built (1 one layer, 2 two layers);
// other values and registry failures store nothing.
void StoreNewGlassSetup(int value);
