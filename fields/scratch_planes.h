// The scratch planes the field builders hang on the render settings record:
// forgetting one sets its pointer to null and its size fields to 0, without
// freeing it (the caller frees it first where it owns it).
#pragma once

#include "common/render_settings.h"

inline void ForgetCausticsPlane(RenderSettings* s) {
    s->causticsField = nullptr;
    s->causticsFieldW = 0;
    s->causticsFieldH = 0;
    s->causticsFieldPad = 0;
}

inline void ForgetShadowPlane(RenderSettings* s) {
    s->shadowAlpha = nullptr;
    s->shadowAlphaW = 0;
    s->shadowAlphaH = 0;
    s->shadowAlphaPad = 0;
    s->shadowAlphaSize = 0.0;
}

inline void ForgetBackgroundPyramid(RenderSettings* s) {
    s->bgPyramid = nullptr;
    s->bgPyramidW = 0;
    s->bgPyramidH = 0;
    s->bgPyramidLevels = 0;
    s->bgPyramidRadius = 0.0;
}
