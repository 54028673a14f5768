// Worlds of the simulated host: the PF world suite, the AEGP world suite and
// the copy callback, which converts between the ARGB pixel formats.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/aegp_api.h"
#include "platform/pf_suites.h"
#include "host/host_world_formats.h"

namespace vhost {

// An AEGP world: pixels the host owns, 8-bit ARGB rows without padding.
struct HostWorld {
    AEGP_WorldType type = AEGP_WorldType_8;
    A_long width = 0;
    A_long height = 0;
    std::vector<PF_Pixel8> pixels;
    // Set when a PF header is filled over the pixels, so the header's format is known.
    WorldPixelsEntry formatEntry;
};

// Straight-colour ARGB fractions, rows without padding: a composite the host
// keeps at full precision whatever the project depth.
struct FloatWorld {
    A_long width = 0;
    A_long height = 0;
    std::vector<float> argb;
};

extern const PF_WorldSuite2 kPfWorldSuite;
extern const AEGP_WorldSuite3 kAegpWorldSuite;
// Fill with one 8-bit colour at the world's depth ("PF_FILL"), and the world
// transform copy, which is the copy callback below ("PF_COPY").
extern const PF_FillMatteSuite2 kPfFillMatteSuite;
extern const PF_WorldTransformSuite1 kPfWorldTransformSuite;

// The utility callbacks' copy: any two world headers with pixels, made by the
// host or not, in ARGB 8-bit, 16-bit (full scale 32768) or float.
PF_Err CopyWorld(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r);

// A PF header over an AEGP world's pixels (8-bit ARGB), entered in the host's books.
void FillWorldHeader(HostWorld& world, PF_EffectWorld* header);

}  // namespace vhost
