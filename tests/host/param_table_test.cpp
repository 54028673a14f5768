// The parameter list of the two glass effects as the host receives it.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/param_index.h"
#include "tests/host/plugin_fixture.h"

namespace {

// The tests read the parameter list as the host stored it after a real setup call, so they check
// what the plug-in handed over rather than its source tables. Index 0 is the effect's input layer,
// which the host supplies itself, so the checks over rows start at index 1.
class ParamTableTest : public PluginTest {
protected:
    // Runs global setup and then parameter setup for one effect and hands back the host's own list
    // by reference. A caller that needs one effect's list next to the other's should copy the
    // first. The checks use EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    const std::vector<PF_ParamDef>& Setup(int effect) {
        host.Send(effect, PF_Cmd_GLOBAL_SETUP);
        const vhost::CommandResult r = host.Send(effect, PF_Cmd_PARAMS_SETUP);
        EXPECT_EQ(r.err, PF_Err_NONE);
        // The reported count includes the input layer at index 0, so it is one more than the
        // number of parameters the plug-in adds.
        EXPECT_EQ(r.out.num_params, ParamCount);
        return host.ParamDefs(effect);
    }

    // Collects the list positions, not the ids, of the rows that pick accepts. pick is a plain
    // function pointer, so the lambdas passed in must not capture anything.
    static std::set<int> IndicesWhere(const std::vector<PF_ParamDef>& defs,
                                      bool (*pick)(const PF_ParamDef&)) {
        std::set<int> out;
        for (int i = 1; i < static_cast<int>(defs.size()); ++i)
            if (pick(defs[static_cast<size_t>(i)])) out.insert(i);
        return out;
    }

    // Adds first to last, both ends included, to a set taken by value, so calls can be nested to
    // join ranges. Range(1, 3, Range(7, 8, {10})) gives 1, 2, 3, 7, 8 and 10.
    static std::set<int> Range(int first, int last, std::set<int> more = {}) {
        for (int i = first; i <= last; ++i) more.insert(i);
        return more;
    }
};

// Saved projects store these ids: the list position of each one must never move.
constexpr A_long kGoldenIds[ParamCount] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,
    18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,
    36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,
    54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,
    72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,
    90,  91,  107, 108, 109, 92,  93,  94,  95,  221, 222, 96,  97,  98,  99,  100, 101, 102,
    210, 202, 203, 223, 224, 211, 208, 212, 227, 216, 217, 200, 201, 225, 226, 218, 219, 220,
    103, 104, 105, 106, 110, 111, 112, 113, 114, 228, 229, 233, 230, 232, 231, 234,
};

// Position and id are separate things: up to index 91 they agree, but index 92 carries id 107 and
// id 92 sits at index 95. A new parameter therefore needs an unused id, a place in the golden
// table and a place in the expected set built here.
TEST_F(ParamTableTest, IdsAreTheFixedSetInTheirFixedPlaces) {
    const std::vector<PF_ParamDef>& defs = Setup(main);
    ASSERT_EQ(defs.size(), static_cast<size_t>(ParamCount));
    std::set<A_long> expected;
    for (A_long id = 1; id <= 114; ++id) expected.insert(id);
    // The ids 204 to 207, 209 and 213 to 215 are gaps that must stay unused. That leaves 27 ids in
    // this range, which with the first 114 makes 141, one for each index from 1 up.
    for (A_long id = 200; id <= 234; ++id)
        if (!(id >= 204 && id <= 207) && id != 209 && !(id >= 213 && id <= 215))
            expected.insert(id);
    std::set<A_long> seen;
    for (int i = 1; i < ParamCount; ++i) {
        const A_long id = defs[static_cast<size_t>(i)].uu.id;
        EXPECT_TRUE(seen.insert(id).second) << "id " << id << " used twice";
        EXPECT_EQ(id, kGoldenIds[i]) << "index " << i;
        if (i <= 91) {
            EXPECT_EQ(id, i);
        }
    }
    // The duplicate check and the golden table work row by row; comparing whole sets also reports
    // an id that is absent or one that falls in a gap.
    EXPECT_EQ(seen, expected);
}

TEST_F(ParamTableTest, BothEffectsListTheSameParametersAndDifferOnlyInHiddenFlags) {
    // The main effect's list is copied because the second Setup goes through the same host, and
    // the comparison must not depend on what the host does with its stored lists.
    const std::vector<PF_ParamDef> mainDefs = Setup(main);
    const std::vector<PF_ParamDef>& adjDefs = Setup(adj);
    ASSERT_EQ(adjDefs.size(), mainDefs.size());
    std::set<int> differ;
    for (size_t i = 1; i < mainDefs.size(); ++i) {
        PF_ParamDef a = mainDefs[i], b = adjDefs[i];
        if (a.ui_flags != b.ui_flags) differ.insert(static_cast<int>(i));
        // With the one permitted difference cleared, the rest of the struct is compared byte by
        // byte. Pointers inside it are compared as addresses, so popup and button texts must come
        // from the same storage for both effects, not merely read the same.
        a.ui_flags = b.ui_flags = 0;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "index " << i;
    }
    EXPECT_EQ(differ, (std::set<int>{3, 90, 92, 93, 137, 138, 139}));

    auto hidden = [](const PF_ParamDef& d) { return (d.ui_flags & PF_PUI_INVISIBLE) != 0; };
    // Hidden in both: world lock, the older preset group's start (its buttons
    // stay visible), the older look controls, the bookkeeping switches.
    const std::set<int> both =
        Range(68, 74, Range(79, 89, {91, 110, 127, 128, 129, 135, 136, 140}));
    // Each effect hides the shared set plus its own: six more rows in the main effect and row 3 in
    // the adjustment effect. Together these are the seven indices in which the flags differ, so
    // moving a row from one set to another means changing both expectations.
    std::set<int> mainHidden = both, adjHidden = both;
    mainHidden.insert({90, 92, 93, 137, 138, 139});
    adjHidden.insert(3);
    EXPECT_EQ(IndicesWhere(mainDefs, hidden), mainHidden);
    EXPECT_EQ(IndicesWhere(adjDefs, hidden), adjHidden);
    for (const auto* defs : {&mainDefs, &adjDefs})
        for (size_t i = 1; i < defs->size(); ++i)
            EXPECT_EQ((*defs)[i].ui_flags & ~PF_PUI_INVISIBLE, 0) << "index " << i;
}

// The supervise flag makes the host tell the plug-in when the user changes a control. A row that
// loses it, such as the split and merge buttons at 138 and 139, would no longer trigger its
// action. The loop at the end also rejects every other parameter flag.
TEST_F(ParamTableTest, SupervisedSetIsExactlyTheControlsOthersFollow) {
    const std::vector<PF_ParamDef>& defs = Setup(adj);
    auto supervised = [](const PF_ParamDef& d) { return (d.flags & PF_ParamFlag_SUPERVISE) != 0; };
    EXPECT_EQ(IndicesWhere(defs, supervised),
              (std::set<int>{1,  2,  3,  4,   26,  27,  69,  75,  76,  77,  90, 91,
                             96, 97, 98, 120, 131, 132, 133, 135, 138, 139, 140}));
    for (size_t i = 1; i < defs.size(); ++i)
        EXPECT_EQ(defs[i].flags & ~PF_ParamFlag_SUPERVISE, 0) << "index " << i;
}

TEST_F(ParamTableTest, KindsCountAndGroupsNestWithoutGaps) {
    const std::vector<PF_ParamDef>& defs = Setup(main);
    std::map<PF_ParamType, int> counts;
    // Depth may only be 0 or 1: a start is legal at 0 and an end at 1. The check after the loop
    // catches a last group that was left open.
    int depth = 0;
    for (size_t i = 1; i < defs.size(); ++i) {
        const PF_ParamDef& d = defs[i];
        ++counts[d.param_type];
        if (d.param_type == PF_Param_GROUP_START) {
            EXPECT_EQ(depth, 0) << "groups do not nest; index " << i;
            EXPECT_NE(d.name[0], '\0') << "index " << i;
            ++depth;
        } else if (d.param_type == PF_Param_GROUP_END) {
            EXPECT_EQ(depth, 1) << "index " << i;
            EXPECT_EQ(d.name[0], '\0') << "index " << i;
            --depth;
        }
    }
    EXPECT_EQ(depth, 0);
    // The expected counts add up to 141, which accounts for every index after the input layer.
    // Adding a parameter means raising one of them, and a new group raises both the start and the
    // end count.
    EXPECT_EQ(counts[PF_Param_GROUP_START], 15);
    EXPECT_EQ(counts[PF_Param_GROUP_END], 15);
    EXPECT_EQ(counts[PF_Param_FLOAT_SLIDER], 62);
    EXPECT_EQ(counts[PF_Param_POPUP], 16);
    EXPECT_EQ(counts[PF_Param_CHECKBOX], 10);
    EXPECT_EQ(counts[PF_Param_ANGLE], 3);
    EXPECT_EQ(counts[PF_Param_COLOR], 5);
    EXPECT_EQ(counts[PF_Param_POINT], 3);
    EXPECT_EQ(counts[PF_Param_LAYER], 4);
    EXPECT_EQ(counts[PF_Param_BUTTON], 8);
    // Spot checks of the kinds of a few rows whose neighbours have other kinds.
    EXPECT_EQ(defs[ParamLightAngle].param_type, PF_Param_ANGLE);
    EXPECT_EQ(defs[ParamWorldLockOrigin].param_type, PF_Param_POINT);
    EXPECT_EQ(defs[ParamGlassShapeLayerAdjLayer].param_type, PF_Param_LAYER);
    EXPECT_EQ(defs[ParamNewGlassIsBuiltAs].param_type, PF_Param_POPUP);
    EXPECT_EQ(defs[ParamReflectionSourceGroupEnd].param_type, PF_Param_GROUP_END);
}

TEST_F(ParamTableTest, EveryDefaultIsItsValueAndLiesInItsRange) {
    const std::vector<PF_ParamDef>& defs = Setup(main);
    for (size_t i = 1; i < defs.size(); ++i) {
        const PF_ParamDef& d = defs[i];
        SCOPED_TRACE("index " + std::to_string(i) + " " + d.name);
        switch (d.param_type) {
            case PF_Param_FLOAT_SLIDER: {
                // The ranges must nest: the slider's travel lies inside the range of valid values,
                // and the default lies inside both. The default is a float and the value a double,
                // so the default is widened before the exact comparison.
                const PF_FloatSliderDef& f = d.u.fs_d;
                EXPECT_EQ(f.value, static_cast<double>(f.dephault));
                EXPECT_LE(f.valid_min, f.slider_min);
                EXPECT_LT(f.slider_min, f.slider_max);
                EXPECT_LE(f.slider_max, f.valid_max);
                EXPECT_GE(f.dephault, f.valid_min);
                EXPECT_LE(f.dephault, f.valid_max);
                EXPECT_GE(f.dephault, f.slider_min);
                EXPECT_LE(f.dephault, f.slider_max);
                EXPECT_GE(f.precision, 0);
                EXPECT_LE(f.precision, 3);
                EXPECT_EQ(f.display_flags, 0);
                EXPECT_EQ(f.fs_flags, 0);
                EXPECT_EQ(f.curve_tolerance, i == ParamStudioContrast ? 100.0f : 0.0f);
                break;
            }
            // Choices are separated by bars and numbered from 1, so "One layer|Two layers" has one
            // bar, two choices, and allows a default of 1 or 2. The null check has to come first
            // because a std::string cannot be built from a null pointer.
            case PF_Param_POPUP: {
                const PF_PopupDef& p = d.u.pd;
                ASSERT_NE(p.namesptr, nullptr);
                const std::string items(p.namesptr);
                EXPECT_EQ(p.num_choices, std::count(items.begin(), items.end(), '|') + 1) << items;
                EXPECT_EQ(p.value, p.dephault);
                EXPECT_GE(p.dephault, 1);
                EXPECT_LE(p.dephault, p.num_choices);
                break;
            }
            // Just one checkbox starts switched on, and the same one is the only one with a label
            // beside its box. The others still need a valid pointer to an empty text.
            case PF_Param_CHECKBOX:
                EXPECT_EQ(d.u.bd.value, d.u.bd.dephault);
                EXPECT_EQ(d.u.bd.dephault, i == ParamSingleLayer ? 1 : 0);
                ASSERT_NE(d.u.bd.nameptr, nullptr);
                EXPECT_EQ(d.u.bd.nameptr[0] != '\0', i == ParamSingleLayer);
                break;
            case PF_Param_ANGLE: EXPECT_EQ(d.u.ad.value, d.u.ad.dephault); break;
            case PF_Param_COLOR:
                EXPECT_EQ(std::memcmp(&d.u.cd.value, &d.u.cd.dephault, sizeof(PF_Pixel8)), 0);
                EXPECT_EQ(d.u.cd.dephault.alpha, 255);
                break;
            case PF_Param_POINT:
                EXPECT_EQ(d.u.td.x_dephault, 0);
                EXPECT_EQ(d.u.td.y_dephault, 0);
                EXPECT_EQ(d.u.td.restrict_bounds, 0);
                break;
            // A fresh effect starts with no layer chosen in any of its layer controls.
            case PF_Param_LAYER: EXPECT_EQ(d.u.ld.dephault, PF_LayerDefault_NONE); break;
            case PF_Param_BUTTON:
                ASSERT_NE(d.u.button_d.namesptr, nullptr);
                EXPECT_NE(d.u.button_d.namesptr[0], '\0');
                break;
            default: break;
        }
    }
}

// A few rows against their fixed values, one per field that could drift
// unnoticed by the invariants above.
TEST_F(ParamTableTest, SelectedRowsCarryTheirFixedValues) {
    const std::vector<PF_ParamDef>& d = Setup(main);
    const PF_FloatSliderDef& ri = d[ParamRefractionIndex].u.fs_d;
    EXPECT_EQ(ri.dephault, 1.4f);
    // 1.4 has no exact binary form, so the float widened to double differs from the double literal
    // 1.4. The cast is what makes an exact comparison possible.
    EXPECT_EQ(ri.value, static_cast<double>(1.4f));
    EXPECT_EQ(ri.valid_max, 5.0f);
    EXPECT_EQ(ri.slider_max, 2.0f);
    EXPECT_EQ(ri.precision, 3);
    EXPECT_EQ(d[ParamCausticsSize].u.fs_d.dephault, 0.1f);
    EXPECT_EQ(d[ParamCausticsSize].u.fs_d.valid_min, 0.1f);
    EXPECT_EQ(d[ParamEdgeRefractionIntensity].u.fs_d.precision, 0);
    // The valid maximum bounds what the parameter accepts, while the slider maximum bounds only
    // the drag: here a value can be typed up to 10000 though the slider ends at 1000.
    EXPECT_EQ(d[ParamBumpEvolution].u.fs_d.valid_max, 10000.0f);
    EXPECT_EQ(d[ParamBumpEvolution].u.fs_d.slider_max, 1000.0f);
    EXPECT_EQ(d[ParamEnvironmentOffsetX].u.fs_d.valid_min, -10000.0f);
    EXPECT_EQ(d[ParamEnvironmentOffsetX].u.fs_d.slider_min, -1000.0f);
    // Angles are stored in 16.16 fixed point, so -45 degrees is -45 * 65536 = -2949120.
    EXPECT_EQ(d[ParamLightAngle].u.ad.dephault, -45 * 65536);
    const PF_Pixel8 shadow = d[ParamShadowColor].u.cd.dephault;
    // The range test above requires every color's default alpha to be 255, so a sum of 255 leaves
    // red, green and blue at 0: opaque black.
    EXPECT_EQ(shadow.alpha + shadow.red + shadow.green + shadow.blue, 255);
    EXPECT_EQ(d[ParamQuality].u.pd.dephault, 2);
    EXPECT_EQ(d[ParamStudioLight].u.pd.dephault, 2);
    EXPECT_EQ(d[ParamInputLayerType].u.pd.dephault, 2);
    EXPECT_STREQ(d[ParamNewGlassIsBuiltAs].u.pd.namesptr, "One layer|Two layers");
    EXPECT_STREQ(d[ParamSingleLayer].u.bd.nameptr,
                 "use this adjustment layer's own shape as the glass");
    EXPECT_STREQ(d[ParamPresetSaveLegacy].name, "Preset");
    EXPECT_STREQ(d[ParamPresetSaveLegacy].u.button_d.namesptr, "Save Preset...");
    EXPECT_STREQ(d[ParamSavePreset].name, "");
    EXPECT_STREQ(d[ParamSavePreset].u.button_d.namesptr, "Save Preset...");
    EXPECT_STREQ(d[ParamPreferTheTwoLayerSetup].u.button_d.namesptr, "Split into two layers");
    EXPECT_STREQ(d[ParamPreferOneLayer].u.button_d.namesptr, "Merge into one layer");
}

// The name field holds 31 characters and a terminator, and this one name fills it, losing its
// final "e". The others must stay at 30 or fewer, because a name of exactly 31 could not be told
// from a cut one.
TEST_F(ParamTableTest, OnlyIndex108IsCutToThirtyOneCharacters) {
    const std::vector<PF_ParamDef>& defs = Setup(main);
    EXPECT_STREQ(defs[ParamOutlineEdgeWidthFollowsScale].name, "Outline Edge Width Follows Scal");
    for (size_t i = 1; i < defs.size(); ++i) {
        // strnlen returns the full field size when there is no terminator, which the next check
        // turns into a failure instead of a read past the field.
        const size_t len = strnlen(defs[i].name, sizeof defs[i].name);
        ASSERT_LT(len, sizeof defs[i].name) << "index " << i << " not terminated";
        if (i != ParamOutlineEdgeWidthFollowsScale) {
            EXPECT_LT(len, 31u) << defs[i].name;
        }
    }
}

// A host that takes only the first few parameters.
int g_accepted = 0;
// The callback receives nothing of the test's own, so the limit and the count live in globals that
// are reset before each pass.
int g_acceptLimit = 0;
// Accepts calls until the limit is reached and refuses from then on, without counting the refused
// ones.
PF_Err RefuseAfterLimit(PF_ProgPtr, PF_ParamIndex, PF_ParamDef*) {
    if (g_accepted == g_acceptLimit) return PF_Err_OUT_OF_MEMORY;
    ++g_accepted;
    return PF_Err_NONE;
}

TEST_F(ParamTableTest, RefusedParameterStopsTheSetupAndLeavesTheCountUnset) {
    // RTLD_NOLOAD only gives a handle if the plug-in is already loaded, so this reaches the copy
    // in use rather than loading another. Calling the entry point directly lets the test swap in
    // its own add_param callback.
    void* lib = dlopen(VOREL_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto entry = reinterpret_cast<PF_EffectEntry>(dlsym(lib, "EffectMain"));
    ASSERT_NE(entry, nullptr);
    // The limits refuse the first parameter, one in the middle and the last. The plug-in adds
    // ParamCount - 1 parameters, so accepting ParamCount - 2 leaves just the final one to refuse.
    for (int limit : {0, 40, ParamCount - 2}) {
        g_accepted = 0;
        g_acceptLimit = limit;
        PF_InData in = host.MakeInData(nullptr);
        in.inter.add_param = RefuseAfterLimit;
        PF_OutData out{};
        // No real count is negative, so finding -7 afterwards shows that the failed setup did not
        // write this field.
        out.num_params = -7;
        EXPECT_EQ(entry(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr),
                  PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(g_accepted, limit);
        EXPECT_EQ(out.num_params, -7);
    }
    // Gives back the extra reference that dlopen took; the library stays loaded for its other
    // holder.
    dlclose(lib);
}

}  // namespace
