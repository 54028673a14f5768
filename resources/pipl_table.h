// The one table the three property lists are built from.
#pragma once

#include <cstdint>

#include "shell/effect_flags.h"
#include "shell/match_names.h"
#include "shell/version.h"

// The strings are read during constant evaluation, so they must be compile-time constants; those
// stored with a length byte must fit in 255 characters.
struct PiplEffect {
    uint32_t resourceId;
    const char* name;
    const char* category;
    const char* entryPoint;
    const char* matchName;
    uint32_t outFlags;
    uint32_t outFlags2;
};

// Row order is the order in the container, and the count follows from the array, so a new row
// needs no other edit while kCapacity suffices.
inline constexpr PiplEffect kPiplEffects[] = {
    {16000, "Vorel", "quilbar", "EffectMain", kMainMatchName, kMainOutFlags, kMainOutFlags2},
    {16001, "Vorel Adjustment", "quilbar", "EffectMainAdj", kAdjustmentMatchName,
     kMainOutFlags, kMainOutFlags2},
    {16002, "Vorel Link (opens the glass settings)", "Obsolete", "EffectMainLink",
     kLinkMatchName, kLinkOutFlags, kLinkOutFlags2},
};

// Major number in the upper 16 bits, minor in the lower.
inline constexpr uint32_t kPiplVersion = (2u << 16) | 0u;      // 2.0
inline constexpr uint32_t kPiplSpecVersion = (13u << 16) | 29u;  // 13.29
inline constexpr uint32_t kPiplReservedInfo = 8;
inline constexpr uint32_t kPiplLanguage = 1033;
