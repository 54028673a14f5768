// A 64-bit fingerprint of a glass world's pixels, the content part of the
// field cache key. Only the pixels of each row are hashed, never the padding
// up to the row stride, so two worlds with equal pixels hash equal.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// 8-byte words of each row in FNV-1a order (xor, then the 64-bit FNV prime),
// the row's tail byte by byte, then the SplitMix64 finaliser. Bytes per pixel:
// 8 for code 2, 16 for code 3, 4 otherwise. A world without pixels hashes to
// the finalised start value.
uint64_t FieldContentHash(const PF_EffectWorld* world, int32_t format);
