// Loading scenes as the render command does: values stay as the user wrote
// them whatever their order in the file, shape contents land in the host's
// property tree by their display names, and what the host would not use is
// an error.
#include <cstring>
#include <string>

#include "host/scene.h"
#include "tests/host/scene_fixture.h"

namespace {

class SceneValuesTest : public SceneTest {
protected:
    // One solid carrying "ADBE Vorel" with these effect keys (preset, params).
    bool LoadEffect(const std::string& effect_keys) {
        return Load(R"({"layers": [{"name": "G", "solid": {"color": [1, 2, 3], "width": 8, "height": 8},
                        "effects": [{"match_name": "ADBE Vorel", )" + effect_keys + "}]}]}");
    }
    bool Load(const std::string& json) {
        Unload();
        error.clear();
        return vhost::LoadScene(host, json, host.TempFolder(), &scene, &error);
    }
    const PF_ParamDef& Param(const char* name) const {
        const vhost::EffectInstance& inst = *scene.layers.back().effects.at(0).instance;
        for (const PF_ParamDef& d : inst.params)
            if (std::strncmp(d.name, name, sizeof d.name) == 0) return d;
        ADD_FAILURE() << "no parameter " << name;
        return inst.params[0];
    }
    const PF_ParamDef& At(size_t index) const { return scene.layers.back().effects.at(0).instance->params.at(index); }
    double Float(const char* name) const { return Param(name).u.fs_d.value; }
    A_long Popup(const char* name) const { return Param(name).u.pd.value; }

    std::string error;
};

// Each mode writes its own defaults over Clarity, Caustics Intensity and
// more; the values written beside it stay, before or after it in the file,
// with or without a preset. Chromatic Aberration, left to the mode, shows
// that the mode's defaults did arrive.
TEST_F(SceneValuesTest, DistortionModeKeepsTheValuesWrittenBesideIt) {
    const double modeAberration[] = {1, 65, 2.5, 3, 1};
    for (int mode = 1; mode <= 5; ++mode) {
        const std::string m = std::to_string(mode);
        const std::string rows[] = {
            R"("params": {"Distortion Mode": )" + m + R"(, "Clarity": 12.5, "Caustics Intensity": 33})",
            R"("params": {"Clarity": 12.5, "Caustics Intensity": 33, "Distortion Mode": )" + m + "}",
            R"("params": {"Clarity": 12.5, "Distortion Mode": )" + m + R"(, "Caustics Intensity": 33}, "preset": "Frosted Glass")",
        };
        for (const std::string& row : rows) {
            ASSERT_TRUE(LoadEffect(row)) << error;
            EXPECT_EQ(Popup("Distortion Mode"), mode) << row;
            EXPECT_EQ(Float("Clarity"), 12.5) << row;
            EXPECT_EQ(Float("Caustics Intensity"), 33) << row;
            EXPECT_DOUBLE_EQ(Float("Chromatic Aberration"), modeAberration[mode - 1]) << row;
        }
    }
}

// Controls that write other controls act before them, so a value written
// ahead of its resetter survives it.
TEST_F(SceneValuesTest, AResetterGivenAfterWhatItResetsLeavesItAsWritten) {
    ASSERT_TRUE(LoadEffect(R"("params": {"Edge Roundness": "Auto", "Roundness": 80})")) << error;
    EXPECT_EQ(Popup("Edge Roundness"), 1);
    EXPECT_EQ(Float("Roundness"), 80);
    ASSERT_TRUE(LoadEffect(R"j("params": {"Bump Strength": 0, "Bump Map": "Fractal Noise (Auto)"})j")) << error;
    EXPECT_EQ(Popup("Bump Map"), 4);
    EXPECT_EQ(Float("Bump Strength"), 0);
    ASSERT_TRUE(LoadEffect(R"("params": {"Studio Reflection": 0, "Environment Map": ""})")) << error;
    EXPECT_EQ(Float("Studio Reflection"), 0);
}

// Stored values are set as a saved project holds them, each alone, before any
// edit: a stored mode brings none of its defaults, and a stored glass shape
// layer keeps its opacity, where the same values given as edits act on others.
// An edit that undoes a stored value, or a value given both ways, is an error.
TEST_F(SceneValuesTest, StoredValuesStandAloneWhereEditsActOnOthers) {
    ASSERT_TRUE(LoadEffect(R"("params": {})")) << error;
    const double aberration = Float("Chromatic Aberration");
    ASSERT_TRUE(LoadEffect(R"("stored": {"Distortion Mode": "Liquid Glass", "Clarity": 12.5})")) << error;
    EXPECT_EQ(Popup("Distortion Mode"), 2);
    EXPECT_EQ(Float("Clarity"), 12.5);
    EXPECT_EQ(Float("Chromatic Aberration"), aberration);
    ASSERT_TRUE(LoadEffect(R"("params": {"Distortion Mode": "Liquid Glass"})")) << error;
    EXPECT_EQ(Float("Chromatic Aberration"), 65);
    ASSERT_TRUE(LoadEffect(R"("stored": {"Caustics Intensity": 40}, "params": {"Clarity": 12.5})")) << error;
    EXPECT_EQ(Float("Caustics Intensity"), 40);

    for (const char* key : {"stored", "params"}) {
        SCOPED_TRACE(key);
        const size_t groups = host.UndoGroupNames().size();
        ASSERT_TRUE(Load(R"({"layers": [{"name": "Lens", "adjustment": true, "effects": [
            {"match_name": "ADBE Vorel Adjustment", ")" + std::string(key) + R"j(": {"Glass Shape Layer (Adj Layer)": "Dot"}}]},
            {"name": "Dot", "solid": {"color": [1, 2, 3], "width": 8, "height": 8}}]})j"))
            << error;
        const bool stored = std::string(key) == "stored";
        EXPECT_EQ(scene.layers[0].layer->transform.opacity.ValueAt(0).v[0], stored ? 100 : 0);
        EXPECT_EQ(host.UndoGroupNames().size() - groups, stored ? 0u : 1u);
    }

    for (const auto& [keys, expect] :
         {std::pair{R"("stored": {"Clarity": 12.5}, "params": {"Distortion Mode": "Solid"})", "changed by another control"},
          std::pair{R"("stored": {"Clarity": 12.5}, "params": {"Clarity": 12.5})", "\"Clarity\" is given twice"},
          std::pair{R"("stored": [])", "stored must be an object"}}) {
        EXPECT_FALSE(LoadEffect(keys)) << keys;
        EXPECT_NE(error.find(expect), std::string::npos) << error;
    }
}

// "Prism / Rainbow", "Anti-Aliasing" and "Refraction Sharpen" each name an
// older hidden copy (82, 88, 89) and the control the panel shows (96, 97,
// 98). The name is the shown control, set as the user sets it, so the effect
// marks it as the user's (127, 128, 129) and it stands over a preset's copy;
// the hidden copy is reached by "#N" alone.
TEST_F(SceneValuesTest, ANameTwoParametersShareIsTheControlThePanelShows) {
    struct Pair {
        const char* value;
        size_t hidden, shown, userSet;
        double shownIs, hiddenIs, hiddenWithPreset;  // Crystal's copy
    };
    const Pair pairs[] = {{R"("Prism / Rainbow": 70)", 82, 96, 127, 70, 0, 35},
                          {R"j("Anti-Aliasing": "4x (GPU)")j", 88, 97, 128, 3, 1, 1},
                          {R"("Refraction Sharpen": 60)", 89, 98, 129, 60, 0, 0}};
    auto value = [](const PF_ParamDef& d) {
        return d.param_type == PF_Param_POPUP ? static_cast<double>(d.u.pd.value) : d.u.fs_d.value;
    };
    for (const Pair& p : pairs)
        for (const char* preset : {"", R"("preset": "Crystal", )"}) {
            const std::string keys = std::string(preset) + R"("params": {)" + p.value + "}";
            SCOPED_TRACE(keys);
            ASSERT_TRUE(LoadEffect(keys)) << error;
            EXPECT_EQ(value(At(p.shown)), p.shownIs);
            EXPECT_EQ(value(At(p.hidden)), *preset != 0 ? p.hiddenWithPreset : p.hiddenIs);
            EXPECT_EQ(At(p.userSet).u.bd.value, 1);
        }
    ASSERT_TRUE(LoadEffect(R"("params": {"#82": 40})")) << error;
    EXPECT_EQ(At(82).u.fs_d.value, 40);
    EXPECT_EQ(At(127).u.bd.value, 0) << "the shown control still follows its hidden copy";
    for (const char* keys : {R"("params": {"Prism / Rainbow": 5, "#96": 5})",
                             R"("stored": {"#96": 5}, "params": {"Prism / Rainbow": 5})"}) {
        EXPECT_FALSE(LoadEffect(keys)) << keys;
        EXPECT_NE(error.find("names the control"), std::string::npos) << error;
    }
}

// A choice that is not there is told with the choices there are, by number
// and name, in one line.
TEST_F(SceneValuesTest, AWrongChoiceNamesTheChoices) {
    const std::string modes = R"(1 "Solid", 2 "Liquid Glass", 3 "Chaos", 4 "Crystal", 5 "Real Glass")";
    for (const auto& [keys, expect] :
         {std::pair{R"("params": {"Distortion Mode": "liquid glass"})",
                    "no choice named \"liquid glass\"; the choices are " + modes},
          std::pair{R"("params": {"Distortion Mode": 6})", "6 is out of range 1..5 (the choices are " + modes + ")"},
          std::pair{R"("params": {"Distortion Mode": true})", "expected a choice, by name or number (" + modes + ")"},
          std::pair{R"("preset": "Liquid")", std::string("the choices are 1 \"Custom (Use Sliders)\", 2 \"Clear Glass\"")},
          std::pair{R"("params": {"New glass is built as": "One"})",
                    std::string(R"(the choices are 1 "One layer", 2 "Two layers")")}}) {
        EXPECT_FALSE(LoadEffect(keys)) << keys;
        EXPECT_NE(error.find(expect), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    for (const char* choice : {"\"Liquid Glass\"", "\"2: Liquid Glass\"", "2"}) {
        ASSERT_TRUE(LoadEffect(std::string(R"("params": {"Distortion Mode": )") + choice + "}")) << error;
        EXPECT_EQ(Popup("Distortion Mode"), 2) << choice;
    }
}

TEST_F(SceneValuesTest, ShapeContentsLandInThePropertyTreeByDisplayName) {
    ASSERT_TRUE(Load(R"({"layers": [{"name": "S", "shape": [
        {"Group": {"Contents": [
            {"Rectangle Path": {"Size": [30, 20], "Position": [4, 5], "Roundness": 3}},
            {"Stroke": {"Stroke Width": 2.5, "Line Cap": "Round Cap", "Line Join": "Bevel Join"}},
            {"Fill": {"Fill Rule": "Even-Odd", "Opacity": 50, "Enabled": false}},
            {"Path": {"Path": {"vertices": [[0, 0], [10, 0], [10, 10]], "outTangents": [[1, 2], [0, 0], [0, 0]],
                               "closed": false}}}],
                   "Transform": {"Position": [7, 8], "Opacity": 40}}},
        {"Repeater": {"Copies": 4, "Transform": {"Position": [9, 0], "End Opacity": 20}}}],
        "effects": [{"match_name": "ADBE Vorel Adjustment"}]}]})"))
        << error;
    const vhost::Layer& layer = *scene.layers.back().layer;
    EXPECT_EQ(layer.objectType, AEGP_ObjectType_VECTOR);
    EXPECT_NE(layer.flags & AEGP_LayerFlag_ADJUSTMENT_LAYER, 0);
    const vhost::Property* root = layer.properties.Child("ADBE Root Vectors Group");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->children.size(), 2u);
    const vhost::Property& group = *root->children[0];
    const vhost::Property& items = *group.Child("ADBE Vectors Group");
    ASSERT_EQ(items.children.size(), 4u);
    auto value = [](const vhost::Property& p, const char* match, int k = 0) {
        return p.Child(match)->track.ValueAt(0).v[k];
    };
    EXPECT_EQ(value(*items.children[0], "ADBE Vector Rect Size", 1), 20);
    EXPECT_EQ(value(*items.children[0], "ADBE Vector Rect Position", 0), 4);
    EXPECT_EQ(value(*items.children[1], "ADBE Vector Stroke Width"), 2.5);
    EXPECT_EQ(value(*items.children[1], "ADBE Vector Stroke Line Cap"), 2);
    EXPECT_EQ(value(*items.children[1], "ADBE Vector Stroke Line Join"), 3);
    EXPECT_EQ(value(*items.children[2], "ADBE Vector Fill Rule"), 2);
    EXPECT_FALSE(items.children[2]->eyeball);
    const vhost::PathShape path = items.children[3]->Child("ADBE Vector Shape")->PathAt(0);
    ASSERT_EQ(path.vertices.size(), 3u);
    EXPECT_TRUE(path.open);
    EXPECT_EQ(path.vertices[0].outY, 2);
    EXPECT_EQ(value(*group.Child("ADBE Vector Transform Group"), "ADBE Vector Position", 1), 8);
    EXPECT_EQ(value(*group.Child("ADBE Vector Transform Group"), "ADBE Vector Group Opacity"), 40);
    const vhost::Property& repeater = *root->children[1];
    EXPECT_EQ(value(repeater, "ADBE Vector Repeater Copies"), 4);
    EXPECT_EQ(value(*repeater.Child("ADBE Vector Repeater Transform"), "ADBE Vector Repeater End Opacity"), 20);
}

// Whatever the host would not use ends the load with a line saying where.
TEST_F(SceneValuesTest, WhatTheHostWouldNotUseIsAnError) {
    // Objects keep their keys in file order and are searched key by key: an
    // object of endless keys is refused while it is read.
    std::string manyKeys = R"({"layers": [], "params": {)";
    for (int i = 0; i < 100000; ++i) manyKeys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": 0";
    manyKeys += "}}";
    std::string texts = R"({"layers": [)";
    for (int i = 0; i < 17; ++i)
        texts += std::string(i ? "," : "") + R"({"name": "T)" + std::to_string(i) + R"(", "text": {"Text": "A"},
                  "effects": [{"match_name": "ADBE Vorel Adjustment"}]})";
    texts += "]}";
    const std::string shapeLayer = R"({"layers": [{"name": "S", "effects": [{"match_name": "ADBE Vorel Adjustment"}], "shape": )";
    const struct {
        std::string json, expect;
    } rows[] = {
        {manyKeys, "an object holds more than 512 keys"},
        {texts, "at most 16 text layers"},
        {R"({"layers": [{"name": "G", "image": "a.png", "adjustmnet": true}]})", "unknown key \"adjustmnet\""},
        {R"({"composition": {"width": 10, "frames": 3}, "layers": []})", "composition: unknown key \"frames\""},
        {R"({"layers": [{"name": "G", "solid": {"color": [1, 2, 3]}, "image": "a.png"}]})", "give only one of"},
        {R"({"layers": [{"name": "G", "solid": {"color": [1, 2, 3]}, "effects": [{"match_name": "ADBE Vorel", "param": {}}]}]})",
         "unknown key \"param\""},
        {R"({"layers": [{"name": "G", "solid": {"color": [1, 2, 3]}, "effects": [{"match_name": "ADBE Vorel",
            "preset": "Crystal", "params": {"Material Preset": "Crystal"}}]}]})",
         "\"Material Preset\" is given twice"},
        // An image that is its own glass shows nothing without the effect that draws it.
        {R"({"layers": [{"name": "G", "solid": {"color": [1, 2, 3]}, "adjustment": true,
            "effects": [{"match_name": "ADBE Vorel"}]}]})",
         "needs the \"ADBE Vorel Adjustment\" effect"},
        {R"({"layers": [{"name": "S", "shape": [], "adjustment": false}]})", "drawn only as its own glass"},
        {R"({"layers": [{"name": "S", "shape": []}]})", "needs the \"ADBE Vorel Adjustment\" effect"},
        {shapeLayer + R"([{"Fill": {}}]}]})", "\"Fill\" stands outside a group"},
        {shapeLayer + R"([{"Group": {"Contents": [{"Rectangle": {}}]}}]}]})", "unknown item \"Rectangle\""},
        {shapeLayer + R"([{"Group": {"Contents": [{"Rectangle Path": {"Skew": 3}}]}}]}]})", "unknown property \"Skew\""},
        {shapeLayer + R"([{"Group": {"Contents": [{"Rectangle Path": {}, "Fill": {}}]}}]}]})", "one key, its kind"},
        {shapeLayer + R"([{"Group": {"Contents": [{"Stroke": {"Line Cap": "Square"}}]}}]}]})", "expected one of \"Butt Cap\""},
        {shapeLayer + R"([{"Group": {"Contents": [{"Polystar Path": {"Points": 2}}]}}]}]})", "out of range 3..100"},
        {shapeLayer + R"([{"Group": {"Transform": {"Skew": 1}}}]}]})", "unknown property \"Skew\""},
        {R"({"layers": [{"name": "T", "text": {"Text": "A", "Size": 9}, "effects": [{"match_name": "ADBE Vorel Adjustment"}]}]})",
         "unknown key \"Size\""},
        {R"({"layers": [{"name": "T", "text": {"Text": "A"}, "scale": [1e308, 1e308]}]})", "beyond the range of numbers"},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(Load(row.json)) << row.json;
        EXPECT_NE(error.find(row.expect), std::string::npos) << error;
        }
}

}  // namespace
