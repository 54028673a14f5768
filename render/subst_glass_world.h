// The marker of a glass world a render call built itself. The world's header
// lives on the render call's stack, so the marker must not outlast the call:
// the call holds this scope for its whole length, and leaving it by any path
// (errors and exceptions included) clears the marker.
#pragma once

#include "shell/thread_scratch.h"

struct SubstGlassWorldScope {
    SubstGlassWorldScope() { CurrentThreadScratch().substGlassWorld = nullptr; }
    ~SubstGlassWorldScope() { CurrentThreadScratch().substGlassWorld = nullptr; }
    SubstGlassWorldScope(const SubstGlassWorldScope&) = delete;
    SubstGlassWorldScope& operator=(const SubstGlassWorldScope&) = delete;

    // world must live at least as long as this scope.
    void Set(PF_EffectWorld* world) { CurrentThreadScratch().substGlassWorld = world; }
};
