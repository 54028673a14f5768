// A composition with the effect's layer and one other layer, and an effect
// instance whose layer parameters (3, 4, 27, 90) can name it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "host/host.h"

// A layer's 2D transform in plain numbers, with scale in percent and rotation in degrees; the
// defaults are the identity. ApplyTo writes it to a layer as constants, and ToComp and FromComp
// work it out independently as the tests' reference.
struct Transform2D {
    double ax = 0, ay = 0, px = 0, py = 0, sx = 100, sy = 100, rot = 0;

    void ApplyTo(vhost::Layer* layer) const {
        layer->transform.anchor.SetConstant(ax, ay);
        layer->transform.position.SetConstant(px, py);
        layer->transform.scale.SetConstant(sx, sy);
        layer->transform.rotation.SetConstant(rot);
    }
    // Layer pixel to composition: position + R(rot) * (scale * (p - anchor)).
    void ToComp(double x, double y, double* cx, double* cy) const {
        const double r = rot * M_PI / 180.0;
        // The anchor comes off before scaling: x = 30 with ax = 10 and sx = 50 gives u = 10.
        const double u = (x - ax) * sx / 100.0, v = (y - ay) * sy / 100.0;
        *cx = px + std::cos(r) * u - std::sin(r) * v;
        *cy = py + std::sin(r) * u + std::cos(r) * v;
    }
    // Undoes ToComp in reverse order: position off, rotation by -rot, division by scale, anchor
    // back on. Needs nonzero sx and sy.
    void FromComp(double cx, double cy, double* x, double* y) const {
        const double r = rot * M_PI / 180.0;
        const double u = std::cos(r) * (cx - px) + std::sin(r) * (cy - py);
        const double v = -std::sin(r) * (cx - px) + std::cos(r) * (cy - py);
        *x = ax + u * 100.0 / sx;
        *y = ay + v * 100.0 / sy;
    }
};

class MappingFixture : public ::testing::Test {
public:  // the case tables reach into the fixture
    void SetUp() override {
        comp = host.project.AddComp("Comp 1", 400, 300);
        solid = host.project.AddSolid("Solid", PF_Pixel8{255, 10, 200, 30}, 120, 80);
        own = host.project.AddLayer(comp, "Effect layer", AEGP_LayerFlag_VIDEO_ACTIVE);
        other = host.project.AddLayer(comp, "Other", AEGP_LayerFlag_VIDEO_ACTIVE, solid);
        instance = host.AddInstance(0, own);
        // Index 90 is the highest used below, so 91 entries are needed before the types are set.
        instance->params.resize(91);
        for (int i : {3, 4, 27, 90})
            instance->params[static_cast<size_t>(i)].param_type = PF_Param_LAYER;
        // Every layer parameter starts out naming the other layer; tests overwrite entry 3 to
        // choose differently.
        for (int i : {3, 4, 27, 90}) instance->layerChoices[i] = other->id;
        in = host.MakeInData(instance);
    }
    // Runs after each test, so host objects left open on a failure path fail it too.
    void TearDown() override { EXPECT_EQ(host.OpenObjects(), 0); }

    void SetDownsample(int num, unsigned den) {
        in.downsample_x = {num, den};
        in.downsample_y = {num, den};
    }

    vhost::Host host;
    vhost::Comp* comp = nullptr;
    vhost::Item* solid = nullptr;
    vhost::Layer* own = nullptr;
    vhost::Layer* other = nullptr;
    vhost::EffectInstance* instance = nullptr;
    PF_InData in{};
};
