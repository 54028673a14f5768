// What the glass effects write back when the user changes a control, through
// the real entry points.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/host_params.h"
#include "platform/platform_control.h"
#include "shell/param_index.h"
#include "tests/host/plugin_fixture.h"

namespace {

using vhost::ChangeFloat;
using vhost::ChangeInt;
using vhost::ParamChangeResult;
using vhost::PressButton;

// Gives the union of two sets. The first is taken by value, so a shared set such as kEveryMaterial
// stays as it is when a test adds the extras of one case.
std::set<int> Join(std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
}
// Turns the list of written parameters into a set, dropping order and repeats. Comparing the whole
// set fails on a write too many as well as on a missing one.
std::set<int> Changed(const ParamChangeResult& r) { return {r.changed.begin(), r.changed.end()}; }

// Changes one control of an effect instance and looks at what the effect wrote back. Parameters
// are named by their bare index throughout: 1 is the material, 2 the distortion mode. The default
// instance is of the adjustment effect; tests replace it with Fresh when they need untouched
// values.
class UserChangeTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        for (int e : {main, adj}) {
            host.Send(e, PF_Cmd_GLOBAL_SETUP);
            ASSERT_EQ(host.Send(e, PF_Cmd_PARAMS_SETUP).err, PF_Err_NONE);
        }
        instance = Fresh(adj);
    }
    // Without a layer the instance goes on the shared shape layer. Both effects can be
    // instantiated, so a test can compare how they answer the same control.
    vhost::EffectInstance* Fresh(int effect, vhost::Layer* layer = nullptr) {
        vhost::EffectInstance* inst = host.AddInstance(effect, layer != nullptr ? layer : shape);
        host.Send(effect, PF_Cmd_SEQUENCE_SETUP, inst);
        return inst;
    }
    // Looks the parameter up in the current instance on each call, so it keeps working after a
    // test assigns a new one. Assigning through it sets a value without telling the effect.
    PF_ParamDef& P(int i) { return instance->params[static_cast<size_t>(i)]; }
    double F(int i) { return P(i).u.fs_d.value; }
    // Picks the union member by the parameter's type: popup, angle, or else checkbox. An angle
    // comes back in raw 16.16 form, so 90 degrees reads as 90 << 16. Do not use it for floats,
    // colours or points, whose values live in other members.
    A_long I(int i) {
        const PF_ParamDef& p = P(i);
        return p.param_type == PF_Param_POPUP ? p.u.pd.value
               : p.param_type == PF_Param_ANGLE ? p.u.ad.value
                                                : p.u.bd.value;
    }
    vhost::EffectInstance* instance = nullptr;
};

// Parameters every material writes (colours 37, 45, 61, 66 included).
const std::set<int> kEveryMaterial = Join(
    Join({1, 2, 5, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20, 23, 24, 25, 34, 35, 36, 37, 38,
          39, 40, 41, 42, 43, 44, 45, 55, 58, 59, 60, 61, 62, 63, 64, 65, 66, 80, 82, 83, 84, 85,
          86, 88, 89, 96, 97, 98, 114},
         {127, 128, 129}),
    {});

// Choosing a material is an action, not a lasting state: its values are written and the popup
// returns to 1, Custom. The column is compared as a whole set, with the extra parameters of
// materials 6 and 9 added.
TEST_F(UserChangeTest, EachMaterialWritesItsColumnAndGoesBackToCustom) {
    for (int material = 2; material <= 9; ++material) {
        SCOPED_TRACE("material " + std::to_string(material));
        // A new instance per material, so that values written by the one before cannot hide a
        // missing write.
        instance = Fresh(adj);
        // Odd alphas, 7 and 9, go in first. They show afterwards which colour is replaced with its
        // alpha and which keeps it.
        P(37).u.cd.value = {7, 1, 2, 3};
        P(45).u.cd.value = {9, 1, 2, 3};
        const ParamChangeResult r = ChangeInt(host, instance, 1, material);
        ASSERT_TRUE(r.sent);
        EXPECT_EQ(r.err, PF_Err_NONE);
        std::set<int> expected = kEveryMaterial;
        if (material == 6) expected = Join(expected, {48, 50, 54});
        if (material == 9) expected = Join(expected, {101, 103, 107, 113, 115, 117, 118, 119, 120});
        EXPECT_EQ(Changed(r), expected);
        EXPECT_NE(r.out.out_flags & PF_OutFlag_REFRESH_UI, 0);
        EXPECT_EQ(I(1), 1);
        // The three marks are checkboxes, so a sum of 3 means that all of them are set. From then
        // on the visible copies 96, 97 and 98 count as the user's own.
        EXPECT_EQ(I(127) + I(128) + I(129), 3);
        // Specular Color becomes opaque white; Inner Light Color keeps its alpha.
        EXPECT_EQ(P(37).u.cd.value.alpha, 255);
        EXPECT_EQ(P(45).u.cd.value.alpha, 9);
        EXPECT_EQ(P(45).u.cd.value.red, 255);
        // Red, green and blue cannot be negative, so a sum of 0 means that each of them is 0.
        EXPECT_EQ(P(61).u.cd.value.red + P(61).u.cd.value.green + P(61).u.cd.value.blue, 0);
    }
}

TEST_F(UserChangeTest, GlassmorphismCardAndLiquidGlassValues) {
    ChangeInt(host, instance, 1, 9);
    EXPECT_EQ(F(101), 15);
    EXPECT_EQ(F(103), 0);
    EXPECT_EQ(I(119), 2);
    EXPECT_EQ(F(120), 180);
    EXPECT_EQ(I(2), 2);
    EXPECT_EQ(F(40), 55);
    EXPECT_EQ(F(23), 50);

    // A fresh instance, because material 9 above has already written many of the parameters that
    // are read below.
    instance = Fresh(adj);
    const ParamChangeResult r = ChangeInt(host, instance, 1, 6);
    EXPECT_EQ(I(2), 2);
    EXPECT_EQ(F(7), 1.05);
    EXPECT_EQ(I(48), 3);
    EXPECT_EQ(F(65), 7);
    // Only one action per command: the Liquid Glass mode's defaults are not applied.
    EXPECT_EQ(Changed(r).count(29), 0u);
    // 28 and 29 are in the set that every distortion mode writes, but not in that of the
    // materials. Their absence shows that setting parameter 2 from here did not start the mode's
    // own defaults.
    EXPECT_EQ(Changed(r).count(28), 0u);
}

// Custom has no column to apply. What remains are the visible copies 96 to 98, which follow their
// hidden twins on a change as long as they are unmarked.
TEST_F(UserChangeTest, MaterialCustomWritesNothingButTheBookkeeping) {
    const ParamChangeResult r = ChangeInt(host, instance, 1, 1);
    EXPECT_EQ(Changed(r), (std::set<int>{96, 97, 98}));
    EXPECT_NE(r.out.out_flags & PF_OutFlag_REFRESH_UI, 0);
}

TEST_F(UserChangeTest, EachDistortionModeWritesItsDefaults) {
    const std::set<int> every = {7,  8,  9,  10, 11, 12, 23, 24, 25, 28, 29, 34, 35, 36, 37, 38,
                                 39, 40, 41, 42, 43, 44, 50, 52, 53, 54, 55, 58, 62, 63, 64, 65,
                                 81, 82, 96, 114, 119, 120, 127};
    for (int mode = 1; mode <= 5; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        instance = Fresh(adj);
        // Modes write a common set and a few extras: 48 for mode 2; 17, 18 and 20 for mode 4. A
        // new default for a mode has to be added here too.
        const ParamChangeResult r = ChangeInt(host, instance, 2, mode);
        // 97 and 98 follow their hidden twins as on any change.
        std::set<int> expected = Join(every, {97, 98});
        if (mode == 2) expected.insert(48);
        if (mode == 4) expected = Join(expected, {17, 18, 20});
        EXPECT_EQ(Changed(r), expected);
        EXPECT_NE(r.out.out_flags & PF_OutFlag_REFRESH_UI, 0);
        // A mode writes 96 itself and marks it through 127. It leaves 97 and 98 unmarked, unlike a
        // material, so those two go on following their twins.
        EXPECT_EQ(I(127), 1);
    }
    // Runs on the instance that mode 5 has just filled, so the values show that a mode overwrites
    // what an earlier one left.
    ChangeInt(host, instance, 2, 3);  // Chaos
    EXPECT_EQ(F(7), 1.93);
    EXPECT_EQ(F(10), 2.5);
    EXPECT_EQ(F(34), 62);
    EXPECT_EQ(F(38), 92);
    EXPECT_EQ(F(40), 34);
}

// Three hidden parameters have visible copies: 82 feeds 96, 88 feeds 97 and 89 feeds 98. Parameter
// 127 marks 96 as touched. These first values are set without a command, so the copies do not know
// of them yet.
TEST_F(UserChangeTest, PostFxCopiesFollowTheirTwinsUntilTouched) {
    P(82).u.fs_d.value = 40;
    P(88).u.pd.value = 3;
    P(89).u.fs_d.value = 12;
    // Touching a visible copy only marks it as the user's.
    EXPECT_EQ(Changed(ChangeFloat(host, instance, 96, 10)), (std::set<int>{127}));
    EXPECT_EQ(I(127), 1);
    EXPECT_EQ(F(96), 10);
    // Touching a copy ends the command without the usual copying: 97 and 98 keep 1 and 0 although
    // their twins already hold 3 and 12.
    EXPECT_EQ(I(97), 1);
    EXPECT_EQ(F(98), 0);
    P(82).u.fs_d.value = 70;
    P(89).u.fs_d.value = 13;
    const ParamChangeResult r = ChangeFloat(host, instance, 120, 50);  // Roundness at its neutral value
    EXPECT_EQ(F(96), 10);  // the user's value stays for good
    // The next change of another control brings the unmarked copies up to date: 97 becomes 3 and
    // 98 becomes 13, while 96 keeps 10 although its twin is now 70.
    EXPECT_EQ(I(97), 3);
    EXPECT_EQ(F(98), 13);
    EXPECT_EQ(Changed(r), (std::set<int>{97, 98}));
}

// Parameter 119 goes from 1 to 2 when the roundness leaves its neutral value of 50 in either
// direction. A difference as small as 0.0000005 still counts as neutral, and a value of 2 is left
// alone.
TEST_F(UserChangeTest, RoundnessSwitchesEdgeRoundnessToCustom) {
    const struct {
        double roundness;
        A_long before, after;
    } cases[] = {{50.0000005, 1, 1}, {51, 1, 2}, {49, 1, 2}, {50, 1, 1}, {120, 2, 2}};
    for (const auto& c : cases) {
        // Set directly, so the starting state comes from the table and not from the row before.
        P(119).u.pd.value = c.before;
        const ParamChangeResult r = ChangeFloat(host, instance, 120, c.roundness);
        EXPECT_EQ(I(119), c.after) << c.roundness;
        // When nothing switches, 119 must not be written at all, not even with the value it
        // already has.
        EXPECT_EQ(Changed(r).count(119), c.before != c.after ? 1u : 0u) << c.roundness;
    }
}

// Choosing value 4 in parameter 26 with a strength of nearly nothing would show no effect, so the
// strength in 28 is raised to 30. The limit is 0.001: that value itself is kept, 0.0009 is
// replaced.
TEST_F(UserChangeTest, FractalBumpGetsAStrengthWhenItHasNone) {
    for (const auto& [strength, after] : {std::pair{0.001, 0.001}, std::pair{0.0009, 30.0},
                                           std::pair{0.0, 30.0}, std::pair{5.0, 5.0}}) {
        P(28).u.fs_d.value = strength;
        // Going back to 1 first makes the step to 4 a real change in each round.
        ChangeInt(host, instance, 26, 1);
        ChangeInt(host, instance, 26, 4);
        EXPECT_EQ(F(28), after) << strength;
    }
    // Another bump mode leaves a strength of 0 as it is, so the rule belongs to value 4 alone.
    P(28).u.fs_d.value = 0;
    ChangeInt(host, instance, 26, 3);
    EXPECT_EQ(F(28), 0);
}

// The stored point is the layer's position less its anchor, in 16.16 fixed point. Across: 110.25 -
// 10 = 100.25, times 65536 is 6569984. Down: 6.5 - 10 = -3.5, which gives -229376.
TEST_F(UserChangeTest, WorldLockStoresTheLayerOffsetInFixedPoint) {
    shape->transform.position.SetConstant(110.25, 6.5);
    shape->transform.anchor.SetConstant(10, 10);
    const ParamChangeResult r = ChangeInt(host, instance, 69, 1);
    EXPECT_EQ(P(71).u.td.x_value, 6569984);
    EXPECT_EQ(P(71).u.td.y_value, -229376);
    EXPECT_EQ(Changed(r).count(71), 1u);
    // Off writes nothing.
    EXPECT_EQ(Changed(ChangeInt(host, instance, 69, 0)).count(71), 0u);
    // Far beyond 16.16: held at the ends of the range.
    shape->transform.position.SetConstant(1e12, -1e12);
    shape->transform.anchor.SetConstant(0, 0);
    ChangeInt(host, instance, 69, 1);
    // An offset of 1e12 cannot be held in 32 bits, and converting it unchecked would be undefined.
    // It is limited to the largest or smallest value according to its sign.
    EXPECT_EQ(P(71).u.td.x_value, INT32_MAX);
    EXPECT_EQ(P(71).u.td.y_value, INT32_MIN);
}

TEST_F(UserChangeTest, WorldLockFallsBackToThePositionWhenTheLayerCannotTell) {
    // Makes the host refuse to name the effect's layer, so no position or anchor can be read. The
    // point in parameter 70 is then copied to 71 as it stands, raw fixed-point values and sign
    // included.
    host.FailCall("AEGP_GetEffectLayer");
    P(70).u.td.x_value = 123;
    P(70).u.td.y_value = -456;
    ChangeInt(host, instance, 69, 1);
    EXPECT_EQ(P(71).u.td.x_value, 123);
    EXPECT_EQ(P(71).u.td.y_value, -456);
}

TEST_F(UserChangeTest, AnEmptyEnvironmentMapBringsTheStudioBack) {
    P(55).u.fs_d.value = 0.001;
    // The null argument leaves the parameter's value alone and just reports the change. The layer
    // choice is kept in layerChoices, where parameter 4 has none yet. A studio value of 0.001
    // counts as off and becomes 50, while 0.5 is kept.
    vhost::ChangeParam(host, instance, 4, nullptr);
    EXPECT_EQ(F(55), 50);
    P(55).u.fs_d.value = 0.5;
    vhost::ChangeParam(host, instance, 4, nullptr);
    EXPECT_EQ(F(55), 0.5);
    // A chosen layer keeps the studio off.
    vhost::Layer* env = host.project.AddLayer(comp, "Env", AEGP_LayerFlag_VIDEO_ACTIVE);
    // With a layer chosen, a studio value of 0 is a valid wish and must not be raised.
    instance->layerChoices[4] = env->id;
    P(55).u.fs_d.value = 0;
    vhost::ChangeParam(host, instance, 4, nullptr);
    EXPECT_EQ(F(55), 0);
}

TEST_F(UserChangeTest, ChangingALayerParameterForgetsTheCachedLayerIds) {
    // These are the four layer parameters. A change of any of them has to clear the cached ids, or
    // a later frame could go on using the layer chosen before.
    for (int index : {3, 4, 27, 90}) {
        auto* valid = static_cast<uint8_t*>(host.LockHandle(instance->sequenceData));
        ASSERT_NE(valid, nullptr);
        *valid = 1;  // the record's first byte: the cached ids are current
        // Unlocked before the command, because the effect works on the same sequence data. The
        // pointer is good only while the handle is locked, so it is fetched again afterwards.
        host.UnlockHandle(instance->sequenceData);
        vhost::ChangeParam(host, instance, index, nullptr);
        valid = static_cast<uint8_t*>(host.LockHandle(instance->sequenceData));
        EXPECT_EQ(*valid, 0) << index;
        host.UnlockHandle(instance->sequenceData);
    }
}

// Reads the host's registry, which is kept as a text file under its root folder. A file that does
// not exist gives an empty string, so a search for a value name then finds nothing.
std::string RegistryText(const vhost::Host& host) {
    std::ifstream in(host.Root() + "/config/registry.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The main effect treats 138, 139 and 140 like any other control: the three visible copies follow
// their twins and nothing else happens. The adjustment effect acts on them and returns before that
// copying, so its changed set is empty.
TEST_F(UserChangeTest, LayerSetupButtonsAnswerOnlyInTheAdjustmentEffect) {
    vhost::EffectInstance* mainInstance = Fresh(main);
    for (int index : {138, 139, 140}) {
        // The call record is emptied in each round, so that Called speaks only of this press.
        host.ClearCalls();
        // 140 takes a value, the other two are buttons, so they are driven in different ways.
        const ParamChangeResult r = index == 140
                                        ? ChangeInt(host, mainInstance, 140, 2)
                                        : PressButton(host, mainInstance, index);
        EXPECT_EQ(Changed(r), (std::set<int>{96, 97, 98})) << index;
        EXPECT_EQ(r.out.return_msg[0], '\0');
        EXPECT_FALSE(host.Called("AEGP_RegisterIdleHook")) << index;
    }
    EXPECT_EQ(RegistryText(host).find("NewGlassSetup"), std::string::npos);

    // In the adjustment effect they end the command at once.
    EXPECT_TRUE(Changed(ChangeInt(host, instance, 140, 2)).empty());
    // The choice is stored outside the project, as a DWORD under the user's key. It is read back
    // through the registry calls, which checks its type as well as its value of 2.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "NewGlassSetup", nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 2u);
    RegCloseKey(key);

    const ParamChangeResult split = PressButton(host, instance, 138);
    EXPECT_TRUE(split.changed.empty());
    // The press changes no parameter and does not split at once: it leaves one idle hook, so the
    // work waits until the host is idle.
    EXPECT_EQ(host.IdleHookCount(), 1u);
}

TEST_F(UserChangeTest, MergeRefusalsAreShownAsErrors) {
    // Nothing chosen in Glass Shape Layer: already one layer.
    ParamChangeResult r = PressButton(host, instance, 139);
    EXPECT_STREQ(r.out.return_msg,
                 "Vorel: this is already a one layer setup - there is nothing to merge.");
    EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    EXPECT_TRUE(r.changed.empty());

    // The one-layer check's reasons reach the user as its messages: a layer
    // without a source is of the wrong kind; a shape layer whose tree cannot
    // be opened gets the generic refusal.
    vhost::Layer* sourceless = host.project.AddLayer(comp, "Glass", AEGP_LayerFlag_VIDEO_ACTIVE);
    // The layer was added without a source item. The check looks for part of the message only, as
    // it may carry more text after this sentence.
    instance->layerChoices[90] = sourceless->id;
    r = PressButton(host, instance, 139);
    EXPECT_NE(std::string(r.out.return_msg).find("Vorel: this kind of layer cannot be the glass on its own."),
              std::string::npos)
        << r.out.return_msg;
    EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);

    vhost::Layer* unreadable =
        host.project.AddLayer(comp, "Shape", AEGP_LayerFlag_VIDEO_ACTIVE, nullptr, AEGP_ObjectType_VECTOR);
    instance->layerChoices[90] = unreadable->id;
    // Fails the call that opens the layer's stream tree, so the layer has the right kind but
    // cannot be examined. The failure is lifted straight after the press and does not reach later
    // host calls.
    host.FailCall("AEGP_GetNewStreamRefForLayer");
    r = PressButton(host, instance, 139);
    host.ClearFailures();
    EXPECT_STREQ(r.out.return_msg,
                 "Vorel: this layer cannot be the glass on its own, so the two layer setup stays.");
    EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
}

// ---- Preset buttons ----------------------------------------------------------------

class PresetButtonTest : public UserChangeTest {
protected:
    // Opened as binary so that the \r\n line ends arrive unchanged on each platform; the preset
    // text is compared byte for byte.
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Docs() const { return host.DocumentsFolder(); }
};

// Saves, loads into a fresh instance and saves again. Equal texts show that a value survives its
// trip through the file; the long fraction 1.7777777777 would show a loss of digits between the
// two saves.
TEST_F(PresetButtonTest, SaveLoadSaveGivesTheSameText) {
    P(7).u.fs_d.value = 1.7777777777;
    P(26).u.pd.value = 3;
    P(33).u.ad.value = 90 << 16;
    P(14).u.bd.value = 1;
    const std::string first = Docs() + "/first.vorel";
    // File dialogs take their answers from a queue, so the answer has to be in place before the
    // button is pressed.
    PlatformQueueFileDialogAnswer(first.c_str());
    ParamChangeResult r = PressButton(host, instance, 131);
    EXPECT_EQ(r.out.return_msg[0], '\0');
    const std::string text = Read(first);
    ASSERT_EQ(text.rfind("VOREL_PRESET 16\r\n", 0), 0u);

    // On a new instance the values checked below can only have come from the file.
    instance = Fresh(adj);
    PlatformQueueFileDialogAnswer(first.c_str());
    r = PressButton(host, instance, 76);  // the older button does the same
    EXPECT_EQ(I(26), 3);
    EXPECT_EQ(I(33), 90 << 16);
    EXPECT_EQ(I(14), 1);
    EXPECT_EQ(std::count(r.changed.begin(), r.changed.end(), 37), 0);  // colours are not in files

    const std::string second = Docs() + "/second";  // the dialog adds the extension
    PlatformQueueFileDialogAnswer(second.c_str());
    PressButton(host, instance, 75);
    EXPECT_EQ(Read(second + ".vorel"), text);

    // Dialogs are recorded in the order shown: the save from 131, the load from 76, the save from
    // 75. The initial folder is joined with a backslash, and the last check finds that the folder
    // has been created.
    const std::vector<PlatformDialogRecord> shown = PlatformDialogsShown();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "Save Vorel Preset");
    EXPECT_EQ(shown[0].flags, 0x80Au);
    EXPECT_EQ(shown[0].default_ext, "vorel");
    EXPECT_EQ(shown[0].filter, "Vorel Preset (*.vorel)|*.vorel|All Files|*.*");
    EXPECT_EQ(shown[0].initial_dir, Docs() + "\\Vorel Presets");
    EXPECT_EQ(shown[1].title, "Load Vorel Preset");
    EXPECT_EQ(shown[1].flags, 0x1808u);
    EXPECT_EQ(shown[1].default_ext, "");
    EXPECT_TRUE(std::filesystem::is_directory(Docs() + "/Vorel Presets"));
}

TEST_F(PresetButtonTest, ACancelIsSilentAndADialogErrorIsShown) {
    // A null answer means that the user cancelled. That is no error, so neither a message nor the
    // error flag may appear.
    PlatformQueueFileDialogAnswer(nullptr);
    ParamChangeResult r = PressButton(host, instance, 131);
    EXPECT_EQ(r.out.return_msg[0], '\0');
    EXPECT_EQ(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);

    // The name alone has 300 characters. The dialog then fails with a code instead of returning a
    // path, and this must not be mistaken for a cancel.
    const std::string tooLong = Docs() + "/" + std::string(300, 'n') + ".vorel";
    PlatformQueueFileDialogAnswer(tooLong.c_str());
    r = PressButton(host, instance, 131);
    EXPECT_STREQ(r.out.return_msg, "Vorel: could not open the Save dialog (code 0x3003)");
    EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);

    std::ofstream(Docs() + "/x.vorel") << "VOREL_PRESET 16\n";
    std::string longLoad = Docs() + "/";
    // 150 times "./" adds 300 characters without changing which file is meant. The file exists and
    // has a proper header, so the failure comes from the length of the path and not from a missing
    // file.
    for (int i = 0; i < 150; ++i) longLoad += "./";
    longLoad += "x.vorel";
    PlatformQueueFileDialogAnswer(longLoad.c_str());
    r = PressButton(host, instance, 132);
    EXPECT_EQ(std::string(r.out.return_msg).rfind("Vorel: could not open the ", 0), 0u)
        << r.out.return_msg;
}

TEST_F(PresetButtonTest, AFailedSaveIsShown) {
    // A folder already has the chosen name, so the file cannot be put there. Just the start of the
    // message is compared, since the rest depends on the step that fails.
    std::filesystem::create_directories(Docs() + "/taken.vorel");  // a folder by that name
    PlatformQueueFileDialogAnswer((Docs() + "/taken.vorel").c_str());
    const ParamChangeResult r = PressButton(host, instance, 131);
    EXPECT_EQ(std::string(r.out.return_msg).rfind("Vorel: could not ", 0), 0u) << r.out.return_msg;
    EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
}

// Buttons 133 and 77 both open the folder dialog. The first stores a folder, the second is
// cancelled and must not erase it; the load dialog, third in the record, then opens in the stored
// folder.
TEST_F(PresetButtonTest, TheChosenFolderIsWhereTheDialogsOpen) {
    const std::string chosen = Docs() + "/mine";
    std::filesystem::create_directories(chosen);
    PlatformQueueFolderAnswer(chosen.c_str());
    ParamChangeResult r = PressButton(host, instance, 133);
    EXPECT_EQ(r.out.return_msg[0], '\0');
    PlatformQueueFolderAnswer(nullptr);  // a cancel keeps the choice
    PressButton(host, instance, 77);
    PlatformQueueFileDialogAnswer(nullptr);
    PressButton(host, instance, 132);
    const std::vector<PlatformDialogRecord> shown = PlatformDialogsShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "Vorel: default preset folder");
    EXPECT_EQ(shown[0].flags, 0x41u);
    EXPECT_EQ(shown[2].initial_dir, chosen);

    // Without Documents the fixed fallback.
    HKEY key = nullptr;
    // Deleting the stored value takes the choice away again, and the missing Documents folder
    // removes the next candidate. What is left is the fixed path.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, KEY_WRITE, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, "PresetFolder");
    RegCloseKey(key);
    PlatformSetKnownFolder(CSIDL_PERSONAL, nullptr);
    // Empties the record, so that the save dialog below is entry 0.
    PlatformClearDialogs();
    PlatformQueueFileDialogAnswer(nullptr);
    PressButton(host, instance, 131);
    ASSERT_EQ(PlatformDialogsShown().size(), 1u);
    EXPECT_EQ(PlatformDialogsShown()[0].initial_dir, "C:\\Vorel Presets");
}

TEST_F(PresetButtonTest, AHostileFileSetsOnlyWhatItMaySet) {
    const std::string path = Docs() + "/hostile.vorel";
    // The header is accepted with a plain \n, although saved files use \r\n. The lines that follow
    // name a colour, a layer and a button, give numbers out of range or not a number, and end in
    // 400 digits without the expected fields.
    std::ofstream(path, std::ios::binary)
        << "VOREL_PRESET 16\n37 F 0\n90 F 2\n131 B 1\n7 F 1e308\n8 F nan\n26 P 99\n33 A 1e300\n"
        << "13 B 5\n" << std::string(400, '9') << "\n";
    PlatformQueueFileDialogAnswer(path.c_str());
    const ParamChangeResult r = PressButton(host, instance, 132);
    // Out-of-range numbers are limited, not refused: 1e308 becomes 5, popup choice 99 becomes the
    // last entry, 4, and the angle 1e300 stops at the largest 32-bit value. The checkbox value 5
    // becomes 1.
    EXPECT_EQ(F(7), 5);
    EXPECT_EQ(I(26), 4);
    EXPECT_EQ(I(33), INT32_MAX);
    EXPECT_EQ(I(13), 1);
    // Must not be written at all: 8 has no usable number, 37 is a colour, 90 a layer and 131 a
    // button. The list itself is searched, so a write of the same value would be noticed too.
    for (int untouched : {8, 37, 90, 131})
        EXPECT_EQ(std::count(r.changed.begin(), r.changed.end(), untouched), 0) << untouched;
}

}  // namespace
