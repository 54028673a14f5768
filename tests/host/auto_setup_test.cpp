// The automatic glass setup as the application runs it: the user applies
// "ADBE Vorel Adjustment" to a layer, the host runs its sequence setup at once
// and idle ticks later, and the plug-in edits the project inside undo groups.
// Each test runs in its own process: the plug-in's request record is process-wide.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_edits.h"
#include "host/host_params.h"
#include "host/shape_contents.h"
#include "tests/host/glass_setup_fixture.h"

namespace {

using namespace setup_fixture;
using AutoSetupTest = GlassSetupTest;

// ---- The one-layer glass ---------------------------------------------------------------

TEST_F(AutoSetupTest, AnEligibleShapeLayerBecomesAOneLayerGlassInOneUndoStep) {
    Layer* logo = DrawnShape();
    EffectInstance* glass = Apply(logo);
    ASSERT_NE(glass, nullptr);
    // Taken after the effect is applied and before the tick, so the comparison after Undo covers
    // exactly what the idle tick changed. Clearing the journal next keeps the user's own apply out
    // of the group names and out of the edits counted below.
    const std::string before = vhost::DescribeProject(host.project);
    host.ClearJournal();

    host.Tick(1);
    EXPECT_TRUE(IsAdjustment(logo));
    EXPECT_EQ(Value(glass, kMark), 1);
    EXPECT_EQ(Value(glass, kBuiltAs), 1);
    // Zero means no shape layer is chosen: the layer serves as its own glass. In a glass pair this
    // value holds the host layer's id instead.
    EXPECT_EQ(Value(glass, kShapeLayer), 0);
    EXPECT_EQ(host.UndoGroupNames(), std::vector<std::string>{"Vorel: Single Layer"});
    EXPECT_TRUE(host.EditsOutsideGroups().empty());
    EXPECT_NE(Trace().find("AUTO: single layer (set adjustment flag err=0)"), std::string::npos);

    // Nothing further happens on later ticks: the layer is a glass now.
    host.Tick(3);
    // The journal has not been cleared since before the first tick, so the count is cumulative:
    // one group then and still one after three more ticks.
    EXPECT_EQ(host.UndoGroupNames().size(), 1u);

    // One Undo has to bring back the whole description. If the flag and the marks were split over
    // two groups, the first of them would still be in place here.
    ASSERT_TRUE(host.Undo());
    EXPECT_EQ(vhost::DescribeProject(host.project), before);
}

TEST_F(AutoSetupTest, TheOneLayerGlassIsWatchedUntilItsEffectGoes) {
    Layer* logo = DrawnShape();
    Apply(logo);
    host.Tick(1);
    ASSERT_TRUE(IsAdjustment(logo));
    // The delete has to follow the tick that made the layer a glass, because the trace line
    // expected below reports the layer as listed.
    host.DeleteEffect(EffectOn(logo, "ADBE Vorel Adjustment"));
    std::ostringstream want;
    // The ids are handed out by the project at run time, so the expected line is put together from
    // the live composition and layer.
    want << "SETDOWN: ids ok=1 item=" << comp->itemId << " host=" << logo->id << " listed=1";
    EXPECT_NE(Trace().find(want.str()), std::string::npos) << Trace();
}

// ---- The glass pair --------------------------------------------------------------------

struct PairCase {
    const char* name;
    // A function rather than a finished layer: it runs inside the loop, so the layers of later
    // cases do not exist yet when a case takes its layer count and index.
    std::function<Layer*()> make;
    // The reason number expected in the trace. The camera and the light share 1; a pair made from
    // a layer without any obstacle reports 0, as the tests further down show.
    int why;
};

// The cases share one composition and their layers pile up in it, so each pass takes its own layer
// count and host index and clears the journal before its tick.
TEST_F(AutoSetupTest, EachIneligibleLayerBecomesAGlassPair) {
    vhost::Item* still = host.project.AddFootage("Still", "still.png", 64, 64);
    // Used twice: as the parent in the second case, and in every case as the chosen background
    // layer whose id has to reach the copy.
    Layer* backdrop = AddLayer("Backdrop", AEGP_ObjectType_AV, still);
    const std::vector<PairCase> cases = {
        {"masks",
         [&] {
             Layer* l = AddLayer("Masked", AEGP_ObjectType_AV, still);
             l->maskCount = 2;
             return l;
         },
         7},
        {"a parent",
         [&] {
             Layer* l = DrawnShape("Child");
             l->parent = backdrop;
             return l;
         },
         2},
        {"a foreign effect",
         [&] {
             Layer* l = DrawnShape("Blurred");
             // The match name is overwritten by hand, so the otherwise eligible shape carries an
             // effect that is not the plug-in's own before the glass is applied.
             host.AddInstance(-1, l)->matchName = "ADBE Gaussian Blur 2";
             return l;
         },
         3},
        {"a camera", [&] { return AddLayer("Camera", AEGP_ObjectType_CAMERA); }, 1},
        {"a light", [&] { return AddLayer("Light", AEGP_ObjectType_LIGHT); }, 1},
        {"an empty shape", [&] { return AddLayer("Empty", AEGP_ObjectType_VECTOR); }, 5},
        {"merge paths",
         [&] {
             Layer* l = DrawnShape("Merged");
             // The shape is drawn and filled like an eligible one, so the added operator is the
             // one thing that can give reason 6.
             vhost::AddOperator(vhost::ShapeContents(l), "ADBE Vector Filter - Merge");
             return l;
         },
         6},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        Layer* h = c.make();
        // In point and duration are set to unusual values so that the solid can match them later
        // only by taking them from the host.
        h->inPoint = 0.5;
        h->duration = 3.25;
        // The host starts out hidden twice over, by its video switch and by an opacity of 0. The
        // setup has to switch the video on and raise the opacity to 100, leaving the hiding to the
        // link effect.
        h->flags &= ~AEGP_LayerFlag_VIDEO_ACTIVE;
        h->transform.opacity.SetConstant(0);
        EffectInstance* glass = Apply(h);
        ASSERT_NE(glass, nullptr);
        // Distinct values away from the defaults, and the ones that are never copied.
        vhost::ChangeFloat(host, glass, kThickness, 37.5);
        // Layer parameters are kept by id in layerChoices, apart from the other values in params,
        // so this covers a second way of copying.
        glass->layerChoices[kBackgroundLayer] = backdrop->id;
        glass->params[kDistortionMode].u.pd.value = 3;
        glass->params[kMaterialPreset].u.pd.value = 4;
        glass->params[kMark].u.bd.value = 0;
        // Read before the tick, because the tick takes this effect off the host; from there on the
        // test looks effects up again instead of using the old pointer.
        const double slider = Value(glass, kThickness);
        const size_t layersBefore = comp->layers.size();
        const int hostIndex = IndexOf(h);
        host.ClearJournal();

        host.Tick(1);
        std::ostringstream why;
        why << "AUTO: pair (why=" << c.why << " marked=0)";
        EXPECT_NE(Trace().find(why.str()), std::string::npos) << Trace();

        ASSERT_EQ(comp->layers.size(), layersBefore + 1);
        Layer* solid = SolidOf(h);
        ASSERT_NE(solid, nullptr);
        EXPECT_EQ(solid->name, "Vorel Adj - " + h->name);
        ASSERT_NE(solid->source, nullptr);
        EXPECT_TRUE(solid->source->solid);
        EXPECT_EQ(solid->source->width, comp->width);
        EXPECT_EQ(solid->source->height, comp->height);
        EXPECT_EQ(solid->source->color.alpha, 255);
        EXPECT_EQ(solid->source->color.red, 255);
        EXPECT_EQ(solid->source->color.green, 255);
        EXPECT_EQ(solid->source->color.blue, 255);
        EXPECT_DOUBLE_EQ(solid->inPoint, 0.5);
        EXPECT_DOUBLE_EQ(solid->duration, 3.25);
        // Created on top, then moved to the host's place: directly under it.
        EXPECT_EQ(IndexOf(h), hostIndex);
        // With the host at index 0 the solid has to be at 1. The host's own index must not move,
        // although the solid was inserted above it for a while.
        EXPECT_EQ(IndexOf(solid), hostIndex + 1);
        EXPECT_TRUE(IsAdjustment(solid));
        // Text and switch are checked separately, since an expression can be present on a track
        // and still be turned off.
        EXPECT_EQ(solid->transform.position.expression, kCentre);
        EXPECT_TRUE(solid->transform.position.expressionOn);

        const EffectInstance* copy = EffectOn(solid, "ADBE Vorel Adjustment");
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Value(copy, kThickness), 37.5);
        EXPECT_EQ(slider, 37.5);
        EXPECT_EQ(Value(copy, kBackgroundLayer), backdrop->id);
        EXPECT_EQ(Value(copy, kDistortionMode), 3);
        EXPECT_EQ(Value(copy, kMaterialPreset), 1);  // the preset menu is not copied
        // This is what ties the pair together: the glass on the solid names the host as its shape
        // layer.
        EXPECT_EQ(Value(copy, kShapeLayer), h->id);
        EXPECT_EQ(Value(copy, kMark), 0);
        std::ostringstream copied;
        // The count catches a parameter that was left out of the copy even when its value is not
        // compared one by one above.
        copied << "PAIR: copied " << CopyableCount() << " values from the host effect (B1631)";
        EXPECT_NE(Trace().find(copied.str()), std::string::npos) << Trace();

        // The glass has moved, not doubled: the host must lose its own instance and keep just the
        // link effect, or both layers would carry the adjustment effect.
        EXPECT_EQ(EffectOn(h, "ADBE Vorel Adjustment"), nullptr);
        const EffectInstance* linkFx = EffectOn(h, "ADBE Vorel Link");
        ASSERT_NE(linkFx, nullptr);
        EXPECT_EQ(linkFx->stackName, "Vorel (hiding this layer)");
        EXPECT_EQ(Value(linkFx, kLinkHide), 1);
        EXPECT_NE(h->flags & AEGP_LayerFlag_VIDEO_ACTIVE, 0);
        EXPECT_FALSE(IsAdjustment(h));
        EXPECT_DOUBLE_EQ(h->transform.opacity.ValueAt(0).v[0], 100);

        ASSERT_FALSE(host.UndoGroupNames().empty());
        EXPECT_EQ(host.UndoGroupNames().back(), "Vorel: Auto Adjustment Layer");
        EXPECT_TRUE(host.EditsOutsideGroups().empty());
    }
}

TEST_F(AutoSetupTest, WithTheAutomaticOneLayerSwitchOffEveryLayerBecomesAPair) {
    // Set before the effect is applied and removed after the tick, so the request and its handling
    // both run under the same setting.
    setenv("VOREL_AUTO_SINGLE", "0", 1);
    Layer* logo = DrawnShape();
    Apply(logo);
    host.Tick(1);
    unsetenv("VOREL_AUTO_SINGLE");
    EXPECT_FALSE(IsAdjustment(logo));
    EXPECT_NE(SolidOf(logo), nullptr);
    // Reason 0 and marked 0 together show that neither the layer nor a user's request called for
    // the pair; the switch alone did.
    EXPECT_NE(Trace().find("AUTO: pair (why=0 marked=0)"), std::string::npos) << Trace();
}

TEST_F(AutoSetupTest, ThePairUndoesInOneStepWithEveryEffectHandleAccountedFor) {
    Layer* camera = AddLayer("Camera", AEGP_ObjectType_CAMERA);
    Apply(camera);
    const std::string before = vhost::DescribeProject(host.project);
    // Counted with the host's glass already holding its sequence data. Building the pair and
    // undoing it must each leave the same total, so a handle lost or released twice on either way
    // shows up as a difference.
    const size_t handles = host.LiveHandles();
    host.Tick(1);
    ASSERT_NE(SolidOf(camera), nullptr);
    // The solid's glass holds sequence data, the host's glass gave its up.
    EXPECT_EQ(host.LiveHandles(), handles);
    ASSERT_TRUE(host.Undo());
    EXPECT_EQ(vhost::DescribeProject(host.project), before);
    EXPECT_EQ(host.LiveHandles(), handles);
}

// The solid's name from the host's, cut at 24 UTF-16 units, never inside a
// surrogate pair; and the size of a composition that reports none.
TEST_F(AutoSetupTest, SolidNamesAndSizes) {
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    const std::string pairAt24 = std::string(23, 'a') + "\xF0\x9F\x98\x80" + "bc";  // U+1F600 at units 23-24
    struct NameCase {
        std::string host, solid;
    };
    // Thirty letters are cut after the 24th, the X. In pairAt24 the cut would fall between the two
    // halves of the pair, so the whole pair goes and 23 letters stay. With 22 letters the pair
    // fills units 22 and 23, counted from 0, fits exactly and is kept. An empty name also loses
    // the dash.
    const std::vector<NameCase> names = {
        {"Logo", "Vorel Adj - Logo"},
        {thirty, "Vorel Adj - " + thirty.substr(0, 24)},
        {"", "Vorel Adjustment"},
        {pairAt24, "Vorel Adj - " + std::string(23, 'a')},
        {std::string(22, 'a') + "\xF0\x9F\x98\x80", "Vorel Adj - " + std::string(22, 'a') + "\xF0\x9F\x98\x80"},
    };
    for (const NameCase& n : names) {
        SCOPED_TRACE(n.host);
        // Cameras cannot be their own glass, so every name leads to a solid whose name can be
        // read.
        Layer* h = AddLayer(n.host, AEGP_ObjectType_CAMERA);
        Apply(h);
        host.Tick(1);
        const Layer* solid = SolidOf(h);
        ASSERT_NE(solid, nullptr);
        EXPECT_EQ(solid->name, n.solid);
    }
    // A composition of 0 by 0 gives the solid no usable size; 1920 by 1080 is expected in its
    // place.
    vhost::Comp* empty = host.project.AddComp("Empty", 0, 0);
    Layer* h = AddLayer("Light", AEGP_ObjectType_LIGHT, nullptr, empty);
    Apply(h);
    host.Tick(1);
    const Layer* solid = SolidOf(h);
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(solid->source->width, 1920);
    EXPECT_EQ(solid->source->height, 1080);
}

// ---- What is kept as it is ---------------------------------------------------------------

TEST_F(AutoSetupTest, ValuesAreCopiedAsTheirTimeZeroConstants) {
    Layer* h = AddLayer("Camera", AEGP_ObjectType_CAMERA);
    EffectInstance* glass = Apply(h);
    vhost::Track keyed;
    keyed.dims = 1;
    keyed.AddKey(0, 20);
    keyed.AddKey(1, 80);
    // The keys hold 20 at time 0 and 80 at time 1. The copy must read 20, the value at time 0, and
    // must carry no keys.
    glass->paramTracks[kThickness] = keyed;
    glass->params[kSmoothness].u.fs_d.value = 12;
    vhost::Track scripted;
    scripted.dims = 1;
    scripted.SetConstant(12);
    // The expression would give 50 while the value underneath is 12, so the copy shows which of
    // the two was read.
    scripted.expression = "50";
    scripted.expressionOn = true;
    glass->paramTracks[kSmoothness] = scripted;
    host.Tick(1);
    const EffectInstance* copy = EffectOn(SolidOf(h), "ADBE Vorel Adjustment");
    ASSERT_NE(copy, nullptr);
    EXPECT_DOUBLE_EQ(Value(copy, kThickness), 20);
    EXPECT_DOUBLE_EQ(Value(copy, kSmoothness), 12);  // the value before the expression
    EXPECT_TRUE(copy->paramTracks.empty());
}

TEST_F(AutoSetupTest, AnExistingLinkEffectAndAKeyedOpacityAreLeftAsTheyAre) {
    Layer* h = AddLayer("Camera", AEGP_ObjectType_CAMERA);
    // Applied before the glass, with its own name and its hide switch off, so that any rewrite or
    // second link effect made by the setup would be noticed.
    EffectInstance* mine = host.ApplyEffect(link, h);
    mine->stackName = "mine";
    mine->params[kLinkHide].u.bd.value = 0;
    // Both keys hold 0, so the opacity looks just like the constant 0 that the pair setup raises
    // to 100. The keys alone are the reason for leaving it.
    h->transform.opacity.AddKey(0, 0);
    h->transform.opacity.AddKey(1, 0);
    Apply(h);
    host.Tick(1);
    ASSERT_NE(SolidOf(h), nullptr);
    // One effect is left: the glass has gone from the host and no second link effect was added
    // beside the existing one.
    ASSERT_EQ(h->effects.size(), 1u);
    EXPECT_EQ(h->effects[0]->stackName, "mine");
    EXPECT_EQ(Value(h->effects[0], kLinkHide), 0);
    EXPECT_DOUBLE_EQ(h->transform.opacity.ValueAt(0).v[0], 0);
}

TEST_F(AutoSetupTest, TheMarksAreWrittenOutsideAnyUndoGroup) {
    Layer* logo = DrawnShape();
    EffectInstance* glass = Apply(logo);
    glass->params[kBuiltAs].u.pd.value = 2;
    glass->params[kMark].u.bd.value = 1;  // asks for a pair although the layer could be its own glass
    // Drops what applying the effect recorded, so that the edits found outside groups below come
    // from the tick alone.
    host.ClearJournal();
    host.Tick(1);
    EXPECT_FALSE(IsAdjustment(logo));
    EXPECT_NE(Trace().find("AUTO: pair (why=0 marked=1)"), std::string::npos) << Trace();
    const std::string on = GlassParamTarget(logo);
    // The vector comparison fixes the order as well as the number: two parameter writes on the
    // host's glass and nothing else outside the group. They prepare the setup and do not belong to
    // the step the user undoes.
    EXPECT_EQ(OutsideEdits(), (std::vector<std::string>{on + "140", on + "136"}));
    const EffectInstance* copy = EffectOn(SolidOf(logo), "ADBE Vorel Adjustment");
    ASSERT_NE(copy, nullptr);
    // The host's glass carried 1 here. The request must not travel to the copy, which would
    // otherwise ask for a pair in its turn.
    EXPECT_EQ(Value(copy, kMark), 0);
}

TEST_F(AutoSetupTest, AGlassWithAShapeLayerIsNotRebuiltButReadsBuilt) {
    Layer* logo = DrawnShape();
    Layer* other = DrawnShape("Other");
    EffectInstance* glass = Apply(logo);
    // The layer itself could be a one-layer glass; the chosen shape layer is what has to stop the
    // setup.
    glass->layerChoices[kShapeLayer] = other->id;
    glass->params[kBuiltAs].u.pd.value = 2;
    host.Tick(1);
    EXPECT_FALSE(IsAdjustment(logo));
    EXPECT_EQ(Value(glass, kBuiltAs), 1);
    // The value went from 2 to 1 and still no group was opened, so the user gets no undo step for
    // it.
    EXPECT_TRUE(host.UndoGroupNames().empty());
}

TEST_F(AutoSetupTest, OpenControlsSelectsTheGlassOutsideAnyUndoGroup) {
    Layer* h = AddLayer("Camera", AEGP_ObjectType_CAMERA);
    Apply(h);
    // This tick builds the pair. The link effect whose button is pressed below does not exist on
    // the host before it.
    host.Tick(1);
    Layer* solid = SolidOf(h);
    ASSERT_NE(solid, nullptr);
    host.ClearJournal();
    vhost::PressButton(host, EffectOn(h, "ADBE Vorel Link"), 1);
    host.Tick(1);
    EXPECT_EQ(comp->selection, std::vector<int32_t>{solid->id});
    ASSERT_EQ(host.EditsOutsideGroups().size(), 1u);
    EXPECT_EQ(host.EditsOutsideGroups()[0].call, "AEGP_SetSelection");
}

// ---- Failures ----------------------------------------------------------------------------

TEST_F(AutoSetupTest, AFailedEffectOnTheSolidTakesTheSolidAwayInTheSameGroup) {
    Layer* h = AddLayer("Camera", AEGP_ObjectType_CAMERA);
    Apply(h);
    const size_t layers = comp->layers.size();
    // Armed after the user's own apply, so the failure hits the call the plug-in makes for the
    // solid.
    host.FailCall("AEGP_ApplyEffect");
    host.ClearJournal();
    host.Tick(1);
    EXPECT_EQ(comp->layers.size(), layers);
    EXPECT_NE(EffectOn(h, "ADBE Vorel Adjustment"), nullptr);  // the host keeps its glass
    EXPECT_EQ(host.UndoGroupNames(), std::vector<std::string>{"Vorel: Auto Adjustment Layer"});
    const auto journal = host.JournalEntries();
    ASSERT_FALSE(journal.empty());
    // The deletion must be the last edit and lie in the same group as the creation. Otherwise the
    // user would have an extra undo step, or a solid without its glass.
    EXPECT_EQ(journal.back().call, "AEGP_DeleteLayer");
    EXPECT_EQ(journal.back().group, "Vorel: Auto Adjustment Layer");
}

TEST_F(AutoSetupTest, ASuiteThatGoesMissingMidwayClosesTheGroupAndLeavesNothingOpen) {
    Layer* h = AddLayer("Camera", AEGP_ObjectType_CAMERA);
    // A constant opacity of 0 gives the opacity step something to do, so the setup gets as far as
    // asking for the withheld suite.
    h->transform.opacity.SetConstant(0);
    Apply(h);
    host.Withhold("AEGP Keyframe Suite", 4);  // first asked for by the opacity step
    host.Tick(1);
    // A group left open would swallow later edits of the user. The depth is checked along with
    // open objects and held suites because an early exit can skip any of these releases.
    EXPECT_EQ(host.OpenUndoDepth(), 0);
    EXPECT_EQ(host.UndoGroupNames(), std::vector<std::string>{"Vorel: Auto Adjustment Layer"});
    EXPECT_EQ(host.OpenObjects(), 0);
    EXPECT_EQ(host.SuitesHeld(), 0);
}

TEST_F(AutoSetupTest, WithoutTheLinkEffectTheHostStaysVisibleButLosesItsGlass) {
    host.UninstallEffect("ADBE Vorel Link");
    Layer* h = AddLayer("Camera", AEGP_ObjectType_CAMERA);
    Apply(h);
    host.Tick(1);
    ASSERT_NE(SolidOf(h), nullptr);
    // No link effect could be added and the glass has already moved to the solid, so the host's
    // effect list is empty.
    EXPECT_TRUE(h->effects.empty());
}

TEST_F(AutoSetupTest, WithoutTheAdjustmentEffectInstalledTheQueueIsDropped) {
    Layer* logo = DrawnShape();
    Apply(logo);
    // Removed after the request was queued and before the tick, so it is the handling of a waiting
    // request that meets the missing effect.
    host.UninstallEffect("ADBE Vorel Adjustment");
    host.Tick(1);
    EXPECT_FALSE(IsAdjustment(logo));
    EXPECT_TRUE(host.UndoGroupNames().empty());
}

// ---- The gates -----------------------------------------------------------------------------

struct GateCase {
    const char* name;
    // Queues layers and runs ticks; gives the layers and whether each should be a glass.
    std::function<std::vector<std::pair<Layer*, bool>>()> run;
};

TEST_F(AutoSetupTest, TheIdleHookGates) {
    // The cases run in this order on one host and one request record, so what one leaves behind
    // reaches the next. The global setdown case has to stay last, since it stops the setups for
    // good.
    const std::vector<GateCase> cases = {
        {"a tick after a render does nothing, the next one runs",
         [&] {
             Layer* l = DrawnShape("Rendered");
             EffectInstance* e = Apply(l);
             host.Send(adj, PF_Cmd_SMART_RENDER, e);
             host.Tick(1);
             // The state is kept between the two ticks; looking only at the end could not tell a
             // skipped tick from one that did the work at once.
             const bool afterRender = IsAdjustment(l);
             host.Tick(1);
             EXPECT_FALSE(afterRender);
             return std::vector<std::pair<Layer*, bool>>{{l, true}};
         }},
        {"a repeated request sets the layer up once",
         [&] {
             Layer* l = DrawnShape("Twice");
             EffectInstance* e = Apply(l);
             // Applying has already queued the layer. Setdown and setup on the same instance ask
             // for it again before any tick has run.
             host.Send(adj, PF_Cmd_SEQUENCE_SETDOWN, e);
             host.Send(adj, PF_Cmd_SEQUENCE_SETUP, e);
             // Earlier cases have left groups in the journal, so the test measures the increase:
             // exactly one more after two ticks.
             const size_t groups = host.UndoGroupNames().size();
             host.Tick(2);
             EXPECT_EQ(host.UndoGroupNames().size(), groups + 1);
             return std::vector<std::pair<Layer*, bool>>{{l, true}};
         }},
        {"the same layer id in two compositions is two layers",
         [&] {
             vhost::Comp* second = host.project.AddComp("Comp 2");
             Layer* a = DrawnShape("First");
             // Forces the next layer of the second composition onto the id of the first one. A
             // queue that compared layer ids alone would take the second request for a repeat and
             // leave that layer undone.
             second->nextLayerId = a->id;
             Layer* b = DrawnShape("Second", second);
             EXPECT_EQ(a->id, b->id);
             Apply(a);
             Apply(b);
             host.Tick(1);
             return std::vector<std::pair<Layer*, bool>>{{a, true}, {b, true}};
         }},
        {"33 layers before a tick: the first 32 are set up, the 33rd is dropped",
         [&] {
             std::vector<std::pair<Layer*, bool>> out;
             for (int i = 0; i < 33; ++i) {
                 Layer* l = DrawnShape(std::string("Many ") + std::to_string(i));
                 Apply(l);
                 // i counts from 0, so 31 is the 32nd layer and still expects a glass, while 32 is
                 // the 33rd and expects none.
                 out.push_back({l, i < 32});
             }
             host.Tick(1);
             host.Tick(1);  // the dropped layer is not waiting in the queue either
             return out;
         }},
        {"after global setdown nothing runs",
         [&] {
             Layer* l = DrawnShape("Late");
             Apply(l);
             host.Send(adj, PF_Cmd_GLOBAL_SETDOWN);
             host.Tick(2);
             return std::vector<std::pair<Layer*, bool>>{{l, false}};
         }},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // run() queues and ticks to the end before the first layer is checked, and the list it
        // returns lives as long as the loop.
        for (const auto& [layer, glass] : c.run()) EXPECT_EQ(IsAdjustment(layer), glass) << layer->name;
    }
}

// Render threads mark their frames and queue setups of their own while the
// host's main thread applies glasses, presses the link effect's "Open Vorel
// controls" and ticks; the sanitizer builds watch the request record. The
// threads' effects are the host's records of frames in flight, not effects
// in the project's stacks, so the drain finds no glass on their layers and
// leaves them as they are. However the threads and the ticks interleave,
// the queue never holds more layers than there are (the threads' 20 and the
// 12 glasses): with more than its 32, a glass queued while renders kept the
// hook skipping its ticks could be dropped, as fast threads would make it.
TEST_F(AutoSetupTest, RenderThreadsQueueWhileTheHookRuns) {
    vhost::Comp* rendered = host.project.AddComp("Rendered");
    // The threads' instances are built by hand, so nothing has set the effects up for them yet.
    // The parameter definitions must exist before they are copied below.
    for (const int effect : {adj, link}) {
        host.Send(effect, PF_Cmd_GLOBAL_SETUP);
        host.Send(effect, PF_Cmd_PARAMS_SETUP);
    }
    constexpr int kThreads = 4, kPerThread = 5, kGlasses = 12;
    static_assert(kThreads * kPerThread + kGlasses <= 32, "more layers than the setup queue holds");
    // Filled before the threads start and only read by them afterwards. The instances are owned
    // here and outlive the threads, which are joined before the function ends.
    std::vector<std::vector<std::unique_ptr<EffectInstance>>> mine(kThreads);
    for (auto& list : mine)
        for (int i = 0; i < kPerThread; ++i) {
            auto e = std::make_unique<EffectInstance>();
            e->effect = adj;
            e->layer = DrawnShape("R", rendered);
            e->params = host.ParamDefs(adj);
            list.push_back(std::move(e));
        }
    // A glass of that composition for the select requests to find.
    Layer* glassLayer = DrawnShape("Glass", rendered);
    glassLayer->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
    // The glass names the layer that carries the link effect as its shape layer. That is the
    // connection a press of the button has to follow to find it.
    host.AddInstance(adj, glassLayer)->layerChoices[kShapeLayer] = mine[0][0]->layer->id;
    EffectInstance* linkFx = host.AddInstance(link, mine[0][0]->layer);
    host.Tick(1, 0);  // the virtual clock is in place before the threads start
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own counter over its own list, so every one of its five setups
            // is sent once, and from then on the loop sends renders alone. The first instance gets
            // its setup before its first render.
            size_t next = 0;
            const auto& list = mine[static_cast<size_t>(t)];
            while (!stop.load()) {
                if (next < list.size()) host.Send(adj, PF_Cmd_SEQUENCE_SETUP, list[next++].get());
                host.Send(adj, PF_Cmd_SMART_RENDER, list[0].get());
            }
        });
    std::vector<Layer*> glasses;
    for (int i = 0; i < kGlasses; ++i) {
        glasses.push_back(DrawnShape(std::string("G") + std::to_string(i)));
        Apply(glasses.back());
        vhost::PressButton(host, linkFx, 1);
        host.Tick(2);
    }
    stop.store(true);
    for (std::thread& t : threads) t.join();
    // The threads are done, but their last render may still make the hook skip one tick. The
    // second tick then handles whatever is waiting, so two are needed before the glasses are
    // checked.
    host.Tick(2);
    for (const Layer* g : glasses) EXPECT_TRUE(IsAdjustment(g)) << g->name;
    // Many layers of this composition were queued and rendered meanwhile; the presses must still
    // have selected just the one glass.
    EXPECT_EQ(rendered->selection, std::vector<int32_t>{glassLayer->id});
    for (const auto& list : mine)
        for (const auto& e : list) {
            EXPECT_FALSE(IsAdjustment(e->layer));
            // These instances are in no layer's effect stack, so their setdown is sent by hand
            // while they still exist.
            host.Send(adj, PF_Cmd_SEQUENCE_SETDOWN, e.get());
        }
}

}  // namespace
