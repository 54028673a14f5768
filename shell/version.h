// Version of the effects: one word for the host, and the numbers shown to users.
#pragma once

#include "platform/pf_types.h"

constexpr A_long kVersionMajor = 1;
constexpr A_long kVersionMinor = 0;
constexpr A_long kVersionPatch = 6;
constexpr A_long kVersionBuildField = 95;
constexpr A_u_long kVersionWord =
    PF_VERSION(kVersionMajor, kVersionMinor, kVersionPatch, PF_Stage_RELEASE, kVersionBuildField);
// The stage and build bits of the version word read as one number.
constexpr int kBuildNumber = static_cast<int>(kVersionWord & 0x7FFu);
static_assert(kVersionWord == 0x0008365Fu);
static_assert(kBuildNumber == 1631);
