// The preparation of a smart-render frame once its glass and backdrops are
// chosen: the parameters checked out, the render settings filled, the frame
// geometry laid out, the glass's host pixel format read (it decides the road)
// and the bump layer brought onto the glass's grid.
#pragma once

#include "render/smart_frame.h"

void PrepareFrame(SmartFrame* f);
