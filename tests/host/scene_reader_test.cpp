// The scene reader and the render command in process: values at the edge of
// their ranges, and what a long run leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
