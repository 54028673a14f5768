// Where the studio environment and the environment-map layer sit relative to
// the glass: the studio pan and the environment layer's offset.
#pragma once

#include "common/render_settings.h"
#include "platform/pf_effect.h"

// x within [-0.85, 0.85]; beyond, a tanh knee that never leaves (-1.15, 1.15).
double SoftClampPan(double x);

// Where the host's output lies against the pad the environment is placed
// for: a flat environment map lies on the layer as an output with the pad's
// floor (512 pixels of the full-size layer) on every side sees it, whatever
// rectangle the host's output covers. RenderSettings.cutPad is how far inside
// that floor the output begins (the pad cut when neither a drop shadow nor
// caustics reach past the glass; 0 or less where they keep the floor or a
// wider pad) and both environment offsets carry it; every lookup but a flat
// map's column takes it off again. Without the host's layer size the studio
// is placed by the output's size as the cut pad leaves it, so a wider pad
// does not move it either. Needs the output's origin and size.
void FitEnvironmentToOutput(const PF_InData* in_data, RenderSettings* rs);

// RenderSettings.studioPanU / studioPanV from the lens centre, the reference
// size, the parallax and the environment offsets.
void ComputeEnvironmentPan(RenderSettings* rs);

// The Environment Map layer's offset against the effect layer, in studio
// units (0.0006 per pixel); false with (0, 0) when it cannot be had or the
// same-layer flag is set.
bool EnvMapLayerOffset(const PF_InData* in_data, bool same_layer, double* out_x, double* out_y);
