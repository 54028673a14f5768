// Placing a host layer's own coordinates (the space of its shape contents or
// of its source's pixels) into the pixel grid of the effect's input world.
// The one-layer glass builders share these steps.
#pragma once

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"
#include "shapes/shape_geometry.h"

// A layer transform as the host states it: a point moves by −anchor, is scaled
// (percent), rotated clockwise on screen for positive degrees (y down) and
// moved to the position.
Affine2D ComposeTransform2D(double anchor_x, double anchor_y, double scale_x, double scale_y,
                            double rotation_degrees, double position_x, double position_y);

// The render's downsample as the builders read it: downsample_x alone, for
// both axes (num / den; 1 when the denominator is 0 or in_data is missing).
double FrameDownsample(const PF_InData* in_data);

// The command's time in composition time; the command's own time when the
// host cannot convert it. No suite is needed beyond the PF Interface suite.
A_Time FrameCompTime(AEGP_SuiteHandler& suites, const PF_InData* in_data);

// The layer's own Anchor Point, Position, Scale and Rotation at a composition
// time (after expressions), composed and mapped into the pixel grid of a
// world whose origin is the template's, at downsample ds. A property that
// cannot be read, or reads as NaN or infinity, keeps its neutral value.
Affine2D BuildHostLayerMatrix(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id,
                              AEGP_LayerH layer, const A_Time& comp_time,
                              const PF_EffectWorld& templ, double ds);
