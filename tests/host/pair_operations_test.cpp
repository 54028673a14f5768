// The buttons that work on existing glasses, as the user presses them: the
// link effect's duplicate and remove, the glass's split and merge, and the
// repair of one-layer glasses whose glass effect went away. Each test runs in
// its own process: the plug-in's request record is process-wide.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_params.h"
#include "shell/sequence_data.h"
#include "tests/host/glass_setup_fixture.h"

namespace {

using namespace setup_fixture;

constexpr PF_ParamIndex kDuplicate = 3;
constexpr PF_ParamIndex kRemove = 4;
constexpr PF_ParamIndex kSplit = 138;
constexpr PF_ParamIndex kMerge = 139;

class PairOperationsTest : public GlassSetupTest {
protected:
    // A glass pair the automatic setup builds for a camera, which cannot be a
    // glass on its own.
    Layer* CameraPair(const std::string& name = "Camera") {
        Layer* h = AddLayer(name, AEGP_ObjectType_CAMERA);
        Apply(h);
        host.Tick(1);
        EXPECT_NE(SolidOf(h), nullptr);
        return h;
    }
    // A pair the user made by hand: an adjustment solid whose glass names the host.
    Layer* ManualPair(Layer* h) {
        Layer* solid = AddLayer("Adjustment", AEGP_ObjectType_AV);
        solid->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
        host.ApplyEffect(adj, solid)->layerChoices[kShapeLayer] = h->id;
        return solid;
    }
    // A one-layer glass the automatic setup made, with its clock past the first pass.
    Layer* OneLayerGlass(const std::string& name = "Logo") {
        Layer* l = DrawnShape(name);
        Apply(l);
        host.Tick(1);
        EXPECT_TRUE(IsAdjustment(l));
        return l;
    }
    std::vector<std::string> NewGroups(size_t before) const {
        const std::vector<std::string> all = host.UndoGroupNames();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    static int CountEffects(const Layer* l, const std::string& match) {
        int n = 0;
        for (const EffectInstance* e : l->effects) n += e->matchName == match ? 1 : 0;
        return n;
    }
};

// ---- The link effect's buttons -----------------------------------------------------------

TEST_F(PairOperationsTest, DuplicateThenRemoveBeforeATickLeavesOnlyTheRemove) {
    Layer* h = CameraPair();
    const size_t groups = host.UndoGroupNames().size();
    EffectInstance* linkFx = EffectOn(h, "ADBE Vorel Link");
    vhost::PressButton(host, linkFx, kDuplicate);
    vhost::PressButton(host, linkFx, kRemove);
    host.Tick(1);
    EXPECT_EQ(NewGroups(groups), std::vector<std::string>{"Vorel: Remove glass"});
    EXPECT_EQ(SolidOf(h), nullptr);
    EXPECT_EQ(CountEffects(h, "ADBE Vorel Link"), 0);
    EXPECT_EQ(comp->layers.size(), 2u);  // the fixture's layer and the host
}

TEST_F(PairOperationsTest, DuplicateCopiesThePairAndPointsTheCopyAtTheCopiedHost) {
    Layer* h = CameraPair("Lens");
    Layer* solid = SolidOf(h);
    const size_t groups = host.UndoGroupNames().size();
    vhost::PressButton(host, EffectOn(h, "ADBE Vorel Link"), kDuplicate);
    host.Tick(1);
    EXPECT_EQ(NewGroups(groups), std::vector<std::string>{"Vorel: Duplicate glass"});
    ASSERT_EQ(comp->layers.size(), 5u);
    Layer* hostCopy = comp->layers[static_cast<size_t>(IndexOf(h)) - 1].get();
    ASSERT_NE(hostCopy, h);
    EXPECT_EQ(hostCopy->name, "Lens");
    Layer* solidCopy = SolidOf(hostCopy);
    ASSERT_NE(solidCopy, nullptr);
    EXPECT_NE(solidCopy, solid);
    EXPECT_EQ(solidCopy->name, "Vorel Adj - Lens");
    EXPECT_EQ(SolidOf(h), solid);  // the first pair is untouched
    EXPECT_EQ(Value(EffectOn(solid, "ADBE Vorel Adjustment"), kShapeLayer), h->id);
}

TEST_F(PairOperationsTest, RemoveDeletesTheLastLinkEffectAndTheSolidAndShowsTheHost) {
    Layer* h = CameraPair();
    host.ApplyEffect(link, h)->stackName = "second";
    h->transform.opacity.SetConstant(0);
    const std::string before = vhost::DescribeProject(host.project);
    const size_t groups = host.UndoGroupNames().size();
    vhost::PressButton(host, EffectOn(h, "ADBE Vorel Link"), kRemove);
    host.Tick(1);
    EXPECT_EQ(NewGroups(groups), std::vector<std::string>{"Vorel: Remove glass"});
    EXPECT_EQ(SolidOf(h), nullptr);
    ASSERT_EQ(CountEffects(h, "ADBE Vorel Link"), 1);
    EXPECT_EQ(EffectOn(h, "ADBE Vorel Link")->stackName, "Vorel (hiding this layer)");
    EXPECT_EQ(h->transform.opacity.ValueAt(0).v[0], 100);
    // The solid the system built goes undoably.
    ASSERT_TRUE(host.Undo());
    EXPECT_EQ(vhost::DescribeProject(host.project), before);
}

TEST_F(PairOperationsTest, RemoveWithoutAPairChangesNothing) {
    struct Case {
        const char* name;
        std::function<Layer*()> make;  // gives the layer whose link effect is pressed
    };
    const std::vector<Case> cases = {
        {"no adjustment layer names the host",
         [&] {
             Layer* h = CameraPair("Orphan");
             host.DeleteLayer(SolidOf(h));
             return h;
         }},
        {"the only glass naming the host is on the host itself",
         [&] {
             Layer* l = DrawnShape("Itself");
             l->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
             host.ApplyEffect(adj, l)->layerChoices[kShapeLayer] = l->id;
             host.ApplyEffect(link, l);
             return l;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer* l = c.make();
        const std::string before = vhost::DescribeProject(host.project);
        const size_t groups = host.UndoGroupNames().size();
        vhost::PressButton(host, EffectOn(l, "ADBE Vorel Link"), kRemove);
        host.Tick(1);
        EXPECT_EQ(host.UndoGroupNames().size(), groups);
        EXPECT_EQ(vhost::DescribeProject(host.project), before);
    }
}

// ---- Merge -------------------------------------------------------------------------------

TEST_F(PairOperationsTest, RefusedMergesSayWhyAndQueueNothing) {
    vhost::Item* still = host.project.AddFootage("Still", "still.png", 64, 64);
    Layer* backdrop = AddLayer("Backdrop", AEGP_ObjectType_AV, still);
    struct Case {
        const char* name;
        std::function<Layer*()> make;  // gives the adjustment layer whose merge is pressed
        const char* message;
    };
    const std::vector<Case> cases = {
        {"parameter 90 empty",
         [&] {
             Layer* solid = ManualPair(backdrop);
             EffectOn(solid, "ADBE Vorel Adjustment")->layerChoices[kShapeLayer] = 0;
             return solid;
         },
         "Vorel: this is already a one layer setup - there is nothing to merge."},
        {"parameter 90 names the glass's own layer",
         [&] {
             Layer* solid = ManualPair(backdrop);
             EffectOn(solid, "ADBE Vorel Adjustment")->layerChoices[kShapeLayer] = solid->id;
             return solid;
         },
         "Vorel: this is already a one layer setup - there is nothing to merge."},
        {"a camera", [&] { return SolidOf(CameraPair()); },
         "Vorel: this kind of layer cannot be the glass on its own. One layer works with shape layers, "
         "text layers, pre-comps and footage with an alpha channel. The two layer setup is the right one "
         "here, and it is already set up."},
        {"a parent",
         [&] {
             Layer* l = DrawnShape("Child");
             l->parent = backdrop;
             return ManualPair(l);
         },
         "Vorel: this layer has a parent. Vorel cannot follow parenting in the one layer setup, so the two "
         "layer setup stays."},
        {"a foreign effect",
         [&] {
             Layer* l = DrawnShape("Blurred");
             host.AddInstance(-1, l)->matchName = "ADBE Gaussian Blur 2";
             return ManualPair(l);
         },
         "Vorel: this layer carries its own effects. In the two layer setup those effects are part of the "
         "glass; merging to one layer would drop them, so the pair stays. Remove the effects first if you "
         "really want one layer."},
        {"an empty shape", [&] { return ManualPair(AddLayer("Empty", AEGP_ObjectType_VECTOR)); },
         "Vorel: no filled or stroked shape was found on this layer, so there is nothing to build the "
         "glass from. The two layer setup stays."},
        {"merge paths",
         [&] {
             Layer* l = DrawnShape("Merged");
             vhost::AddOperator(vhost::ShapeContents(l), "ADBE Vector Filter - Merge");
             return ManualPair(l);
         },
         "Vorel: this shape uses Merge Paths or a Wiggle modifier. Vorel cannot read those, so the two "
         "layer setup stays - it draws them correctly."},
        {"masks",
         [&] {
             Layer* l = AddLayer("Masked", AEGP_ObjectType_AV, still);
             l->maskCount = 1;
             return ManualPair(l);
         },
         "Vorel: this layer has masks. Vorel cannot read masks in the one layer setup, so the two layer "
         "setup stays."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer* solid = c.make();
        const size_t groups = host.UndoGroupNames().size();
        const vhost::ParamChangeResult r =
            vhost::PressButton(host, EffectOn(solid, "ADBE Vorel Adjustment"), kMerge);
        EXPECT_STREQ(r.out.return_msg, c.message);
        EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
        // (The press itself redraws the controls; only the project's edits count.)
        const std::string before = vhost::DescribeProject(host.project);
        host.Tick(1);
        EXPECT_EQ(host.UndoGroupNames().size(), groups);
        EXPECT_EQ(vhost::DescribeProject(host.project), before);
    }
}

TEST_F(PairOperationsTest, AnAcceptedMergeMakesTheHostTheGlassInOneGroup) {
    Layer* h = DrawnShape("Logo");
    h->transform.opacity.SetConstant(0);  // a manual pair hides its host by opacity
    host.ApplyEffect(link, h);
    host.ApplyEffect(link, h);
    h->flags &= ~AEGP_LayerFlag_VIDEO_ACTIVE;
    Layer* solid = ManualPair(h);
    EffectInstance* solidGlass = EffectOn(solid, "ADBE Vorel Adjustment");
    vhost::ChangeFloat(host, solidGlass, kThickness, 37.5);
    vhost::ChangeFloat(host, solidGlass, kSmoothness, 12.25);
    solidGlass->params[kDistortionMode].u.pd.value = 3;
    solidGlass->layerChoices[kBackgroundLayer] = shape->id;
    const size_t groups = host.UndoGroupNames().size();
    host.ClearJournal();

    const vhost::ParamChangeResult r = vhost::PressButton(host, solidGlass, kMerge);
    EXPECT_STREQ(r.out.return_msg, "");
    const std::string before = vhost::DescribeProject(host.project);
    host.Tick(1);
    EXPECT_EQ(NewGroups(groups), std::vector<std::string>{"Vorel: Merge into one layer"});
    EXPECT_TRUE(host.EditsOutsideGroups().empty());
    const EffectInstance* merged = EffectOn(h, "ADBE Vorel Adjustment");
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(Value(merged, kThickness), 37.5);
    EXPECT_EQ(Value(merged, kSmoothness), 12.25);
    EXPECT_EQ(Value(merged, kDistortionMode), 3);
    EXPECT_EQ(Value(merged, kBackgroundLayer), shape->id);
    EXPECT_EQ(Value(merged, kShapeLayer), 0);
    EXPECT_EQ(Value(merged, kMark), 1);
    EXPECT_EQ(CountEffects(h, "ADBE Vorel Link"), 0);
    EXPECT_EQ(h->flags & (AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER),
              AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER);
    EXPECT_EQ(h->transform.opacity.ValueAt(0).v[0], 100);  // the merged glass must not vanish
    EXPECT_EQ(SolidOf(h), nullptr);
    for (const auto& l : comp->layers) EXPECT_NE(l.get(), solid);  // the solid is gone
    // The video switch goes on before the adjustment switch.
    std::vector<std::string> flagEdits;
    for (const vhost::JournalEntry& e : host.JournalEntries())
        if (e.call == "AEGP_SetLayerFlag") flagEdits.push_back(e.target.substr(e.target.rfind(' ') + 1));
    EXPECT_EQ(flagEdits, (std::vector<std::string>{std::to_string(AEGP_LayerFlag_VIDEO_ACTIVE) + "=1",
                                                   std::to_string(AEGP_LayerFlag_ADJUSTMENT_LAYER) + "=1"}));
    // The merged glass is watched: losing its effect switches its adjustment off.
    host.DeleteEffect(EffectOn(h, "ADBE Vorel Adjustment"));
    host.Tick(6);
    EXPECT_FALSE(IsAdjustment(h));

    // Undo the repair, then the merge: the pair as it was.
    ASSERT_TRUE(host.Undo());
    ASSERT_TRUE(host.Undo());
    EXPECT_EQ(vhost::DescribeProject(host.project), before);
}

// ---- Split -------------------------------------------------------------------------------

TEST_F(PairOperationsTest, ASplitHappensInOneTickAndOneUndoRestoresTheOneLayerGlass) {
    Layer* logo = OneLayerGlass();
    const size_t groups = host.UndoGroupNames().size();
    host.ClearJournal();
    vhost::PressButton(host, EffectOn(logo, "ADBE Vorel Adjustment"), kSplit);
    const std::string before = vhost::DescribeProject(host.project);
    host.Tick(1);
    EXPECT_EQ(NewGroups(groups), std::vector<std::string>{"Vorel: Split into two layers"});
    EXPECT_FALSE(IsAdjustment(logo));
    Layer* solid = SolidOf(logo);
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(Value(EffectOn(solid, "ADBE Vorel Adjustment"), kMark), 0);
    EXPECT_NE(EffectOn(logo, "ADBE Vorel Link"), nullptr);
    // The mark is written outside any group, as the drain clears it.
    const std::string on = GlassParamTarget(logo);
    EXPECT_EQ(OutsideEdits(), (std::vector<std::string>{on + "136", on + "136"}));
    host.Tick(3);
    EXPECT_EQ(host.UndoGroupNames().size(), groups + 1);

    // One undo gives the one-layer glass back; the mark the drain cleared
    // outside any group stays cleared.
    const int32_t id = logo->id;
    ASSERT_TRUE(host.Undo());
    Layer* back = nullptr;
    for (const auto& l : host.project.comps[0]->layers)
        if (l->id == id) back = l.get();
    ASSERT_NE(back, nullptr);
    EffectInstance* glass = EffectOn(back, "ADBE Vorel Adjustment");
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(Value(glass, kMark), 0);
    glass->params[kMark].u.bd.value = 1;
    EXPECT_EQ(vhost::DescribeProject(host.project), before);
}

// ---- Repairing one-layer glasses -----------------------------------------------------------

TEST_F(PairOperationsTest, AGlassThatLostItsEffectIsRepairedAfterHalfASecond) {
    Layer* logo = OneLayerGlass();
    host.Tick(1);  // the first pass over the watched glass
    host.DeleteEffect(EffectOn(logo, "ADBE Vorel Adjustment"));
    const size_t groups = host.UndoGroupNames().size();
    host.Tick(3);  // 300 ms after the last pass: too soon
    EXPECT_TRUE(IsAdjustment(logo));
    EXPECT_EQ(host.UndoGroupNames().size(), groups);
    host.Tick(2);
    EXPECT_FALSE(IsAdjustment(logo));
    EXPECT_EQ(NewGroups(groups), std::vector<std::string>{"Vorel: restore layer"});
    std::ostringstream want;
    want << "RESTORE: item=" << comp->itemId << " host=" << logo->id << " adjustment flag off err=0";
    EXPECT_NE(Trace().find(want.str()), std::string::npos);
    // Forgotten once repaired: switching the adjustment back on by hand stays.
    logo->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
    host.Tick(10);
    EXPECT_TRUE(IsAdjustment(logo));
}

TEST_F(PairOperationsTest, AWatchedGlassThatWasDeletedIsForgottenAndOthersStay) {
    Layer* gone = OneLayerGlass("Gone");
    Layer* kept = OneLayerGlass("Kept");
    host.DeleteLayer(gone);
    host.Tick(6);
    EXPECT_TRUE(IsAdjustment(kept));  // still carries its glass
    kept->flags &= ~AEGP_LayerFlag_ADJUSTMENT_LAYER;
    host.Tick(6);
    kept->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;  // an adjustment switch off keeps it watched
    host.DeleteEffect(EffectOn(kept, "ADBE Vorel Adjustment"));
    host.Tick(6);
    EXPECT_FALSE(IsAdjustment(kept));
}

TEST_F(PairOperationsTest, AnUndoneSplitIsRepairedWhenItLosesItsEffect) {
    OneLayerGlass();
    vhost::PressButton(host, EffectOn(comp->layers.back().get(), "ADBE Vorel Adjustment"), kSplit);
    host.Tick(1);
    ASSERT_TRUE(host.Undo());
    // The undo brings back copies of the layers.
    Layer* logo = host.project.comps[0]->layers.back().get();
    ASSERT_EQ(logo->name, "Logo");
    ASSERT_TRUE(IsAdjustment(logo));
    host.DeleteEffect(EffectOn(logo, "ADBE Vorel Adjustment"));
    host.Tick(6);
    EXPECT_FALSE(IsAdjustment(logo));
}

TEST_F(PairOperationsTest, AnUnwatchedOneLayerGlassIsRepairedFromItsSetdown) {
    // A one-layer glass from a reopened project: this process never watched it,
    // but its render marked it in the instance's record.
    Layer* logo = DrawnShape();
    logo->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
    EffectInstance* glass = Apply(logo);
    auto* record = static_cast<SequenceData*>(host.LockHandle(glass->sequenceData));
    ASSERT_NE(record, nullptr);
    record->hostItemId = comp->itemId;
    record->hostLayerId = logo->id;
    record->poolMark = 1;
    host.UnlockHandle(glass->sequenceData);
    host.Tick(1);
    host.DeleteEffect(glass);
    host.Tick(6);
    EXPECT_FALSE(IsAdjustment(logo));
}

}  // namespace

namespace {

// The project as the user sees its contents: the controls' drawing state (what
// a button press redraws) left out.
std::string Contents(const vhost::Project& p) {
    std::string text = vhost::DescribeProject(p);
    for (size_t at = text.find(" ui="); at != std::string::npos; at = text.find(" ui=", at)) {
        size_t end = at + 4;
        while (end < text.size() && text[end] != '\n' && text[end] != ' ') ++end;
        text.erase(at, end - at);
    }
    return text;
}

// Every operation in turn through the host, then every undo group undone in
// turn: each undo gives back the project as it stood before its operation.
TEST_F(PairOperationsTest, AWholeUndoWalkReturnsToTheFirstProject) {
    DrawnShape("Logo");
    auto named = [&](const std::string& name) -> Layer* {
        for (const auto& l : host.project.comps[0]->layers)
            if (l->name == name) return l.get();
        return nullptr;
    };
    auto glassOf = [&](const std::string& name) { return EffectOn(named(name), "ADBE Vorel Adjustment"); };
    struct Step {
        const char* group;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"Vorel: Single Layer", [&] { Apply(named("Logo")); }},
        {"Vorel: Split into two layers", [&] { vhost::PressButton(host, glassOf("Logo"), kSplit); }},
        {"Vorel: Merge into one layer", [&] { vhost::PressButton(host, glassOf("Vorel Adj - Logo"), kMerge); }},
        {"Vorel: Split into two layers", [&] { vhost::PressButton(host, glassOf("Logo"), kSplit); }},
        {"Vorel: Duplicate glass",
         [&] { vhost::PressButton(host, EffectOn(named("Logo"), "ADBE Vorel Link"), kDuplicate); }},
        {"Vorel: Remove glass",
         [&] { vhost::PressButton(host, EffectOn(named("Logo"), "ADBE Vorel Link"), kRemove); }},
    };
    std::vector<std::string> before;
    std::vector<std::string> groups;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.group);
        step.act();
        before.push_back(Contents(host.project));
        host.Tick(1);
        groups.push_back(step.group);
        ASSERT_EQ(host.UndoGroupNames(), groups);
        ASSERT_EQ(host.OpenUndoDepth(), 0);
    }
    for (size_t i = steps.size(); i-- > 0;) {
        SCOPED_TRACE(steps[i].group);
        ASSERT_TRUE(host.Undo());
        std::string want = before[i];
        // The drain clears a split glass's mark outside any group: the undone
        // split gives the one-layer glass back with its mark off.
        if (std::string(steps[i].group) == "Vorel: Split into two layers") {
            const std::string on = "      136 type=4 1 flags=0\n";
            const size_t at = want.find(on);
            ASSERT_NE(at, std::string::npos);
            ASSERT_EQ(want.find(on, at + 1), std::string::npos);
            want.replace(at, on.size(), "      136 type=4 0 flags=0\n");
        }
        EXPECT_EQ(Contents(host.project), want);
    }
    EXPECT_FALSE(host.Undo());
}

}  // namespace

namespace {

// With any one suite withheld, every operation ends cleanly: no undo group
// left open, nothing left held, and no exception reaches the host.
TEST_F(PairOperationsTest, EachSuiteWithheldInTurnLeavesNothingOpen) {
    const std::pair<const char*, int32_t> suites[] = {
        {"AEGP PF Interface Suite", 1}, {"AEGP Register Suite", 6},    {"AEGP Proj Suite", 9},
        {"AEGP Item Suite", 14},        {"AEGP Comp Suite", 25},       {"AEGP Layer Suite", 15},
        {"AEGP Effect Suite", 5},       {"AEGP Stream Suite", 11},     {"AEGP Keyframe Suite", 4},
        {"AEGP Dynamic Stream Suite", 5}, {"AEGP Memory Suite", 1},   {"AEGP Utility Suite", 13},
        {"AEGP Collection Suite", 2},
    };
    for (const auto& [name, version] : suites) {
        SCOPED_TRACE(name);
        Layer* h = CameraPair("Lens");
        Layer* one = OneLayerGlass();
        Layer* chooser = nullptr;
        {
            chooser = AddLayer("Chooser", AEGP_ObjectType_AV);
            chooser->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
            host.ApplyEffect(adj, chooser);
        }
        Layer* solid = SolidOf(h);
        ASSERT_NE(solid, nullptr);
        host.Withhold(name, version);
        vhost::PressButton(host, EffectOn(h, "ADBE Vorel Link"), kDuplicate);
        vhost::PressButton(host, EffectOn(one, "ADBE Vorel Adjustment"), kSplit);
        EffectInstance* choice = EffectOn(chooser, "ADBE Vorel Adjustment");
        choice->layerChoices[kShapeLayer] = one->id;
        vhost::ChangeParam(host, choice, kShapeLayer, nullptr);
        host.Tick(2);
        vhost::PressButton(host, EffectOn(h, "ADBE Vorel Link"), kRemove);
        host.DeleteEffect(EffectOn(one, "ADBE Vorel Adjustment"));
        host.Tick(25);
        host.RestoreSuites();
        EXPECT_EQ(host.OpenUndoDepth(), 0);
        EXPECT_EQ(host.OpenObjects(), 0);
        EXPECT_EQ(host.SuitesHeld(), 0);
    }
}

// With the glass effect uninstalled after a session began, a merge and a split
// cannot apply it: each closes its group with the pair or the glass kept.
TEST_F(PairOperationsTest, AnUninstalledGlassEffectKeepsThePairAndTheGlass) {
    Layer* h = CameraPair("Lens");
    Layer* one = OneLayerGlass();
    Layer* shapeHost = DrawnShape("Star");
    Layer* manual = ManualPair(shapeHost);
    const size_t groups = host.UndoGroupNames().size();
    host.UninstallEffect("ADBE Vorel Adjustment");
    vhost::PressButton(host, EffectOn(h, "ADBE Vorel Link"), kDuplicate);
    host.Tick(1);
    vhost::PressButton(host, EffectOn(manual, "ADBE Vorel Adjustment"), kMerge);
    host.Tick(1);
    vhost::PressButton(host, EffectOn(one, "ADBE Vorel Adjustment"), kSplit);
    host.Tick(1);
    EXPECT_EQ(NewGroups(groups), (std::vector<std::string>{"Vorel: Duplicate glass", "Vorel: Merge into one layer",
                                                            "Vorel: Split into two layers"}));
    EXPECT_EQ(SolidOf(shapeHost), manual);
    EXPECT_EQ(EffectOn(shapeHost, "ADBE Vorel Adjustment"), nullptr);
    EXPECT_NE(Trace().find("MERGE: apply failed"), std::string::npos);
    // The split glass keeps its effect, as a failed pair build leaves it.
    EXPECT_NE(EffectOn(one, "ADBE Vorel Adjustment"), nullptr);
}

}  // namespace

namespace {

// The watched glasses belong to the project they were made in: in the next
// project a layer with the same ids is someone else's adjustment layer.
TEST_F(PairOperationsTest, AnotherProjectsLayerWithTheSameIdsIsLeftAlone) {
    Layer* logo = OneLayerGlass();
    const int32_t itemId = comp->itemId, layerId = logo->id;
    vhost::Project next;
    vhost::Comp* c = next.AddComp("Comp 1");
    Layer* theirs = nullptr;
    while (theirs == nullptr || theirs->id < layerId)
        theirs = next.AddLayer(c, "Their adjustment", AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER);
    ASSERT_EQ(c->itemId, itemId);
    ASSERT_EQ(theirs->id, layerId);
    host.OpenProject(std::move(next));
    host.Tick(6);
    EXPECT_NE(host.project.comps[0]->layers.back()->flags & AEGP_LayerFlag_ADJUSTMENT_LAYER, 0);
    EXPECT_TRUE(host.UndoGroupNames().empty());
}

}  // namespace
