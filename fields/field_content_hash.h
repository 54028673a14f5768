// A 64-bit fingerprint of a glass world's pixels, the content part of the
// field cache key. Only the pixels of each row are hashed, never the padding
// up to the row stride, so two worlds with equal pixels hash equal.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// Each row on its own from the start value: its 8-byte words in FNV-1a order
// (xor, then the 64-bit FNV prime), then its tail byte by byte. The row hashes
// are folded the same way, top row first, from the start value, and the
// SplitMix64 finaliser ends it. Rows are hashed on every core. Bytes per pixel:
// 8 for code 2, 16 for code 3, 4 otherwise. A world without pixels hashes to
// the finalised start value.
uint64_t FieldContentHash(const PF_EffectWorld* world, int32_t format);
