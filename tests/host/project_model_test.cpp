// The simulated host's own project model.
#include <gtest/gtest.h>

#include "host/host.h"

namespace {

// Outside the keys the nearest one holds, so -1 gives the first key and 3 the last. In between
// both components are interpolated: at 1.5, halfway from 40 to 100 and from 20 to 30, the result
// is 70 and 25.
TEST(ProjectModelTest, TracksHoldConstantsAndInterpolateKeysLinearly) {
    vhost::Track t;
    t.SetConstant(3, 4);
    EXPECT_EQ(t.ValueAt(-5).v[0], 3);
    EXPECT_EQ(t.ValueAt(99).v[1], 4);
    t.AddKey(0, 0, 10);  // replaces the constant's key at time 0
    t.AddKey(2, 100, 30);
    t.AddKey(1, 40, 20);  // keys stay in time order
    const struct {
        double at, x, y;
    } cases[] = {{-1, 0, 10}, {0, 0, 10}, {0.5, 20, 15}, {1, 40, 20}, {1.5, 70, 25}, {3, 100, 30}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(t.ValueAt(c.at).v[0], c.x) << c.at;
        EXPECT_DOUBLE_EQ(t.ValueAt(c.at).v[1], c.y) << c.at;
    }
}

// Needs no plug-in library. Compositions, footage and solids draw on one counter, so the second
// composition gets 4, while layer numbering starts at 1 in each composition.
TEST(ProjectModelTest, ItemsShareOneIdSpaceAndLayerIdsAreLocalToTheirComp) {
    vhost::Host host;
    vhost::Comp* a = host.project.AddComp("A");
    vhost::Item* footage = host.project.AddFootage("plate", "/x/plate.png", 640, 480);
    vhost::Item* solid = host.project.AddSolid("red", {255, 255, 0, 0}, 100, 100);
    vhost::Comp* b = host.project.AddComp("B", 1280, 720);
    EXPECT_EQ(a->itemId, 1);
    EXPECT_EQ(footage->id, 2);
    EXPECT_EQ(solid->id, 3);
    EXPECT_EQ(b->itemId, 4);
    EXPECT_EQ(host.project.FindItem(4)->comp, b);
    EXPECT_EQ(host.project.FindComp(2), nullptr);  // footage is no composition

    vhost::Layer* la = host.project.AddLayer(a, "plate", 0, footage);
    vhost::Layer* lb = host.project.AddLayer(b, "text", 0, nullptr, AEGP_ObjectType_TEXT);
    EXPECT_EQ(la->id, 1);
    EXPECT_EQ(lb->id, 1);
    EXPECT_EQ(la->source, footage);
    EXPECT_EQ(lb->objectType, AEGP_ObjectType_TEXT);

    // -1 makes an instance without a loaded effect, enough to show that it is attached to its
    // layer.
    vhost::EffectInstance* e = host.AddInstance(-1, la);
    ASSERT_EQ(la->effects.size(), 1u);
    EXPECT_EQ(la->effects[0], e);
}

}  // namespace
