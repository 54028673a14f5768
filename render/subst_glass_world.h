// The marker of a glass world a render call built itself. The world's header
// lives on the render call's stack, so the marker must not outlast the call:
// the call holds this scope for its whole length, and leaving it by any path
// (errors and exceptions included) clears the marker.
#pragma once

#include "shell/thread_scratch.h"

struct SubstGlassWorldScope {
    SubstGlassWorldScope() { Clear(); }
    ~SubstGlassWorldScope() { Clear(); }
    SubstGlassWorldScope(const SubstGlassWorldScope&) = delete;
    SubstGlassWorldScope& operator=(const SubstGlassWorldScope&) = delete;

    // world must live at least as long as this scope; code is its PixelFormatCode,
    // which the world record does not carry.
    void Set(PF_EffectWorld* world, int32_t code) {
        CurrentThreadScratch().substGlassWorld = world;
        CurrentThreadScratch().substGlassCode = code;
    }

private:
    static void Clear() {
        CurrentThreadScratch().substGlassWorld = nullptr;
        CurrentThreadScratch().substGlassCode = 4;
    }
};
