// Which controls the glass effects grey out for given parameter values.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/host_params.h"
#include "shell/param_index.h"
#include "tests/host/plugin_fixture.h"

namespace {

// The 42 governed controls in the order the effect updates them.
const std::vector<int> kUpdateOrder = {
    16, 17, 18, 19, 20, 35, 37, 39, 41,  42,  43,  45,  59,  60,  61,  63,  65,  66,  27,  28,  29,
    30, 49, 50, 51, 52, 53, 54, 55, 102, 103, 104, 105, 106, 107, 109, 113, 115, 116, 117, 118, 124,
};

// Drives the adjustment effect through its setup commands and keeps one instance of it on the
// shape layer. Tests write parameter values straight into that instance, send the update command
// and read back the updates the host recorded, so no rendering or user interface is involved.
class ParamUiRulesTest : public PluginTest {
protected:
    // The base class comes first, since it loads the library and fills in adj and shape.
    // Parameters are set up before the instance is added, because the instance's definitions are
    // what the tests edit.
    void SetUp() override {
        PluginTest::SetUp();
        host.Send(adj, PF_Cmd_GLOBAL_SETUP);
        ASSERT_EQ(host.Send(adj, PF_Cmd_PARAMS_SETUP).err, PF_Err_NONE);
        instance = host.AddInstance(adj, shape);
        // P() and the AT macro index the vector without a bounds check, so its size has to match
        // the enumeration before a test touches it.
        ASSERT_EQ(instance->params.size(), static_cast<size_t>(ParamCount));
    }

    // Returns the live definition, not a copy: a value written through it is what the effect sees
    // at the next command.
    PF_ParamDef& P(ParamIndex i) { return instance->params[static_cast<size_t>(i)]; }

    // Sends the command and returns the controls it disabled; checks that it
    // updated each governed control once, in order, changing nothing but the
    // disabled flag of the definition the host passed.
    std::set<int> Update() {
        // The snapshot has to be taken before the command. The host writes each update back into
        // the instance, so comparing with instance->params afterwards would compare the result
        // with itself.
        const std::vector<PF_ParamDef> before = instance->params;
        // Updates pile up across commands; without clearing them the order check below would also
        // see those of an earlier call.
        host.ClearUiUpdates();
        EXPECT_EQ(host.Send(adj, PF_Cmd_UPDATE_PARAMS_UI, instance).err, PF_Err_NONE);
        const std::vector<vhost::ParamUiUpdate> updates = host.UiUpdates();
        std::vector<int> order;
        std::set<int> disabled;
        for (const vhost::ParamUiUpdate& u : updates) {
            order.push_back(u.index);
            EXPECT_EQ(u.instance, instance);
            // Both definitions are copied so that the disabled bit can be masked out of each
            // without altering the record or the snapshot.
            PF_ParamDef sent = u.def;
            PF_ParamDef was = before[static_cast<size_t>(u.index)];
            // The bit is read before the next line clears it from the copy.
            if ((sent.ui_flags & PF_PUI_DISABLED) != 0) disabled.insert(u.index);
            sent.ui_flags &= ~PF_PUI_DISABLED;
            was.ui_flags &= ~PF_PUI_DISABLED;
            // The comparison covers the bytes of the whole structure, value union and padding
            // included, so the effect has to send back a faithful copy of the definition and not
            // one it filled in afresh.
            EXPECT_EQ(std::memcmp(&sent, &was, sizeof sent), 0) << "index " << u.index;
        }
        // Comparing the sequence catches a missing, repeated or misplaced control, which the
        // returned set could not show.
        EXPECT_EQ(order, kUpdateOrder);
        return disabled;
    }

    // Both ends are included: Range(16, 20) holds five indices. A first above last gives an empty
    // set.
    static std::set<int> Range(int first, int last) {
        std::set<int> out;
        for (int i = first; i <= last; ++i) out.insert(i);
        return out;
    }

    vhost::EffectInstance* instance = nullptr;
};

// Compares the complete set, so a control disabled by mistake fails here even if no case in the
// table below mentions it. The groups add up to 26 disabled controls, which leaves 16 of the 42
// enabled, among them 35, 39 and 49 to 55.
TEST_F(ParamUiRulesTest, DefaultsDisableTheControlsOfTheEffectsThatAreOff) {
    std::set<int> expected = Range(16, 20);  // Solid, not Crystal
    expected.insert(
        {37, 45, 59, 60, 61, 65, 66});  // white specular, no inner light, shadow, caustics
    expected.insert({27, 28, 29, 30});  // bump map off
    for (int i : Range(102, 107)) expected.insert(i);  // no outline edge
    // 109 depends on the outline edge as well: the table case that sets only its width to 2
    // expects 109 enabled.
    expected.insert({109, 115, 118, 124});             // unblurred, flat, neutral fine detail
    EXPECT_EQ(Update(), expected);
    // Repeating the command with nothing changed still updates all 42.
    EXPECT_EQ(Update(), expected);
}

// One change from the defaults and what it must do. The two sets are partial: a control named in
// neither is not checked for that case, though Update() still checks that it was updated in its
// place.
struct RuleCase {
    const char* what;
    std::function<void(std::vector<PF_ParamDef>&)> set;
    std::set<int> disabled;  // among the controls below
    std::set<int> enabled;
};

// Works only where a parameter vector named p is in scope, as in the lambdas of the table, and is
// undefined again after the test.
#define AT(i) p[static_cast<size_t>(i)]

TEST_F(ParamUiRulesTest, EachRuleFollowsItsControllingValues) {
    // Static, so that the lambda can take its address without a capture and the pointer stays
    // valid while the cases run. Its content plays no part in the expectations.
    static PF_Pixel8 pixel{};
    const std::vector<RuleCase> cases = {
        {"crystal mode enables the crystal group",
         [](auto& p) { AT(ParamDistortionMode).u.pd.value = 4; },
         {},
         {16, 17, 18, 19, 20}},
        {"liquid mode",
         [](auto& p) { AT(ParamDistortionMode).u.pd.value = 2; },
         {16, 17, 18, 19, 20},
         {}},
        {"real glass mode", [](auto& p) { AT(ParamDistortionMode).u.pd.value = 5; }, {16, 20}, {}},
        {"specular at the zero threshold",
         [](auto& p) { AT(ParamSpecular).u.fs_d.value = 0.0001; },
         {35},
         {}},
        {"specular just above it",
         [](auto& p) { AT(ParamSpecular).u.fs_d.value = 0.00011; },
         {},
         {35}},
        {"negative specular counts as off",
         [](auto& p) { AT(ParamSpecular).u.fs_d.value = -3; },
         {35},
         {}},
        {"custom specular colour",
         [](auto& p) { AT(ParamSpecularColorMode).u.pd.value = 2; },
         {},
         {37}},
        {"rainbow specular", [](auto& p) { AT(ParamSpecularColorMode).u.pd.value = 3; }, {}, {37}},
        {"no env reflection", [](auto& p) { AT(ParamEnvReflection).u.fs_d.value = 0; }, {39}, {}},
        {"no fresnel",
         [](auto& p) { AT(ParamFresnelIntensity).u.fs_d.value = 0; },
         {41, 42, 43},
         {}},
        {"inner light on", [](auto& p) { AT(ParamInnerLight).u.fs_d.value = 1; }, {}, {45}},
        {"drop shadow on", [](auto& p) { AT(ParamDropShadow).u.fs_d.value = 5; }, {}, {59, 60, 61}},
        {"no inner shadow", [](auto& p) { AT(ParamInnerShadow).u.fs_d.value = 0; }, {63}, {}},
        {"caustics on",
         [](auto& p) { AT(ParamCausticsIntensity).u.fs_d.value = 20; },
         {},
         {65, 66}},
        {"bump from glass texture",
         [](auto& p) { AT(ParamBumpMap).u.pd.value = 2; },
         {27, 29, 30},
         {28}},
        {"bump from a layer", [](auto& p) { AT(ParamBumpMap).u.pd.value = 3; }, {29, 30}, {27, 28}},
        {"fractal bump", [](auto& p) { AT(ParamBumpMap).u.pd.value = 4; }, {27}, {28, 29, 30}},
        {"studio light off, no environment layer",
         [](auto& p) { AT(ParamStudioLight).u.pd.value = 4; },
         {49, 50, 51, 52, 53, 54, 55},
         {}},
        {"studio light off, environment layer with pixels",
         [](auto& p) {
             AT(ParamStudioLight).u.pd.value = 4;
             // Only this pointer differs from the case before. With it set, 49 to 54 become
             // enabled although the studio light is off, and 55 alone stays disabled.
             AT(ParamEnvironmentMap).u.ld.data = &pixel;
         },
         {55},
         {49, 50, 51, 52, 53, 54}},
        {"studio light classic",
         [](auto& p) { AT(ParamStudioLight).u.pd.value = 1; },
         {},
         {49, 50, 51, 52, 53, 54, 55}},
        {"outline edge on",
         [](auto& p) { AT(ParamOutlineEdgeWidth).u.fs_d.value = 2; },
         {},
         {102, 103, 104, 105, 106, 107, 109}},
        {"no edge refraction",
         [](auto& p) {
             AT(ParamEdgeRefractionWidth).u.fs_d.value = 0;
             // Blur would by itself enable 115, and the curved edge below 118, as later cases
             // show. Raising both here proves that a zero refraction width overrides them.
             AT(ParamGlassBlur).u.fs_d.value = 30;
             AT(ParamCurvedEdgeRefraction).u.fs_d.value = 30;
         },
         {113, 115, 116, 117, 118},
         {}},
        {"blurred glass polishes",
         [](auto& p) { AT(ParamGlassBlur).u.fs_d.value = 10; },
         {},
         {115}},
        {"frosted glass polishes",
         [](auto& p) { AT(ParamRoughnessFrosted).u.fs_d.value = 10; },
         {},
         {115}},
        {"curved edge gives backdrop distance",
         [](auto& p) { AT(ParamCurvedEdgeRefraction).u.fs_d.value = 10; },
         {},
         {118}},
        {"fine detail neutral within the band",
         [](auto& p) { AT(ParamFineDetailAmount).u.fs_d.value = 100.009; },
         {124},
         {}},
        {"fine detail amount 120",
         [](auto& p) { AT(ParamFineDetailAmount).u.fs_d.value = 120; },
         {},
         {124}},
        {"fine detail amount on the band's edge",
         [](auto& p) { AT(ParamFineDetailAmount).u.fs_d.value = 99.99; },
         {},
         {124}},
        {"fine detail roundness 150",
         [](auto& p) { AT(ParamFineDetailRoundness).u.fs_d.value = 150; },
         {},
         {124}},
        {"fine detail roundness on the threshold",
         [](auto& p) { AT(ParamFineDetailRoundness).u.fs_d.value = 100.01; },
         {},
         {124}},
    };
    const std::vector<PF_ParamDef> defaults = instance->params;
    for (const RuleCase& c : cases) {
        // The checks inside Update() know nothing of the table; the trace adds the name of the
        // case to their failure messages.
        SCOPED_TRACE(c.what);
        // Resets the values of the previous case and also the disabled flags the host stored from
        // its updates, so no case depends on its position in the table.
        instance->params = defaults;
        c.set(instance->params);
        const std::set<int> disabled = Update();
        for (int i : c.disabled) EXPECT_EQ(disabled.count(i), 1u) << "expected disabled: " << i;
        for (int i : c.enabled) EXPECT_EQ(disabled.count(i), 0u) << "expected enabled: " << i;
    }
}

#undef AT

// Starts both controls with the wrong disabled state, so the effect has to clear the bit in one
// and set it in the other while leaving the remaining flags as they were.
TEST_F(ParamUiRulesTest, OtherUiFlagsSurviveBothDirections) {
    constexpr A_long kOther = PF_PUI_INVISIBLE | PF_PUI_STD_CONTROL_ONLY;
    P(ParamSpecularBlur).ui_flags = kOther | PF_PUI_DISABLED;  // stale: Specular is on
    P(ParamInnerLightColor).ui_flags = kOther;                 // Inner Light is off
    Update();
    // The loop would pass if neither index turned up. The checks on the instance after it close
    // that gap, since both stored flags must have changed.
    for (const vhost::ParamUiUpdate& u : host.UiUpdates()) {
        if (u.index == ParamSpecularBlur) {
            EXPECT_EQ(u.def.ui_flags, kOther);
        }
        if (u.index == ParamInnerLightColor) {
            EXPECT_EQ(u.def.ui_flags, kOther | PF_PUI_DISABLED);
        }
    }
    // The host keeps what it was given: the instance now shows the new state.
    EXPECT_EQ(P(ParamSpecularBlur).ui_flags, kOther);
    EXPECT_EQ(P(ParamInnerLightColor).ui_flags, kOther | PF_PUI_DISABLED);
}

TEST_F(ParamUiRulesTest, MissingSuiteOrParametersChangeNothing) {
    // Without the suite the effect cannot send any update, so it has to report the error and not
    // claim success.
    host.Withhold("PF Param Utils Suite", 3);
    host.ClearUiUpdates();
    EXPECT_EQ(host.Send(adj, PF_Cmd_UPDATE_PARAMS_UI, instance).err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(host.UiUpdates().empty());
    // Restored before the second part, so that the absent parameter array is the only thing out of
    // the ordinary there.
    host.RestoreSuites();
    // The failed command must still have released whatever other suites it acquired.
    EXPECT_EQ(host.SuitesHeld(), 0);

    // No instance: the host passes no parameter array.
    EXPECT_EQ(host.Send(adj, PF_Cmd_UPDATE_PARAMS_UI).err, PF_Err_NONE);
    EXPECT_TRUE(host.UiUpdates().empty());
}

// A control the effect does not supervise still updates what the others
// show, whichever order the values come in.
TEST_F(ParamUiRulesTest, AnUnsupervisedChangeUpdatesTheShownState) {
    // The premise of the test: if this parameter became supervised, the changes below would no
    // longer cover the unsupervised path.
    ASSERT_EQ(P(ParamCausticsIntensity).flags & PF_ParamFlag_SUPERVISE, 0);
    // Reads the flags from the instance at every call, so it reports what the host stored last.
    auto causticsDisabled = [&] {
        return (P(ParamCausticsSize).ui_flags & PF_PUI_DISABLED) != 0 &&
               (P(ParamCausticsColor).ui_flags & PF_PUI_DISABLED) != 0;
    };
    // The defaults leave caustics off and both controls disabled, so this first change has to
    // enable them. The test sends no update command itself; the change helpers must bring the
    // refresh about.
    vhost::ChangeFloat(host, instance, ParamCausticsIntensity, 40);
    EXPECT_FALSE(causticsDisabled());
    // A change to another parameter comes in between, to show that the next caustics change is not
    // judged by an older state.
    vhost::ChangeInt(host, instance, ParamDistortionMode, 3);
    vhost::ChangeFloat(host, instance, ParamCausticsIntensity, 0);
    EXPECT_TRUE(causticsDisabled());
    vhost::ChangeFloat(host, instance, ParamCausticsIntensity, 40);
    EXPECT_FALSE(causticsDisabled());
}

TEST_F(ParamUiRulesTest, MainEffectFollowsTheSameRules) {
    // The fixture sets up only the adjustment effect, so the main effect needs its own global and
    // parameter setup before it can have an instance.
    host.Send(main, PF_Cmd_GLOBAL_SETUP);
    ASSERT_EQ(host.Send(main, PF_Cmd_PARAMS_SETUP).err, PF_Err_NONE);
    vhost::EffectInstance* m = host.AddInstance(main, shape);
    // 4 is the mode that enables the crystal group in the table above. The rules therefore have to
    // read this instance's value, not just repeat a default.
    m->params[ParamDistortionMode].u.pd.value = 4;
    host.ClearUiUpdates();
    EXPECT_EQ(host.Send(main, PF_Cmd_UPDATE_PARAMS_UI, m).err, PF_Err_NONE);
    const std::vector<vhost::ParamUiUpdate> updates = host.UiUpdates();
    // An assertion and not an expectation, because the lines below index the first element.
    ASSERT_EQ(updates.size(), kUpdateOrder.size());
    EXPECT_EQ(updates[0].index, ParamCrystalGroup);
    EXPECT_EQ(updates[0].def.ui_flags & PF_PUI_DISABLED, 0);
}

}  // namespace
