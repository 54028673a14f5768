// The match names by which the host knows the three effects.
#pragma once

inline constexpr char kMainMatchName[] = "ADBE Vorel";
inline constexpr char kAdjustmentMatchName[] = "ADBE Vorel Adjustment";
inline constexpr char kLinkMatchName[] = "ADBE Vorel Link";
