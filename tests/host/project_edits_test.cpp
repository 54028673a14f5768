// The host's editable project as the plug-in reaches it through the suites:
// undo groups and the journal, copies of the project, the edits with the
// application's semantics, installed effects and the virtual idle clock.
#include <memory>
#include <string>
#include <vector>

#include "host/host_edits.h"
#include "platform/suite_handler.h"
#include "platform/win32.h"
#include "tests/host/plugin_fixture.h"

namespace {

using vhost::EffectInstance;
using vhost::Layer;

// Passed wherever a suite call asks for the ID of the calling plug-in.
constexpr AEGP_PluginID kPlugin = 7;

// Edits go in through the suites and are mostly checked on the host's own objects, so a test sees
// what an edit did to the model and not just what the suites report. Every test starts with one
// composition holding the shape layer.
class ProjectEditsTest : public PluginTest {
protected:
    // Built in the member initialiser, when the base class and its host already exist. It is held
    // by pointer so that TearDown can destroy it ahead of the base class checks.
    std::unique_ptr<AEGP_SuiteHandler> handler = std::make_unique<AEGP_SuiteHandler>(host.BasicSuite());
    // Refers into the handler, so it must be declared after it and is dangling once TearDown has
    // reset it.
    AEGP_SuiteHandler& suites = *handler;
    const AEGP_LayerSuite15* Layers() { return suites.Get<AEGP_LayerSuite15>(); }
    const AEGP_StreamSuite11* Streams() { return suites.Get<AEGP_StreamSuite11>(); }
    // The host's layer handles are plain Layer pointers, which is why the tests can cast in both
    // directions.
    static AEGP_LayerH H(Layer* l) { return reinterpret_cast<AEGP_LayerH>(l); }
    static std::u16string U(const char16_t* s) { return s; }
    // Places the layer below the existing ones, so the shape layer keeps index 0. Solids made
    // through the suite go on top instead.
    Layer* Add(const std::string& name) { return host.project.AddLayer(comp, name, AEGP_LayerFlag_VIDEO_ACTIVE); }
    // Layer IDs from top to bottom. IDs stay with their layers when these move, so the list shows
    // a reordering directly.
    std::vector<int32_t> Order() const {
        std::vector<int32_t> ids;
        for (const auto& l : comp->layers) ids.push_back(l->id);
        return ids;
    }
    void TearDown() override {
        handler.reset();  // gives its suites back before the count is checked
        PluginTest::TearDown();
    }
};

// Makes one edit outside any group and one inside two nested groups, then checks how each is
// journalled and which of them an undo takes back.
TEST_F(ProjectEditsTest, UndoGroupsNestAndTheJournalNamesTheOutermost) {
    const auto* utility = suites.Get<AEGP_UtilitySuite13>();
    EXPECT_NE(utility->AEGP_EndUndoGroup(), 0);  // nothing open
    Layers()->AEGP_SetLayerFlag(H(shape), AEGP_LayerFlag_SHY, 1);
    ASSERT_EQ(utility->AEGP_StartUndoGroup("Outer"), 0);
    ASSERT_EQ(utility->AEGP_StartUndoGroup("Inner"), 0);
    EXPECT_EQ(host.OpenUndoDepth(), 2);
    Layers()->AEGP_SetLayerName(H(shape), u"Renamed");
    EXPECT_EQ(utility->AEGP_EndUndoGroup(), 0);
    // Closing an inner group records nothing; a name is added only when the depth returns to zero,
    // and then it is the outermost one.
    EXPECT_TRUE(host.UndoGroupNames().empty());  // the outer group is still open
    EXPECT_EQ(utility->AEGP_EndUndoGroup(), 0);
    EXPECT_EQ(host.OpenUndoDepth(), 0);
    EXPECT_EQ(host.UndoGroupNames(), std::vector<std::string>{"Outer"});
    const auto journal = host.JournalEntries();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].call, "AEGP_SetLayerFlag");
    // An empty group name marks an edit made with no group open; it is the one
    // EditsOutsideGroups() counts below.
    EXPECT_EQ(journal[0].group, "");
    EXPECT_EQ(journal[1].call, "AEGP_SetLayerName");
    EXPECT_EQ(journal[1].group, "Outer");
    EXPECT_EQ(journal[1].target, "comp 1 layer 1");
    EXPECT_EQ(host.EditsOutsideGroups().size(), 1u);

    ASSERT_TRUE(host.Undo());
    // The layer is looked up again from the project, so the check does not rely on the old pointer
    // surviving the undo.
    EXPECT_EQ(host.project.comps[0]->layers[0]->name, "Shape Layer 1");
    EXPECT_NE(host.project.comps[0]->layers[0]->flags & AEGP_LayerFlag_SHY, 0);  // made outside the group
    // Only the closed group was an undo step. The flag set outside it is not one, so nothing is
    // left to undo.
    EXPECT_FALSE(host.Undo());
}

// First shows that the copy has equal content, then that its internal pointers lead into the copy,
// and last that changes to the original do not reach it.
TEST_F(ProjectEditsTest, ACopyOfTheProjectOwnsItsOwnLayersEffectsAndTrees) {
    Layer* child = Add("Child");
    // Parent and matte are pointers between layers. A member-by-member copy would leave them aimed
    // at the original's shape layer.
    child->parent = shape;
    child->trackMatte = shape;
    // -1 stands for none of the library's effects, so this instance is pure model data and gets
    // its match name by hand.
    EffectInstance* fx = host.AddInstance(-1, child);
    fx->matchName = "ADBE Other";
    child->properties.AddGroup("ADBE Root Vectors Group")->AddScalar("ADBE Value", 3);
    const vhost::Project copy = host.project;
    EXPECT_EQ(vhost::DescribeProject(copy), vhost::DescribeProject(host.project));

    const Layer* c = copy.comps[0]->layers[1].get();
    EXPECT_NE(c, child);
    EXPECT_EQ(c->comp, copy.comps[0].get());
    EXPECT_EQ(c->parent, copy.comps[0]->layers[0].get());
    EXPECT_EQ(c->trackMatte, c->parent);
    ASSERT_EQ(c->effects.size(), 1u);
    EXPECT_EQ(c->effects[0]->layer, c);
    // The uid is kept, so an effect can be recognised across copies although its address differs.
    EXPECT_EQ(c->effects[0]->uid, fx->uid);
    EXPECT_EQ(copy.comps[0]->item->comp, copy.comps[0].get());

    // Alters the original at three depths: a value inside the property tree, an effect and the
    // layer itself.
    child->properties.children[0]->children[0]->track.SetConstant(9);
    fx->matchName = "changed";
    child->name = "changed";
    EXPECT_NE(vhost::DescribeProject(copy), vhost::DescribeProject(host.project));
    EXPECT_EQ(c->properties.children[0]->children[0]->track.ValueAt(0).v[0], 3);
    EXPECT_EQ(c->effects[0]->matchName, "ADBE Other");
}

TEST_F(ProjectEditsTest, LayerEditsFollowTheApplication) {
    Layer* a = Add("A");
    Layer* b = Add("B");
    // Reorder: the layer ends at the index given, in the new order.
    ASSERT_EQ(Layers()->AEGP_ReorderLayer(H(shape), 2), 0);
    // The order was shape, A, B. Moving shape to index 2 shifts the other two up.
    EXPECT_EQ(Order(), (std::vector<int32_t>{a->id, b->id, shape->id}));
    // With three layers the last index is 2, so 3 is refused.
    EXPECT_NE(Layers()->AEGP_ReorderLayer(H(shape), 3), 0);

    // Names come as UTF-16 with the source's name beside them.
    AEGP_MemHandle name = nullptr, source = nullptr;
    // The text mixes accented letters with a character that needs a surrogate pair, so a
    // conversion that handles only single UTF-16 units would damage it.
    ASSERT_EQ(Layers()->AEGP_SetLayerName(H(a), u"Ünïcode \U0001F600"), 0);
    ASSERT_EQ(Layers()->AEGP_GetLayerName(kPlugin, H(a), &name, &source), 0);
    const auto* memory = suites.Get<AEGP_MemorySuite1>();
    void* text = nullptr;
    ASSERT_EQ(memory->AEGP_LockMemHandle(name, &text), 0);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(text)), U(u"Ünïcode \U0001F600"));
    // The comparison above has copied the text, so the handle can be unlocked and freed. The
    // source name has a handle of its own and is freed too, although the test does not read it.
    memory->AEGP_UnlockMemHandle(name);
    memory->AEGP_FreeMemHandle(name);
    memory->AEGP_FreeMemHandle(source);

    // Times in composition or layer time.
    a->offsetSeconds = 1;
    // 3600/2400 is 1.5 s in layer time; the offset of 1 s makes the in point 2.5 s in composition
    // time. The length, 4800/2400 = 2 s, is a span and is not shifted.
    const A_Time in{3600, 2400}, length{4800, 2400};
    ASSERT_EQ(Layers()->AEGP_SetLayerInPointAndDuration(H(a), AEGP_LTimeMode_LayerTime, &in, &length), 0);
    EXPECT_DOUBLE_EQ(a->inPoint, 2.5);
    EXPECT_DOUBLE_EQ(a->duration, 2);
    A_Time back{};
    ASSERT_EQ(Layers()->AEGP_GetLayerInPoint(H(a), AEGP_LTimeMode_CompTime, &back), 0);
    // Checks 2.5 s whatever scale the host chose: 6000/2400, for example, gives 12000/2400 = 5.
    // The cast keeps the division signed.
    EXPECT_EQ(back.value * 2 / static_cast<A_long>(back.scale), 5);

    // Flags one at a time.
    EXPECT_NE(Layers()->AEGP_SetLayerFlag(H(a), AEGP_LayerFlag_SHY | AEGP_LayerFlag_SOLO, 1), 0);
}

// Follows handles and references through a duplicate, a deleted layer and a deleted effect.
// References to other layers are kept on duplication and cleared when their target goes.
TEST_F(ProjectEditsTest, DuplicatesAndDeletionsCarryTheirEffectsThroughTheirLifecycle) {
    host.Send(adj, PF_Cmd_GLOBAL_SETUP);
    host.Send(adj, PF_Cmd_PARAMS_SETUP);
    Layer* glass = Add("Glass");
    glass->flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
    EffectInstance* fx = host.ApplyEffect(adj, glass);
    ASSERT_NE(fx, nullptr);
    EXPECT_NE(fx->sequenceData, nullptr);  // set up at once
    // The choice is stored as a layer ID, not a pointer, and 0 means no layer, as the check after
    // the deletion shows.
    fx->layerChoices[90] = shape->id;
    fx->params[8].u.fs_d.value = 42;
    Layer* child = Add("Child");
    child->parent = shape;
    child->trackMatte = shape;
    comp->selection = {shape->id, child->id};
    // Counted with the first effect already set up. The duplicate's sequence data adds one,
    // deleting the duplicate returns to this number, and deleting the first effect goes one below
    // it.
    const size_t handles = host.LiveHandles();

    AEGP_LayerH dupH = nullptr;
    ASSERT_EQ(Layers()->AEGP_DuplicateLayer(H(glass), &dupH), 0);
    Layer* dup = reinterpret_cast<Layer*>(dupH);
    // The duplicate goes directly above its original, not to the top of the composition.
    EXPECT_EQ(Order(), (std::vector<int32_t>{shape->id, dup->id, glass->id, child->id}));
    EXPECT_NE(dup->id, glass->id);
    EXPECT_EQ(dup->name, "Glass");
    EXPECT_EQ(dup->flags, glass->flags);
    ASSERT_EQ(dup->effects.size(), 1u);
    EXPECT_NE(dup->effects[0], fx);
    EXPECT_EQ(dup->effects[0]->layerChoices[90], shape->id);
    EXPECT_EQ(dup->effects[0]->params[8].u.fs_d.value, 42);
    // Sharing one handle would let the deletion of either effect destroy the other's data.
    EXPECT_NE(dup->effects[0]->sequenceData, fx->sequenceData);
    EXPECT_EQ(host.LiveHandles(), handles + 1);

    // The shape layer is referred to in four ways here: a layer choice, a parent, a matte and the
    // selection. None may still name it afterwards.
    ASSERT_EQ(Layers()->AEGP_DeleteLayer(H(shape)), 0);
    EXPECT_EQ(fx->layerChoices[90], 0);
    EXPECT_EQ(child->parent, nullptr);
    EXPECT_EQ(child->trackMatte, nullptr);
    EXPECT_EQ(comp->selection, std::vector<int32_t>{child->id});
    ASSERT_EQ(Layers()->AEGP_DeleteLayer(dupH), 0);
    EXPECT_EQ(host.LiveHandles(), handles);  // its effect was set down

    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    AEGP_EffectRefH ref = nullptr;
    ASSERT_EQ(effects->AEGP_GetLayerEffectByIndex(kPlugin, H(glass), 0, &ref), 0);
    ASSERT_EQ(effects->AEGP_DeleteLayerEffect(ref), 0);
    EXPECT_TRUE(glass->effects.empty());
    EXPECT_EQ(host.LiveHandles(), handles - 1);
    // The reference outlives the effect it named and still has to be given back, or the open
    // object count in TearDown would not be zero.
    effects->AEGP_DisposeEffect(ref);
}

TEST_F(ProjectEditsTest, SolidsAreMadeOnTopAndRefusedWithoutASize) {
    // No duration is passed when the solid is made, so it takes the length of the composition.
    comp->duration = 6;
    const auto* comps = suites.Get<AEGP_CompSuite25>();
    // The components run alpha, red, green, blue from 0 to 1; the item stores them as bytes, so
    // red becomes 255.
    const AEGP_ColorVal red{1, 1, 0, 0};
    AEGP_LayerH solid = nullptr;
    ASSERT_EQ(comps->AEGP_CreateSolidInComp(u"Red \U0001F600", 30, 20, &red, reinterpret_cast<AEGP_CompH>(comp),
                                            nullptr, &solid),
              0);
    const Layer* l = reinterpret_cast<Layer*>(solid);
    EXPECT_EQ(comp->layers[0].get(), l);
    // The name comes in as UTF-16 and is kept as UTF-8, where the surrogate pair turns into four
    // bytes.
    EXPECT_EQ(l->name, "Red \xF0\x9F\x98\x80");
    EXPECT_EQ(l->source->width, 30);
    EXPECT_EQ(l->source->color.red, 255);
    EXPECT_EQ(l->source->color.green, 0);
    EXPECT_DOUBLE_EQ(l->duration, 6);
    for (const auto& [w, h] : std::vector<std::pair<A_long, A_long>>{{0, 0}, {0, 10}, {10, -1}})
        EXPECT_NE(comps->AEGP_CreateSolidInComp(u"x", w, h, &red, reinterpret_cast<AEGP_CompH>(comp), nullptr,
                                                &solid),
                  0);
    // The refused calls left nothing behind: only the shape layer and the red solid remain.
    EXPECT_EQ(comp->layers.size(), 2u);

    // The composition the user worked in last, the first one until there is such.
    AEGP_CompH recent = nullptr;
    ASSERT_EQ(comps->AEGP_GetMostRecentlyUsedComp(&recent), 0);
    EXPECT_EQ(recent, reinterpret_cast<AEGP_CompH>(comp));
    vhost::Comp* other = host.project.AddComp("Other");
    // The project remembers the composition by item ID, so adding a second one does not change the
    // answer until this is set.
    host.project.mostRecentCompItemId = other->itemId;
    ASSERT_EQ(comps->AEGP_GetMostRecentlyUsedComp(&recent), 0);
    EXPECT_EQ(recent, reinterpret_cast<AEGP_CompH>(other));
}

TEST_F(ProjectEditsTest, StreamsGiveValuesBeforeAndAfterExpressionsAndKeysRefuseConstants) {
    AEGP_StreamRefH position = nullptr;
    ASSERT_EQ(Streams()->AEGP_GetNewLayerStream(kPlugin, H(shape), AEGP_LayerStream_POSITION, &position), 0);
    ASSERT_EQ(Streams()->AEGP_SetExpression(kPlugin, position, u"[thisComp.width/2, thisComp.height * 0.25]"), 0);
    ASSERT_EQ(Streams()->AEGP_SetExpressionState(kPlugin, position, 1), 0);
    const A_Time zero{0, 1};
    // A pre-expression value is the track's own, here 0. With the expression applied, the default
    // composition of 1920 by 1080 gives 1920/2 = 960 and 1080 * 0.25 = 270.
    for (const A_Boolean pre : {A_Boolean{1}, A_Boolean{0}}) {
        AEGP_StreamValue2 v{};
        ASSERT_EQ(Streams()->AEGP_GetNewStreamValue(kPlugin, position, AEGP_LTimeMode_CompTime, &zero, pre, &v), 0);
        EXPECT_EQ(v.val.three_d.x, pre ? 0 : 960);
        EXPECT_EQ(v.val.three_d.y, pre ? 0 : 270);
        // Each value fetched has to be disposed of inside the loop, since v goes out of scope with
        // it.
        Streams()->AEGP_DisposeStreamValue(&v);
    }
    Streams()->AEGP_DisposeStream(position);

    AEGP_StreamRefH opacity = nullptr;
    ASSERT_EQ(Streams()->AEGP_GetNewLayerStream(kPlugin, H(shape), AEGP_LayerStream_OPACITY, &opacity), 0);
    // Starts at -1 so that the expected 0 can only come from the call.
    A_long keys = -1;
    const auto* keyframes = suites.Get<AEGP_KeyframeSuite4>();
    ASSERT_EQ(keyframes->AEGP_GetStreamNumKFs(opacity, &keys), 0);
    EXPECT_EQ(keys, 0);
    shape->transform.opacity.AddKey(1, 50);
    ASSERT_EQ(keyframes->AEGP_GetStreamNumKFs(opacity, &keys), 0);
    // The constant does not count as a keyframe, but adding a key at 1 s turns it into one at time
    // 0, which makes two.
    EXPECT_EQ(keys, 2);
    AEGP_StreamValue2 v{};
    v.val.one_d = 10;
    // A keyed stream refuses a plain value, which would not say which key it is meant for.
    EXPECT_NE(Streams()->AEGP_SetStreamValue(kPlugin, opacity, &v), 0);
    Streams()->AEGP_DisposeStream(opacity);

    double out[3];
    // The number of values must match the dimensions asked for: "[1, 2]" passes with two and fails
    // with one. A trailing semicolon is accepted, while an unsupported function or a division by
    // zero is reported as failure.
    const struct {
        const char* text;
        int dims;
        bool ok;
        double x;
    } expressions[] = {{"5", 1, true, 5},          {"[1, 2];", 2, true, 1}, {"thisComp.width / 4", 1, true, 480},
                       {"[1, 2]", 1, false, 0},   {"wiggle(2, 5)", 1, false, 0}, {"1 / 0", 1, false, 0}};
    for (const auto& e : expressions) {
        EXPECT_EQ(vhost::EvaluateExpression(e.text, *comp, e.dims, out), e.ok) << e.text;
        // The output is looked at only after success; for a failed expression the test expects
        // nothing of it.
        if (e.ok) {
            EXPECT_EQ(out[0], e.x) << e.text;
        }
    }
}

TEST_F(ProjectEditsTest, InstalledEffectsCanBeUninstalledAndTheClockIsTicked) {
    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    std::vector<std::string> names;
    // Key 0 both starts the walk and marks its end, so real keys begin at 1.
    AEGP_InstalledEffectKey key = 0;
    for (;;) {
        ASSERT_EQ(effects->AEGP_GetNextInstalledEffect(key, &key), 0);
        if (key == 0) break;
        char name[AEGP_MAX_EFFECT_MATCH_NAME_SIZE] = {};
        ASSERT_EQ(effects->AEGP_GetEffectMatchName(key, name), 0);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ADBE Vorel", "ADBE Vorel Adjustment", "ADBE Vorel Link"}));
    host.UninstallEffect("ADBE Vorel Adjustment");
    ASSERT_EQ(effects->AEGP_GetNextInstalledEffect(1, &key), 0);
    // Uninstalling does not renumber the keys: with 2 gone, the key after 1 is 3. The old key 2 is
    // refused below instead of applying a different effect.
    EXPECT_EQ(key, 3);
    AEGP_EffectRefH ref = nullptr;
    EXPECT_NE(effects->AEGP_ApplyEffect(kPlugin, H(shape), 2, &ref), 0);
    EXPECT_EQ(ref, nullptr);

    host.Tick(1, 0);
    // Only differences from this reading are compared, so the starting value of the clock does not
    // matter.
    const ULONGLONG start = GetTickCount64();
    host.Tick(3, 250);
    // Three ticks of 250 ms make 750; the sleep below adds its 2000 ms to the same clock, hence
    // 2750.
    EXPECT_EQ(GetTickCount64() - start, 750u);
    Sleep(2000);  // no waiting: the virtual clock moves on
    EXPECT_EQ(GetTickCount64() - start, 2750u);
}

}  // namespace
