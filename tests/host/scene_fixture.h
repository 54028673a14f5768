// A host with the real plug-in and one scene loaded at a time; a scene's
// effects are set down when the next one loads and at the end, as the render
// command sets its scene down.
#pragma once

#include "host/scene.h"
#include "tests/host/plugin_fixture.h"

class SceneTest : public PluginTest {
protected:
    void TearDown() override {
        Unload();
        PluginTest::TearDown();
    }
    void Unload() {
        for (const vhost::SceneLayer& sl : scene.layers)
            for (const vhost::SceneEffect& e : sl.effects) host.Send(e.effect, PF_Cmd_SEQUENCE_SETDOWN, e.instance);
        scene = vhost::Scene{};
    }

    vhost::Scene scene;
};
