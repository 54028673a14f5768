// The suites through which the plug-in walks a layer's property tree: groups
// and match names (dynamic streams) and path values (mask outlines).
#pragma once

#include "platform/aegp_api.h"

namespace vhost {

extern const AEGP_DynamicStreamSuite5 kDynamicStreamSuite;
extern const AEGP_MaskOutlineSuite5 kMaskOutlineSuite;

}  // namespace vhost
