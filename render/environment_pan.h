// Where the studio environment and the environment-map layer sit relative to
// the glass: the studio pan and the environment layer's offset.
#pragma once

#include "common/render_settings.h"
#include "platform/pf_effect.h"

// x within [-0.85, 0.85]; beyond, a tanh knee that never leaves (-1.15, 1.15).
double SoftClampPan(double x);

// RenderSettings.studioPanU / studioPanV from the lens centre, the reference
// size, the parallax and the environment offsets.
void ComputeEnvironmentPan(RenderSettings* rs);

// The Environment Map layer's offset against the effect layer, in studio
// units (0.0006 per pixel); false with (0, 0) when it cannot be had or the
// same-layer flag is set.
bool EnvMapLayerOffset(const PF_InData* in_data, bool same_layer, double* out_x, double* out_y);
