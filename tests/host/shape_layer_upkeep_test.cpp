// The upkeep of glass shape layers: picking one in parameter 90 prepares it
// at once, and the idle scan shows hosts again that a duplicate left hidden
// with no glass naming them.
#include <functional>
#include <string>
#include <vector>

#include "host/host_params.h"
#include "tests/host/glass_setup_fixture.h"

namespace {

using namespace setup_fixture;

class ShapeLayerUpkeepTest : public GlassSetupTest {
protected:
    // An adjustment layer carrying the glass, choosing no shape layer yet.
    EffectInstance* AdjustmentGlass(Layer** out = nullptr) {
        Layer* solid = AddLayer("Adjustment", AEGP_ObjectType_AV);
        solid->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
        if (out != nullptr) *out = solid;
        return host.ApplyEffect(adj, solid);
    }
    void Choose(EffectInstance* glass, const Layer* l) {
        glass->layerChoices[kShapeLayer] = l != nullptr ? l->id : 0;
        vhost::ChangeParam(host, glass, kShapeLayer, nullptr);
    }
    static double Opacity(const Layer* l) { return l->transform.opacity.ValueAt(0).v[0]; }
    static bool Video(const Layer* l) { return (l->flags & AEGP_LayerFlag_VIDEO_ACTIVE) != 0; }
    // A pair made by hand: the host hidden by its link effect, a solid naming it.
    Layer* HiddenPair(const std::string& name) {
        Layer* h = AddLayer(name, AEGP_ObjectType_AV);
        host.ApplyEffect(link, h)->stackName = "Vorel (hiding this layer)";
        Layer* solid = AddLayer("Vorel Adj - " + name, AEGP_ObjectType_AV);
        solid->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
        host.ApplyEffect(adj, solid)->layerChoices[kShapeLayer] = h->id;
        return h;
    }
    // The idle hook is registered by the first request of a session: here
    // "Open Vorel controls" on a link effect. The scan's gate counts ticks
    // for the whole process, from whatever test ran before: the host ticks,
    // as the application idles, until the gate has looked at the composition
    // (the tick that asks for the most recently used one), so the tests count
    // their ticks from there.
    void RegisterHook() {
        Layer* l = AddLayer("Registers", AEGP_ObjectType_AV);
        vhost::PressButton(host, host.ApplyEffect(link, l), 1);
        host.DeleteLayer(l);
        host.ClearCalls();
        for (int t = 0; t < 20 && !host.Called("AEGP_GetMostRecentlyUsedComp"); ++t) host.Tick(1);
        ASSERT_TRUE(host.Called("AEGP_GetMostRecentlyUsedComp")) << "the scan's gate did not open in 20 ticks";
        ticks_ = 0;
    }
    // Ticks until the scan's gate counter reaches the next multiple of 20.
    void TickToScan() {
        host.Tick(20 - static_cast<int>(ticks_ % 20));
        ticks_ = 0;
    }
    void Tick(int n) {
        host.Tick(n);
        ticks_ += static_cast<unsigned>(n);
    }
    unsigned ticks_ = 0;
};

// ---- Choosing a glass shape layer ------------------------------------------------------------

TEST_F(ShapeLayerUpkeepTest, ChoosingAThenBPreparesEachAndGivesABack) {
    Layer* own = nullptr;
    EffectInstance* glass = AdjustmentGlass(&own);
    Layer* a = DrawnShape("A");
    Layer* b = DrawnShape("B");
    a->flags &= ~AEGP_LayerFlag_VIDEO_ACTIVE;
    own->trackMatte = a;
    host.ClearJournal();

    Choose(glass, a);
    EXPECT_EQ(Opacity(a), 0);
    EXPECT_TRUE(Video(a));
    EXPECT_EQ(own->trackMatte, nullptr);
    EXPECT_EQ(host.UndoGroupNames(), std::vector<std::string>{"Vorel: set up Glass Shape Layer"});

    own->trackMatte = a;
    a->flags &= ~AEGP_LayerFlag_VIDEO_ACTIVE;
    Choose(glass, b);
    EXPECT_EQ(Opacity(a), 100);
    EXPECT_TRUE(Video(a));
    EXPECT_EQ(own->trackMatte, nullptr);
    EXPECT_EQ(Opacity(b), 0);
    EXPECT_EQ(host.UndoGroupNames(),
              (std::vector<std::string>{"Vorel: set up Glass Shape Layer", "Vorel: restore previous shape layer",
                                        "Vorel: set up Glass Shape Layer"}));
    EXPECT_TRUE(host.EditsOutsideGroups().empty());

    // Choosing B again changes nothing further.
    Choose(glass, b);
    EXPECT_EQ(host.UndoGroupNames().size(), 3u);
}

TEST_F(ShapeLayerUpkeepTest, ChoicesThatAreLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(Layer* a)> run;  // chooses a the way the case says
        double opacity;                     // a's opacity at time 0 afterwards
        bool video;                         // a's video switch afterwards
    };
    const std::vector<Case> cases = {
        {"the glass's own layer",
         [&](Layer*) {
             Layer* own = nullptr;
             EffectInstance* glass = AdjustmentGlass(&own);
             own->transform.opacity.SetConstant(80);
             Choose(glass, own);
             EXPECT_EQ(Opacity(own), 80);
         },
         100, false},
        {"a glass on a layer that is no adjustment layer",
         [&](Layer* a) {
             Choose(Apply(AddLayer("Plain", AEGP_ObjectType_CAMERA)), a);
         },
         100, false},
        {"a keyed opacity: only the switches are fixed",
         [&](Layer* a) {
             a->transform.opacity.AddKey(0, 60);
             a->transform.opacity.AddKey(1, 90);
             Choose(AdjustmentGlass(), a);
         },
         60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer* a = DrawnShape("A");
        a->flags &= ~AEGP_LayerFlag_VIDEO_ACTIVE;
        const size_t groups = host.UndoGroupNames().size();
        c.run(a);
        EXPECT_EQ(Opacity(a), c.opacity);
        EXPECT_EQ(Video(a), c.video);
        EXPECT_EQ(host.UndoGroupNames().size(), groups + (c.video ? 1u : 0u));
    }
}

TEST_F(ShapeLayerUpkeepTest, TaggedLayersLoseTheTagAndAreShownWhenAShapeIsChosen) {
    EffectInstance* glass = AdjustmentGlass();
    Layer* tagged = DrawnShape("Logo [Vorel] copy");
    tagged->transform.opacity.SetConstant(0);
    Layer* chosen = DrawnShape("Chosen [Vorel]");
    Choose(glass, chosen);
    EXPECT_EQ(tagged->name, "Logo copy");
    EXPECT_EQ(Opacity(tagged), 100);
    EXPECT_EQ(chosen->name, "Chosen [Vorel]");  // the chosen layer keeps its name
    EXPECT_EQ(host.UndoGroupNames(),
              (std::vector<std::string>{"Vorel: restore duplicated shape layer", "Vorel: set up Glass Shape Layer"}));
}

// ---- The duplicate scan ------------------------------------------------------------------------

TEST_F(ShapeLayerUpkeepTest, AUserDuplicatedHostIsShownOnTheTwentiethTick) {
    RegisterHook();
    Layer* h = HiddenPair("Logo");
    h->transform.opacity.SetConstant(0);
    Tick(1);
    Layer* copy = host.DuplicateLayer(h);
    ASSERT_NE(copy, nullptr);
    Tick(18);
    EffectInstance* copyLink = EffectOn(copy, "ADBE Vorel Link");
    ASSERT_NE(copyLink, nullptr);
    EXPECT_EQ(Value(copyLink, kLinkHide), 1);
    const size_t groups = host.UndoGroupNames().size();
    Tick(1);  // the 20th
    EXPECT_EQ(Value(copyLink, kLinkHide), 0);
    EXPECT_EQ(copyLink->stackName, "Vorel");
    EXPECT_EQ(Opacity(copy), 100);
    ASSERT_EQ(host.UndoGroupNames().size(), groups + 1);
    EXPECT_EQ(host.UndoGroupNames().back(), "Vorel: restore duplicated shape layer");
    // The host its glass names is never touched.
    EffectInstance* hostLink = EffectOn(h, "ADBE Vorel Link");
    EXPECT_EQ(Value(hostLink, kLinkHide), 1);
    EXPECT_EQ(hostLink->stackName, "Vorel (hiding this layer)");
    EXPECT_EQ(Opacity(h), 0);

    // Hiding the copy again by hand stays hidden on later scans.
    copyLink->params[kLinkHide].u.bd.value = 1;
    AddLayer("Another", AEGP_ObjectType_AV);
    TickToScan();
    EXPECT_EQ(Value(copyLink, kLinkHide), 1);
}

TEST_F(ShapeLayerUpkeepTest, ScansThatMustNotRestoreAnything) {
    struct Case {
        const char* name;
        std::function<void()> arrange;  // after the duplicate, before the scan
    };
    const std::vector<Case> cases = {
        {"a composition of 2048 layers",
         [&] {
             while (comp->layers.size() < 2048) AddLayer("Filler", AEGP_ObjectType_AV);
         }},
        {"65 glasses: more references than the scan can hold",
         [&] {
             for (int i = 0; i < 65; ++i) HiddenPair("Pair " + std::to_string(i));
         }},
        {"a parameter 90 that cannot be read", [&] { host.FailCall("AEGP_GetNewEffectStreamByIndex"); }},
    };
    RegisterHook();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a composition of its own, the one the user works in.
        comp = host.project.AddComp(c.name);
        host.project.mostRecentCompItemId = comp->itemId;
        Layer* copy = host.DuplicateLayer(HiddenPair("Logo"));
        c.arrange();
        TickToScan();
        host.ClearFailures();
        EXPECT_EQ(Value(EffectOn(copy, "ADBE Vorel Link"), kLinkHide), 1);
        // No host is shown: not the copy, nor one whose reference the scan could not hold.
        for (const auto& l : comp->layers) {
            const EffectInstance* e = EffectOn(l.get(), "ADBE Vorel Link");
            EXPECT_TRUE(e == nullptr || Value(e, kLinkHide) == 1) << l->name;
        }
    }
}

}  // namespace
