// "Open Vorel controls" and the other buttons of the link effect: each only
// records a request for the idle hook. Each test runs in its own process.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "setup/request_queues.h"

extern "C" PF_Err EffectMainLink(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                                 void*);

namespace {

class LinkButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        comp = host.project.AddComp("Comp 1");
        shape = host.project.AddLayer(comp, "Shape", AEGP_LayerFlag_VIDEO_ACTIVE, nullptr,
                                      AEGP_ObjectType_VECTOR);
        link = host.AddInstance(-1, shape);
        link->matchName = "ADBE Vorel Link";
    }
    void TearDown() override {
        EXPECT_EQ(host.OpenObjects(), 0);
        EXPECT_EQ(host.SuitesHeld(), 0);
    }

    // A glass adjustment layer whose parameter 90 names a layer (0 = empty).
    vhost::Layer* AddGlass(AEGP_LayerIDVal names) {
        vhost::Layer* adj = host.project.AddLayer(comp, "Glass", AEGP_LayerFlag_ADJUSTMENT_LAYER);
        vhost::EffectInstance* e = host.AddInstance(-1, adj);
        e->matchName = "ADBE Vorel Adjustment";
        e->params.resize(91);
        e->params[90].param_type = PF_Param_LAYER;
        e->layerChoices[90] = names;
        return adj;
    }
    void Press(int index) {
        PF_InData in = host.MakeInData(link);
        PF_OutData out{};
        PF_UserChangedParamExtra extra{};
        extra.param_index = index;
        EXPECT_EQ(EffectMainLink(PF_Cmd_USER_CHANGED_PARAM, &in, &out, nullptr, nullptr, &extra), 0);
        EXPECT_EQ(out.return_msg[0], '\0');  // the buttons never write a message
    }
    const LayerRequest& Select() const { return g_glassRequests.select; }

    vhost::Host host;
    vhost::Comp* comp = nullptr;
    vhost::Layer* shape = nullptr;
    vhost::EffectInstance* link = nullptr;
};

TEST_F(LinkButtonTest, OpensTheGlassThatNamesThisLayerOrAChild) {
    AddGlass(0);  // an empty glass is a candidate but not the target
    vhost::Layer* mine = AddGlass(shape->id);
    Press(1);
    EXPECT_EQ(Select().compItemId, comp->itemId);
    EXPECT_EQ(Select().layerId, mine->id);
    EXPECT_EQ(Select().code, 1);
    EXPECT_EQ(host.IdleHookCount(), 1u);

    g_glassRequests.select = {};
    vhost::Layer* child = host.project.AddLayer(comp, "Child", 0);
    child->parent = shape;
    vhost::Layer* viaChild = AddGlass(child->id);
    mine->effects.clear();  // only the glass naming the child is left to match
    Press(1);
    EXPECT_EQ(Select().layerId, viaChild->id);
}

TEST_F(LinkButtonTest, TheOnlyGlassOfTheCompositionOpensWhateverItNames) {
    vhost::Layer* other = host.project.AddLayer(comp, "Other", 0);
    vhost::Layer* glass = AddGlass(other->id);
    Press(1);
    EXPECT_EQ(Select().layerId, glass->id);

    g_glassRequests.select = {};
    AddGlass(other->id);  // two glasses naming other layers: nothing opens
    Press(1);
    EXPECT_EQ(Select().code, 0);
}

TEST_F(LinkButtonTest, OnlyDirectChildrenUpToSixteenCount) {
    for (int i = 0; i < 16; ++i) host.project.AddLayer(comp, "c", 0)->parent = shape;
    vhost::Layer* seventeenth = host.project.AddLayer(comp, "c17", 0);
    seventeenth->parent = shape;
    vhost::Layer* grandChild = host.project.AddLayer(comp, "g", 0);
    grandChild->parent = seventeenth;
    AddGlass(seventeenth->id);
    AddGlass(grandChild->id);
    Press(1);
    EXPECT_EQ(Select().code, 0);  // neither is a listed child, and there are two candidates
}

TEST_F(LinkButtonTest, DuplicateThenRemoveLeavesOnlyTheRemove) {
    Press(3);
    EXPECT_EQ(g_glassRequests.linkAction.code, LinkAction_Duplicate);
    Press(4);
    EXPECT_EQ(g_glassRequests.linkAction.code, LinkAction_Remove);
    EXPECT_EQ(g_glassRequests.linkAction.layerId, shape->id);
    EXPECT_EQ(g_glassRequests.linkAction.compItemId, comp->itemId);
    Press(7);  // not a button: nothing
    EXPECT_EQ(g_glassRequests.linkAction.code, LinkAction_Remove);
    EXPECT_EQ(Select().code, 0);
}

TEST_F(LinkButtonTest, AFailingHostCallPostsNothing) {
    AddGlass(shape->id);
    host.FailCall("AEGP_GetCompNumLayers");
    Press(1);
    EXPECT_EQ(Select().code, 0);
}

}  // namespace
