// The scene reader and the render command in process: values at the edge of
// their ranges, and what a long run leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/render_command.h"
#include "host/scene.h"
#include "tests/host/plugin_fixture.h"

namespace {

using SceneReaderTest = PluginTest;

std::string OneSlider(const std::string& name, const std::string& value) {
    return R"({"layers": [{"name": "Glass", "solid": {"color": [1, 2, 3], "width": 8, "height": 8},
        "effects": [{"match_name": "ADBE Vorel", "params": {")" + name + R"(": )" + value + "}}]}]}";
}

// A value is judged at the precision the host keeps the bounds in, and what
// passes is stored inside the bounds: a double a rounding outside a bound is
// stored as the bound, never as itself.
TEST_F(SceneReaderTest, SliderValuesAreStoredInsideTheirRange) {
    struct Row {
        const char* name;
        const char* text;
        bool accepted;
    };
    const Row rows[] = {
        {"Clarity", "-4.9e-324", true},
        {"Clarity", "100.000000000001", true},
        {"Refraction Index", "5.0000001", true},
        {"Refraction Index", "0.99999999", true},
        {"Caustics Size", "0.1", true},  // typed as the shown bound
        {"Refraction Index", "5.001", false},
        {"Clarity", "-0.01", false},
        {"Clarity", "1e300", false},
    };
    for (const Row& row : rows) {
        host.project = vhost::Project{};
        vhost::Scene scene;
        std::string error;
        const bool loaded = vhost::LoadScene(host, OneSlider(row.name, row.text), ".", &scene, &error);
        EXPECT_EQ(loaded, row.accepted) << row.name << " " << row.text << ": " << error;
        if (loaded) {
            vhost::EffectInstance* inst = scene.layers[0].effects[0].instance;
            for (const PF_ParamDef& p : inst->params)
                if (std::string(p.name) == row.name) {
                    const PF_FloatSliderDef& s = p.u.fs_d;
                    EXPECT_GE(s.value, static_cast<double>(s.valid_min)) << row.text;
                    EXPECT_LE(s.value, static_cast<double>(s.valid_max)) << row.text;
                }
        } else {
            EXPECT_NE(error.find("out of range"), std::string::npos) << error;
        }
        for (const vhost::SceneLayer& sl : scene.layers)
            for (const vhost::SceneEffect& e : sl.effects) host.Send(e.effect, PF_Cmd_SEQUENCE_SETDOWN, e.instance);
    }
}

// A long run keeps only the most recent calls, and the render command ends
// as an application that quits: every instance and every effect set down.
TEST_F(SceneReaderTest, ALongRunStaysBoundedAndEndsSetDown) {
    host.ClearCalls();
    for (size_t i = 0; i < vhost::Host::kCallLogMax + 10; ++i) host.Record("call " + std::to_string(i));
    const std::vector<std::string> calls = host.Calls();
    ASSERT_EQ(calls.size(), vhost::Host::kCallLogMax);
    EXPECT_EQ(calls.front(), "call 10");

    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("vorel_setdown_" + std::to_string(getpid()) + ".png");
    vhost::RenderOptions options;
    options.output = out.string();
    options.threads = 2;
    ASSERT_EQ(vhost::RunRender(host, options), 0);
    std::filesystem::remove(out);
    EXPECT_FALSE(host.SetUp(main));
    EXPECT_EQ(host.LiveHandles(), 0u);
    EXPECT_TRUE(host.Calls().empty());  // the command keeps no log
}


// The work of every stroke in a scene, in outline points times pixels of
// width, is judged as a whole, whatever scales a stroke on its way to the
// frame; a scene of reasonable strokes loads. The reference layer strokes
// two paths of 1000 vertices (24002 outline points) 600 pixels wide.
TEST_F(SceneReaderTest, TheStrokesOfTheWholeSceneAreJudgedTogether) {
    std::string paths;
    for (int p = 0; p < 2; ++p) {
        std::string vertices;
        for (int i = 0; i < 1000; ++i)
            vertices += std::string(i ? "," : "") + "[" + std::to_string((i * 37 + p * 11) % 300) + "," +
                        std::to_string((i * 53 + p * 7) % 200) + "]";
        paths += R"({"Path": {"Path": {"vertices": [)" + vertices + R"(], "closed": false}}}, )";
    }
    // A shape layer of the two paths stroked `stroke` wide, with more in its
    // group's contents, its group, at the root and on the layer.
    struct More {
        std::string contents = "", group = "", root = "", layer = "";
    };
    auto shapeLayer = [&](int n, const std::string& stroke, const More& more = {}) {
        return R"({"name": "S)" + std::to_string(n) + R"(", "shape": [{"Group": {"Contents": [)" + paths +
               R"({"Stroke": {"Stroke Width": )" + stroke + "}}" + more.contents + "]" + more.group + "}}" + more.root +
               "]" + more.layer + R"(, "effects": [{"match_name": "ADBE Vorel Adjustment"}]})";
    };
    auto layers = [](int count, const std::function<std::string(int)>& layer) {
        std::string list;
        for (int i = 0; i < count; ++i) list += std::string(i ? ", " : "") + layer(i);
        return list;
    };
    auto text = [](int n, const std::string& stroke) {
        return R"({"name": "T)" + std::to_string(n) + R"(", "text": {"Text": "Glass bends the light behind it, clearly",)"
               R"( "Font Size": 100, "Stroke Width": )" + stroke + R"(}, "effects": [{"match_name": "ADBE Vorel Adjustment"}]})";
    };
    struct Row {
        const char* what;
        std::string layers;
        bool loads;
    };
    const Row rows[] = {
        {"the reference layer", shapeLayer(0, "600"), true},
        {"turned, which stretches nothing", shapeLayer(0, "600", {.layer = R"(, "rotation": 45)"}), true},
        {"twice as wide at half the layer's scale", shapeLayer(0, "1200", {.layer = R"(, "scale": [50, 50])"}), true},
        {"a stroke switched off", shapeLayer(0, R"(6000, "Enabled": false)"), true},
        {"two layers stroked 240 pixels wide", layers(2, [&](int i) { return shapeLayer(i, "240"); }), true},
        {"sixteen text layers of 40 letters stroked 140 pixels wide", layers(16, [&](int i) { return text(i, "140"); }),
         true},
        {"wider", shapeLayer(0, "720"), false},
        {"stretched by the layer's scale", shapeLayer(0, "600", {.layer = R"(, "scale": [100, 120])"}), false},
        {"stretched by the group's scale", shapeLayer(0, "600", {.group = R"(, "Transform": {"Scale": [120, 100]})"}), false},
        {"repeated at half the size",
         shapeLayer(0, "600", {.contents = R"(, {"Repeater": {"Copies": 2, "Transform": {"Scale": [50, 50]}}})"}), false},
        {"repeated at the root", shapeLayer(0, "600", {.root = R"(, {"Repeater": {"Copies": 2}})"}), false},
        {"three layers stroked 240 pixels wide", layers(3, [&](int i) { return shapeLayer(i, "240"); }), false},
        {"sixteen text layers of 40 letters stroked 160 pixels wide", layers(16, [&](int i) { return text(i, "160"); }),
         false},
    };
    for (const Row& row : rows) {
        host.project = vhost::Project{};
        vhost::Scene scene;
        std::string error;
        const bool loaded = vhost::LoadScene(host, R"({"layers": [)" + row.layers + "]}", ".", &scene, &error);
        EXPECT_EQ(loaded, row.loads) << row.what << ": " << error;
        if (!loaded) {
            EXPECT_EQ(error, "the scene's strokes come to more than 16777216 outline points x pixels of stroke width in "
                             "all (the glass draws a stroke as wide as it is at each point of its outline)")
                << row.what;
        }
        for (const vhost::SceneLayer& sl : scene.layers)
            for (const vhost::SceneEffect& e : sl.effects) host.Send(e.effect, PF_Cmd_SEQUENCE_SETDOWN, e.instance);
    }
}

}  // namespace
