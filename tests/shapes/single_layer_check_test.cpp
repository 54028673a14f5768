// Whether a layer can be its own glass, through the simulated host and the
// real suites: the tests in their order, the shape contents read at time 0,
// failing host calls, a withheld suite and hostile counts. After every check
// the host holds nothing the plug-in opened.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/shape_contents.h"
#include "platform/suite_handler.h"
#include "shapes/single_layer_check.h"

namespace {

using vhost::Property;

constexpr AEGP_PluginID kPlugin = 7;

// Holds both outputs of one check, the return value and the reason, so that a test can catch one
// of them being right while the other is wrong.
struct Answer {
    int32_t result;
    SingleLayerWhy why;
};

class SingleLayerCheckTest : public ::testing::Test {
protected:
    // Gives each test one composition to put its layers in and two kinds of source: a footage
    // item, and the item of a second composition for the composition layers.
    void SetUp() override {
        comp = host.project.AddComp("Comp");
        footage = host.project.AddFootage("Still", "still.png", 64, 64);
        precomp = host.project.AddComp("Inner")->item;
    }
    // GoogleTest runs this after each test, so a handle left open fails a test even when its body
    // never looks at the open count.
    void TearDown() override { EXPECT_EQ(host.OpenObjects(), 0); }

    // The source is null unless given. An AV layer added without one is therefore a layer lacking
    // a source, which the kind cases expect to be refused.
    vhost::Layer* Add(AEGP_ObjectType type, vhost::Item* source = nullptr) {
        return host.project.AddLayer(comp, "L", AEGP_LayerFlag_VIDEO_ACTIVE, source, type);
    }
    vhost::Layer* Text() { return Add(AEGP_ObjectType_TEXT); }
    vhost::Layer* Footage() { return Add(AEGP_ObjectType_AV, footage); }
    // The layer has no root vectors group yet. ShapeContents supplies it, so a test that never
    // calls that function checks a layer without contents.
    vhost::Layer* Shape() { return Add(AEGP_ObjectType_VECTOR); }
    // A shape layer whose one group holds a filled rectangle.
    vhost::Layer* DrawnShape() {
        vhost::Layer* l = Shape();
        FilledGroup(vhost::ShapeContents(l));
        return l;
    }
    // The parent may be the root or another group. The new group is returned so that a case can
    // switch it off, change its transform, add operators or nest a second group in it.
    static Property* FilledGroup(Property* parent) {
        Property* g = vhost::AddShapeGroup(parent);
        vhost::AddRect(g, 40, 30);
        vhost::AddFill(g);
        return g;
    }
    // The order of the calls matters to the tests: an effect of another maker added last is
    // reached only after the system's own effects have been passed over.
    void AddEffect(vhost::Layer* l, const std::string& match_name) {
        host.AddInstance(-1, l)->matchName = match_name;
    }

    // The suite handler lives for this one call, so a suite taken during one check does not carry
    // over to the next, where a test may have changed what the host answers.
    Answer Check(vhost::Layer* l) {
        AEGP_SuiteHandler suites(host.BasicSuite());
        // Neither output starts with a value a test expects. If the check returned without writing
        // the reason, the comparison would fail instead of matching by chance.
        Answer a{-1, static_cast<SingleLayerWhy>(-1)};
        a.result = CheckSingleLayerGlass(suites, kPlugin, reinterpret_cast<AEGP_LayerH>(l), &a.why);
        return a;
    }

    // GoogleTest builds a new fixture for each test, so layers, effects and the call log start
    // afresh. The raw pointers below refer to objects in this host's project and must not be used
    // after it is gone.
    vhost::Host host;
    vhost::Comp* comp = nullptr;
    vhost::Item* footage = nullptr;
    vhost::Item* precomp = nullptr;
};

// The layer is built by a function, not stored, so it comes into being only when the loop reaches
// its case. The lambdas capture the fixture and must run within the test body.
struct Case {
    const char* name;
    std::function<vhost::Layer*()> make;
    SingleLayerWhy want;
};


// ---- Kind, masks, time remapping, parent, effects ---------------------------------------

TEST_F(SingleLayerCheckTest, LayersAreTestedInOrderAndTheFirstFailingTestDecides) {
    // Cases with two reasons for refusal fix the order of the tests: kind, masks, time remapping,
    // parent, effects, then shape contents. A footage layer with 3 masks and time remapping must
    // answer Masks, so swapping those two tests would show here.
    const std::vector<Case> cases = {
        {"footage layer", [&] { return Footage(); }, SingleLayerWhy_Eligible},
        {"composition layer", [&] { return Add(AEGP_ObjectType_AV, precomp); }, SingleLayerWhy_Eligible},
        {"text layer", [&] { return Text(); }, SingleLayerWhy_Eligible},
        {"shape layer with a filled group", [&] { return DrawnShape(); }, SingleLayerWhy_Eligible},
        {"camera", [&] { return Add(AEGP_ObjectType_CAMERA); }, SingleLayerWhy_LayerKind},
        {"light", [&] { return Add(AEGP_ObjectType_LIGHT); }, SingleLayerWhy_LayerKind},
        {"no object type", [&] { return Add(AEGP_ObjectType_NONE); }, SingleLayerWhy_LayerKind},
        {"unknown object type", [&] { return Add(static_cast<AEGP_ObjectType>(99)); }, SingleLayerWhy_LayerKind},
        {"AV layer without a source", [&] { return Add(AEGP_ObjectType_AV); }, SingleLayerWhy_LayerKind},
        {"AV layer whose source is a folder",
         [&] {
             // Only the type of an ordinary item is changed, so the layer does have a source. The
             // refusal must come from the source's type, not from a missing source as in the case
             // before.
             vhost::Item* folder = host.project.AddFootage("Folder", "", 0, 0);
             folder->type = AEGP_ItemType_FOLDER;
             return Add(AEGP_ObjectType_AV, folder);
         },
         SingleLayerWhy_LayerKind},
        {"AV layer whose source has an unknown type",
         [&] {
             vhost::Item* odd = host.project.AddFootage("Odd", "", 0, 0);
             // A type outside the expected ones must be refused as well, so the check has to
             // accept known types rather than reject folders alone.
             odd->type = static_cast<AEGP_ItemType>(77);
             return Add(AEGP_ObjectType_AV, odd);
         },
         SingleLayerWhy_LayerKind},
        {"text layer with one mask",
         [&] {
             vhost::Layer* l = Text();
             l->maskCount = 1;
             return l;
         },
         SingleLayerWhy_Masks},
        {"footage with masks and time remapping: masks first",
         [&] {
             vhost::Layer* l = Footage();
             l->maskCount = 3;
             l->flags |= AEGP_LayerFlag_TIME_REMAPPING;
             return l;
         },
         SingleLayerWhy_Masks},
        {"a mask count below zero is no mask",
         [&] {
             vhost::Layer* l = Text();
             // The mask test has to ask for a count above zero. Comparing with "not equal to zero"
             // would refuse this layer for its -4 masks.
             l->maskCount = -4;
             return l;
         },
         SingleLayerWhy_Eligible},
        {"text layer with time remapping and a parent: remapping first",
         [&] {
             vhost::Layer* l = Text();
             l->flags |= AEGP_LayerFlag_TIME_REMAPPING;
             l->parent = Footage();
             return l;
         },
         SingleLayerWhy_TimeRemapping},
        {"composition layer with time remapping",
         [&] {
             vhost::Layer* l = Add(AEGP_ObjectType_AV, precomp);
             l->flags |= AEGP_LayerFlag_TIME_REMAPPING;
             return l;
         },
         SingleLayerWhy_TimeRemapping},
        {"shape layer with masks and time remapping is not refused for them",
         [&] {
             // The layer carries two reasons that would refuse a text layer, yet it is eligible:
             // the mask and time remapping tests do not apply to shape layers.
             vhost::Layer* l = DrawnShape();
             l->maskCount = 2;
             l->flags |= AEGP_LayerFlag_TIME_REMAPPING;
             return l;
         },
         SingleLayerWhy_Eligible},
        {"camera with a mask: the kind decides",
         [&] {
             vhost::Layer* l = Add(AEGP_ObjectType_CAMERA);
             l->maskCount = 1;
             return l;
         },
         SingleLayerWhy_LayerKind},
        {"footage layer with a parent",
         [&] {
             vhost::Layer* l = Footage();
             l->parent = Text();
             return l;
         },
         SingleLayerWhy_HasParent},
        {"shape layer with a parent and another maker's effect: parent first",
         [&] {
             // The layer draws, so its contents give no reason to refuse. Of the two reasons left,
             // the parent must be reported and not the effect.
             vhost::Layer* l = DrawnShape();
             l->parent = Footage();
             AddEffect(l, "ADBE Gaussian Blur 2");
             return l;
         },
         SingleLayerWhy_HasParent},
        {"the system's own effects only",
         [&] {
             vhost::Layer* l = Text();
             // The three names share the beginning "ADBE Vorel", and the last is exactly that. The
             // comparison must therefore accept a name that ends where the prefix ends.
             AddEffect(l, "ADBE Vorel Adjustment");
             AddEffect(l, "ADBE Vorel Link");
             AddEffect(l, "ADBE Vorel");
             return l;
         },
         SingleLayerWhy_Eligible},
        {"the system's own effects and one of another maker",
         [&] {
             vhost::Layer* l = Footage();
             // The foreign effect comes third. A check that stopped after the first effect it
             // recognised as its own would wrongly accept this layer.
             AddEffect(l, "ADBE Vorel Adjustment");
             AddEffect(l, "ADBE Vorel Link");
             AddEffect(l, "ADBE Drop Shadow");
             return l;
         },
         SingleLayerWhy_OtherEffects},
        {"a name one character short of the prefix counts",
         [&] {
             vhost::Layer* l = Text();
             // The prefix "ADBE Vorel" has 10 characters and this name has the first 9. Comparing
             // only over the length of the shorter string would take it for one of the system's
             // own.
             AddEffect(l, "ADBE Vore");
             return l;
         },
         SingleLayerWhy_OtherEffects},
        {"an effect the host cannot name does not count",
         [&] {
             vhost::Layer* l = Text();
             AddEffect(l, "");
             return l;
         },
         SingleLayerWhy_Eligible},
        {"a shape layer with another maker's effect is refused before its contents",
         [&] {
             vhost::Layer* l = Shape();  // nothing to draw either
             AddEffect(l, "ADBE Fill");
             return l;
         },
         SingleLayerWhy_OtherEffects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = Check(c.make());
        EXPECT_EQ(a.why, c.want);
        // The result must agree with the reason: 1 goes with Eligible only, and any other expected
        // reason goes with 0.
        EXPECT_EQ(a.result, c.want == SingleLayerWhy_Eligible ? 1 : 0);
    }
}

// Every effect reference the check opens it disposes, up to the effect that
// decides; a text layer's contents are never opened.
TEST_F(SingleLayerCheckTest, EveryEffectReferenceOpenedIsGivenBack) {
    vhost::Layer* l = Text();
    AddEffect(l, "ADBE Vorel Adjustment");
    AddEffect(l, "ADBE Vorel Link");
    AddEffect(l, "ADBE Gaussian Blur 2");
    // Building the layer may have left entries in the log. Clearing it here makes the counts below
    // those of this one check.
    host.ClearCalls();
    const Answer a = Check(l);
    EXPECT_EQ(a.why, SingleLayerWhy_OtherEffects);
    int opened = 0, disposed = 0;
    for (const std::string& call : host.Calls()) {
        // Each comparison yields 0 or 1, so the sums count the calls of each name in the log.
        opened += call == "AEGP_GetLayerEffectByIndex";
        disposed += call == "AEGP_DisposeEffect";
    }
    // Two of the system's own effects are passed over and the third decides, so three references
    // are opened. Fewer would mean an effect was skipped.
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(disposed, opened);
    EXPECT_FALSE(host.Called("AEGP_GetNewStreamRefForLayer"));  // no contents read for a text layer
}

TEST_F(SingleLayerCheckTest, WithoutWhyOnlyTheResultIsGivenAndANullLayerIsRefused) {
    AEGP_SuiteHandler suites(host.BasicSuite());
    EXPECT_EQ(CheckSingleLayerGlass(suites, kPlugin, reinterpret_cast<AEGP_LayerH>(Text()), nullptr), 1);
    // This shape layer has no contents and is refused with nothing to draw. With no place for the
    // reason, the refusal must still come back as 0.
    EXPECT_EQ(CheckSingleLayerGlass(suites, kPlugin, reinterpret_cast<AEGP_LayerH>(Shape()), nullptr), 0);
    // Starting from Eligible proves that the call writes the reason: left alone, it would fail the
    // comparison below.
    SingleLayerWhy why = SingleLayerWhy_Eligible;
    host.ClearCalls();
    EXPECT_EQ(CheckSingleLayerGlass(suites, kPlugin, nullptr, &why), 0);
    EXPECT_EQ(why, SingleLayerWhy_LayerKind);
    // An empty log shows that the null layer is refused before the host is asked anything, so the
    // null handle never reaches a host call.
    EXPECT_TRUE(host.Calls().empty());
}

// ---- Shape contents ---------------------------------------------------------------------

TEST_F(SingleLayerCheckTest, ShapeContentsDecideBetweenDrawableNothingToDrawAndUnsupported) {
    // Each maker gets the layer's root vectors group.
    struct ShapeCase {
        const char* name;
        // A null function means that ShapeContents is never called for the layer. That differs
        // from a function that does nothing, which gets a root vectors group and leaves it empty.
        std::function<void(Property*)> fill;
        SingleLayerWhy want;
    };
    const std::vector<ShapeCase> cases = {
        {"no root vectors group", nullptr, SingleLayerWhy_NothingToDraw},
        {"empty root vectors group", [](Property*) {}, SingleLayerWhy_NothingToDraw},
        {"a group with neither fill nor stroke",
         [](Property* root) { vhost::AddRect(vhost::AddShapeGroup(root), 10, 10); },
         SingleLayerWhy_NothingToDraw},
        {"a stroke of width 0.01 is no paint",
         [](Property* root) {
             Property* g = vhost::AddShapeGroup(root);
             vhost::AddRect(g, 10, 10);
             // This case and the next enclose the limit: 0.01 must not count as a paint and 0.02
             // must. A limit moved to 0.02 or beyond, or an inclusive test at 0.01, would fail one
             // of them.
             vhost::AddStroke(g, 0.01);
         },
         SingleLayerWhy_NothingToDraw},
        {"a stroke of width 0.02 is a paint",
         [](Property* root) {
             Property* g = vhost::AddShapeGroup(root);
             vhost::AddRect(g, 10, 10);
             vhost::AddStroke(g, 0.02);
         },
         SingleLayerWhy_Eligible},
        {"a rectangle and a fill directly under the root are passed over",
         [](Property* root) {
             // The same rectangle and fill inside a group would draw. Lying directly under the
             // root they do not count, so the layer has nothing to draw.
             vhost::AddRect(root, 10, 10);
             vhost::AddFill(root);
         },
         SingleLayerWhy_NothingToDraw},
        {"a group whose eye is off", [](Property* root) { FilledGroup(root)->eyeball = false; },
         SingleLayerWhy_NothingToDraw},
        {"a group at opacity 0 at time 0, visible later",
         [](Property* root) {
             Property* o = vhost::GroupTransform(FilledGroup(root))->Child("ADBE Vector Group Opacity");
             // The keys already on the track go first, so the two added below alone set the
             // opacity: 0 at time 0 and 100 at time 1. The check reads time 0, finds 0 and reports
             // nothing to draw, though the group shows later.
             o->track.keys.clear();
             o->track.AddKey(0, 0);
             o->track.AddKey(1, 100);
         },
         SingleLayerWhy_NothingToDraw},
        {"a fill at opacity 0",
         [](Property* root) {
             Property* g = vhost::AddShapeGroup(root);
             vhost::AddRect(g, 10, 10);
             // The group is visible and holds a shape, but its only paint is at opacity 0. Paint
             // opacity has to be looked at apart from the group's own.
             vhost::AddFill(g, 1, 0);
         },
         SingleLayerWhy_NothingToDraw},
        {"a group at opacity 1 percent still draws",
         [](Property* root) {
             // Together with the case at opacity 0 this shows that only a group of no opacity is
             // left out. Rounding 1 percent down to nothing would fail here.
             vhost::GroupTransform(FilledGroup(root))->Child("ADBE Vector Group Opacity")->track.SetConstant(1);
         },
         SingleLayerWhy_Eligible},
        {"one invisible group and one drawn group",
         [](Property* root) {
             // The invisible group comes first, so the search must go on past it. One group that
             // draws is enough for the layer.
             FilledGroup(root)->eyeball = false;
             FilledGroup(root);
         },
         SingleLayerWhy_Eligible},
        {"merge paths inside a group",
         [](Property* root) { vhost::AddOperator(FilledGroup(root), "ADBE Vector Filter - Merge"); },
         SingleLayerWhy_UnsupportedPathOperator},
        {"merge paths directly under the root",
         [](Property* root) {
             FilledGroup(root);
             vhost::AddOperator(root, "ADBE Vector Filter - Merge");
         },
         SingleLayerWhy_UnsupportedPathOperator},
        {"an unsupported operator with nothing to draw: nothing to draw first",
         [](Property* root) {
             // The group has a rectangle but no paint, and the operator would be refused on its
             // own. The answer shows that the search for something to draw is settled before
             // operators are judged.
             vhost::AddRect(vhost::AddShapeGroup(root), 10, 10);
             vhost::AddOperator(root, "ADBE Vector Filter - Wiggler");
         },
         SingleLayerWhy_NothingToDraw},
        {"a trim in a group with a nested group and a shape of its own",
         [](Property* root) {
             Property* g = FilledGroup(root);
             // The outer group now holds its own rectangle and a nested filled group, and the trim
             // added next stands in that outer group. The same operator is accepted directly under
             // the root, so its place decides and not its kind.
             FilledGroup(g);
             vhost::AddTrim(g, 0, 50);
         },
         SingleLayerWhy_UnsupportedPathOperator},
        {"the accepted operators directly under the root",
         [](Property* root) {
             // The operators share one layer, so a refusal of any single one fails the case. The
             // filled group gives the layer something to draw, without which it would be refused
             // earlier.
             FilledGroup(root);
             vhost::AddTrim(root, 0, 50);
             vhost::AddRoundCorners(root, 4);
             vhost::AddOffsetPaths(root, 2);
             vhost::AddTwist(root, 30);
             vhost::AddPuckerBloat(root, 10);
             vhost::AddZigzag(root, 3);
             vhost::AddRepeater(root, 3);
         },
         SingleLayerWhy_Eligible},
        {"a root repeater is not applied: fading copies do not hide the group",
         [](Property* root) {
             FilledGroup(root);
             Property* rt = vhost::AddRepeater(root, 3)->Child("ADBE Vector Repeater Transform");
             // Both ends of the fade are at 0, so applying the repeater would make its copies
             // invisible and leave nothing to draw. Eligible is right only if the group is judged
             // without it.
             rt->Child("ADBE Vector Repeater Start Opacity")->track.SetConstant(0);
             rt->Child("ADBE Vector Repeater End Opacity")->track.SetConstant(0);
         },
         SingleLayerWhy_Eligible},
        {"an item of another kind under the root is passed over",
         [](Property* root) {
             FilledGroup(root);
             vhost::AddOperator(root, "ADBE Vector Materials Group");
         },
         SingleLayerWhy_Eligible},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        vhost::Layer* l = Shape();
        // An empty std::function tests as false, and calling one would throw. The guard also keeps
        // ShapeContents from creating the root group for that case.
        if (c.fill) c.fill(vhost::ShapeContents(l));
        const Answer a = Check(l);
        EXPECT_EQ(a.why, c.want);
        EXPECT_EQ(a.result, c.want == SingleLayerWhy_Eligible ? 1 : 0);
        // Looking after each case names the case that left something open, which the check in
        // TearDown could not tell.
        EXPECT_EQ(host.OpenObjects(), 0);
    }
}

// ---- Failing host calls -----------------------------------------------------------------

// A failing query lets the layer pass its test; only the kind and the
// opening of the shape tree refuse. Each layer would be refused (or, for the
// kind calls, accepted) if the call succeeded.
TEST_F(SingleLayerCheckTest, FailingHostCallsAreAnsweredTestByTest) {
    struct FailCase {
        // The name goes to FailCall as it stands. Some add a stream's match name after the call,
        // which limits the failure to that stream and lets the walk reach it first.
        const char* call;
        std::function<vhost::Layer*()> make;
        SingleLayerWhy want;
    };
    // With the host answering, this layer is refused for its merge operator. When that one stream
    // cannot be opened the operator is passed over, and the drawn group alone makes the layer
    // eligible.
    auto withMergeAtRoot = [&] {
        vhost::Layer* l = DrawnShape();
        vhost::AddOperator(vhost::ShapeContents(l), "ADBE Vector Filter - Merge");
        return l;
    };
    const std::vector<FailCase> cases = {
        {"AEGP_GetLayerObjectType", [&] { return Text(); }, SingleLayerWhy_LayerKind},
        {"AEGP_GetLayerSourceItem", [&] { return Footage(); }, SingleLayerWhy_LayerKind},
        {"AEGP_GetItemType", [&] { return Footage(); }, SingleLayerWhy_LayerKind},
        {"AEGP_GetLayerNumMasks",
         [&] {
             vhost::Layer* l = Text();
             l->maskCount = 1;
             return l;
         },
         SingleLayerWhy_Eligible},
        {"AEGP_GetLayerFlags",
         [&] {
             vhost::Layer* l = Footage();
             l->flags |= AEGP_LayerFlag_TIME_REMAPPING;
             return l;
         },
         SingleLayerWhy_Eligible},
        {"AEGP_GetLayerParent",
         [&] {
             vhost::Layer* l = Text();
             l->parent = Footage();
             return l;
         },
         SingleLayerWhy_Eligible},
        {"AEGP_GetLayerNumEffects",
         [&] {
             vhost::Layer* l = Text();
             // The same foreign effect serves this case and the next three, which break one later
             // step each: opening the effect, getting its key and reading its name. At whichever
             // step it is lost, the effect no longer counts.
             AddEffect(l, "ADBE Drop Shadow");
             return l;
         },
         SingleLayerWhy_Eligible},
        {"AEGP_GetLayerEffectByIndex",
         [&] {
             vhost::Layer* l = Text();
             AddEffect(l, "ADBE Drop Shadow");
             return l;
         },
         SingleLayerWhy_Eligible},
        {"AEGP_GetInstalledKeyFromLayerEffect",
         [&] {
             vhost::Layer* l = Text();
             // The effect reference is already open when this call fails, so it must be disposed
             // on the failing path too. The open count in the loop checks that.
             AddEffect(l, "ADBE Drop Shadow");
             return l;
         },
         SingleLayerWhy_Eligible},
        {"AEGP_GetEffectMatchName",
         [&] {
             vhost::Layer* l = Text();
             AddEffect(l, "ADBE Drop Shadow");
             return l;
         },
         SingleLayerWhy_Eligible},
        {"AEGP_GetNewStreamRefForLayer", [&] { return DrawnShape(); }, SingleLayerWhy_ShapeTreeUnreadable},
        {"AEGP_GetNumStreamsInGroup", [&] { return DrawnShape(); }, SingleLayerWhy_NothingToDraw},
        {"AEGP_GetNewStreamRefByIndex ADBE Root Vectors Group", [&] { return DrawnShape(); },
         SingleLayerWhy_NothingToDraw},
        {"AEGP_GetNewStreamRefByIndex ADBE Vector Group", [&] { return DrawnShape(); },
         SingleLayerWhy_NothingToDraw},
        {"AEGP_GetNewStreamRefByIndex ADBE Vector Filter - Merge", withMergeAtRoot, SingleLayerWhy_Eligible},
        {"AEGP_GetMatchName", [&] { return DrawnShape(); }, SingleLayerWhy_NothingToDraw},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.call);
        vhost::Layer* l = c.make();
        // The failure is set only after the layer is built, and cleared before the second check,
        // so it touches nothing but the first check.
        host.FailCall(c.call);
        const Answer a = Check(l);
        host.ClearFailures();
        EXPECT_EQ(a.why, c.want);
        EXPECT_EQ(a.result, c.want == SingleLayerWhy_Eligible ? 1 : 0);
        EXPECT_EQ(host.OpenObjects(), 0);
        // The same layer with the host answering is refused, or (kind calls) accepted.
        EXPECT_NE(Check(l).why, c.want);
    }
}

// A suite the host cannot supply ends the check with 516, wherever it is
// first needed; nothing opened stays open and the caller holds a refusal.
TEST_F(SingleLayerCheckTest, AMissingSuiteEndsTheCheckWithNothingLeftOpen) {
    // Shape layers skip the mask test and have no source item to look at, so the item and mask
    // suites are needed only for a footage layer.
    vhost::Layer* footageLayer = Footage();
    vhost::Layer* shape = DrawnShape();
    Property* g = vhost::ShapeContents(shape)->children.front().get();
    // The rectangle has no outline of vertices to read. This path of three corners gives the check
    // a reason to need the mask outline suite.
    vhost::AddPath(g, {{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}}, false});
    AddEffect(shape, "ADBE Vorel Adjustment");
    // The layer must pass with the suites in place. Otherwise an early refusal could end the check
    // before it reached the suite being withheld.
    ASSERT_EQ(Check(shape).result, 1);
    struct SuiteCase {
        const char* suite;
        int32_t version;
        vhost::Layer* layer;
    };
    // Each row pairs a suite and the version withheld with a layer whose check gets as far as
    // needing it. A change in the version the check asks for has to be followed here, or no error
    // is thrown.
    const SuiteCase cases[] = {{kAEGPLayerSuite, 15, shape},         {kAEGPItemSuite, 14, footageLayer},
                               {kAEGPLayerMaskSuite, 5, footageLayer}, {kAEGPEffectSuite, 5, shape},
                               {kAEGPDynamicStreamSuite, 5, shape},   {kAEGPStreamSuite, 11, shape},
                               {kAEGPMaskOutlineSuite, 5, shape}};
    for (const SuiteCase& c : cases) {
        SCOPED_TRACE(c.suite);
        host.Withhold(c.suite, c.version);
        // The start value is the one answer a caller must not be left with. It has to be
        // overwritten even though the call never returns normally.
        SingleLayerWhy why = SingleLayerWhy_Eligible;
        {
            // The handler is made after the suite is withheld, and the enclosing block ends its
            // life before the count of held suites is read.
            AEGP_SuiteHandler suites(host.BasicSuite());
            try {
                CheckSingleLayerGlass(suites, kPlugin, reinterpret_cast<AEGP_LayerH>(c.layer), &why);
                // Reached only when the check returns instead of throwing. Without this line such
                // a case would pass the catch block unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const MissingSuiteError& e) {
                EXPECT_EQ(e.code, PF_Err_BAD_CALLBACK_PARAM);
            }
        }
        host.RestoreSuites();
        // The reason is the same whichever suite is missing, even the layer suite. The check must
        // therefore store this refusal before its first use of a suite, since the exception leaves
        // no later chance.
        EXPECT_EQ(why, SingleLayerWhy_ShapeTreeUnreadable);
        EXPECT_EQ(host.OpenObjects(), 0);
        EXPECT_EQ(host.SuitesHeld(), 0);
    }
}

// ---- A host that claims more effects than it has ----------------------------------------

const SPBasicSuite* g_hostBasic = nullptr;
// Suite callbacks carry no pointer of the test's own, so the changed table lives at file scope. It
// must also outlast BoastingAcquire, which hands out its address.
AEGP_EffectSuite5 g_boastingEffects{};

// Claims the largest int for whatever layer is asked about and reports success, so the caller has
// no error to warn it.
A_Err BoastingCount(AEGP_LayerH, A_long* count) {
    *count = INT_MAX;
    return 0;
}
// Stands in for the host's AcquireSuite. The host is asked first, so its own count of held suites
// stays in step with the releases, which still go to it directly.
SPErr BoastingAcquire(const char* name, int32_t version, const void** suite) {
    const SPErr err = g_hostBasic->AcquireSuite(name, version, suite);
    if (err == 0 && std::strcmp(name, kAEGPEffectSuite) == 0 && version == 5) {
        // The table is copied whole and one entry replaced. The other effect calls still reach the
        // simulated host, which logs them and answers for the effects that exist.
        g_boastingEffects = *static_cast<const AEGP_EffectSuite5*>(*suite);
        g_boastingEffects.AEGP_GetLayerNumEffects = BoastingCount;
        *suite = &g_boastingEffects;
    }
    return err;
}

// A count near the largest A_long is looked at up to a bound instead of
// asking the host two billion times; the effects it does have still count.
TEST_F(SingleLayerCheckTest, AnEffectCountBeyondReasonIsBounded) {
    g_hostBasic = host.BasicSuite();
    // Working on a copy leaves the host's own table unchanged. The copy is declared before the
    // handler, so it is still there when the handler is destroyed.
    SPBasicSuite boasting = *g_hostBasic;
    boasting.AcquireSuite = BoastingAcquire;
    vhost::Layer* own = Text();
    AddEffect(own, "ADBE Vorel Adjustment");
    vhost::Layer* other = Text();
    AddEffect(other, "ADBE Vorel Adjustment");
    AddEffect(other, "ADBE Drop Shadow");
    AEGP_SuiteHandler suites(&boasting);
    SingleLayerWhy why = SingleLayerWhy_LayerKind;
    // The log is cleared after the layers are built and before the first check only, so the count
    // below belongs to the layer with a single effect.
    host.ClearCalls();
    EXPECT_EQ(CheckSingleLayerGlass(suites, kPlugin, reinterpret_cast<AEGP_LayerH>(own), &why), 1);
    EXPECT_EQ(why, SingleLayerWhy_Eligible);
    int asked = 0;
    for (const std::string& call : host.Calls()) asked += call == "AEGP_GetLayerEffectByIndex";
    // The layer has one effect, so the calls after the first find none. The equality shows that a
    // failed call is passed over without ending the loop, and that the loop stops at the bound.
    EXPECT_EQ(asked, kMaxCheckedLayerEffects);
    // The foreign effect is the second one, within the bound, so limiting the count must not hide
    // it.
    EXPECT_EQ(CheckSingleLayerGlass(suites, kPlugin, reinterpret_cast<AEGP_LayerH>(other), &why), 0);
    EXPECT_EQ(why, SingleLayerWhy_OtherEffects);
}

}  // namespace
