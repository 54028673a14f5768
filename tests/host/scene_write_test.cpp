// Writing a project back as a scene, as `vorel setup` does: a written scene
// reads back as the project it was written from, shape contents and text
// documents included, and what a scene cannot say ends the write in one line.
#include <filesystem>
#include <functional>
#include <string>

#include "host/scene.h"
#include "host/host_params.h"
#include "host/setup_command.h"
#include "host/shape_contents.h"
#include "host/text_outlines.h"
#include "tests/host/scene_fixture.h"

namespace {

// Checks the scene writer against the scene reader. Load replaces the fixture's project and
// returns a text account of it, Write turns the project that is loaded at that moment into JSON,
// and ExpectRoundTrip chains the two and compares accounts, then JSON. Host and scene are shared
// by these helpers, so Write and Named work on whatever the last Load left behind. The refusal
// test goes the other way: it loads a scene that can be written, alters one thing in the live
// project and expects SceneJson to fail with a message naming it.
class SceneWriteTest : public SceneTest {
protected:
    // The scene in a fresh project; the project's account, shown state of
    // the controls included, or "" when refused.
    std::string Load(const std::string& json, const std::string& base) {
        // Every load starts from an empty project, so the second load of a round trip cannot match
        // just because something of the first one is still there. Layer pointers taken before this
        // point must not be used after it.
        Unload();
        host.project = vhost::Project{};
        std::string error;
        if (!vhost::LoadScene(host, json, base, &scene, &error)) {
            // The ASSERT macros compile only in functions returning void, so a refusal is recorded
            // here and signalled to the caller by the empty string.
            ADD_FAILURE() << error << "\n" << json;
            return "";
        }
        return vhost::DescribeProject(host.project);
    }
    std::string Write() {
        std::string json, error;
        // A refused write marks the test as failed but does not stop it, and the string is
        // returned either way.
        EXPECT_TRUE(vhost::SceneJson(host, scene, &json, &error)) << error;
        return json;
    }
    // read(write(read(x))) is read(x), and writing it again changes nothing.
    void ExpectRoundTrip(const std::string& json, const std::string& base) {
        const std::string read = Load(json, base);
        // An empty account means Load has already reported the failure. ASSERT returns from this
        // helper only, so a test that loops over rows goes on with its next row.
        ASSERT_FALSE(read.empty());
        const std::string written = Write();
        // The accounts are compared, not the JSON texts, because a value may be written in another
        // form than it was given: "4x (GPU)" goes in and 3 comes out. This load also replaces the
        // project, so the Write below serialises the reread one.
        EXPECT_EQ(Load(written, base), read) << written;
        EXPECT_EQ(Write(), written);
    }
    // Gives the first layer of that name in the loaded scene, or null. Callers dereference the
    // result at once, so the names they ask for must be in the scene, and the pointer is good only
    // until the next Load.
    vhost::Layer* Named(const std::string& name) const {
        for (const vhost::SceneLayer& sl : scene.layers)
            if (sl.layer->name == name) return sl.layer;
        return nullptr;
    }
};

TEST_F(SceneWriteTest, TheBuiltInSceneReadsBackAsItWasRead) {
    std::string base;
    // This call also fills in base, the folder both loads of the round trip need, so it has to
    // come first.
    const std::string json = vhost::DefaultSceneJson(host, &base);
    ExpectRoundTrip(json, base);
}

// A control that resets others stands beside values at the effect's own
// defaults that are not its defaults: each reads back as it was.
TEST_F(SceneWriteTest, ValuesBesideAResettingControlReadBackAsTheyWere) {
    // Each string is the inside of a "params" object, without its braces, and is spliced into a
    // one-layer scene below.
    for (const char* params : {R"("Distortion Mode": "Liquid Glass", "Clarity": 82, "Caustics Intensity": 0)",
                               R"("Roundness": 30, "Thickness": 100)", R"("Clarity": 82, "Quality": 3)",
                               R"("Material Preset": "Crystal", "Caustics Intensity": 40, "Distortion Mode": "Chaos")"}) {
        SCOPED_TRACE(params);
        ExpectRoundTrip(R"({"layers": [{"name": "G", "solid": {"color": [1, 2, 3], "width": 8, "height": 8},
            "effects": [{"match_name": "ADBE Vorel", "params": {)" + std::string(params) + "}}]}]}",
                        host.TempFolder());
    }
}

// Each key `vorel setup` writes stands for the parameter it was written for,
// in both effects: a name for the parameter it names (the shown control where
// an older hidden copy shares it), "#N" for the rest. A project with both
// copies of the shared names set apart writes and reads back as it was.
TEST_F(SceneWriteTest, EveryKeyWrittenReadsBackToItsControl) {
    for (const char* match : {"ADBE Vorel", "ADBE Vorel Adjustment"}) {
        const int effect = host.FindEffect(match);
        // Parameters are registered during PARAMS_SETUP, which a host sends after GLOBAL_SETUP, so
        // the definitions are read only when both have run.
        host.Send(effect, PF_Cmd_GLOBAL_SETUP);
        host.Send(effect, PF_Cmd_PARAMS_SETUP);
        const std::vector<PF_ParamDef>& defs = host.ParamDefs(effect);
        // The count includes entry 0, which leaves 141 keys to check in each effect. Stopping here
        // on a mismatch also keeps the fixed indexes 96 to 98 below within the list.
        ASSERT_EQ(defs.size(), 142u);
        // Parameter 0 is the effect's input layer, not a control, so it has no key to test.
        for (size_t i = 1; i < defs.size(); ++i) {
            const std::string key = vhost::ParamKey(defs, static_cast<PF_ParamIndex>(i));
            std::string why;
            EXPECT_EQ(vhost::ParamByName(defs, key, &why), static_cast<PF_ParamIndex>(i)) << match << " " << key << why;
        }
        // The loop above would also accept a number key for these three, since it only asks that a
        // key leads back to its index. This pins that they are written by their plain names.
        for (size_t shown : {96, 97, 98}) EXPECT_EQ(vhost::ParamKey(defs, static_cast<PF_ParamIndex>(shown)), vhost::ParamName(defs[shown]));
    }
    // Mixes a preset, values laid over it, a choice given by its label and a control given by
    // number, so the writer has to settle all four into single values.
    const std::string json = R"j({"layers": [{"name": "G", "solid": {"color": [1, 2, 3], "width": 8, "height": 8},
        "effects": [{"match_name": "ADBE Vorel", "preset": "Crystal", "params": {"Prism / Rainbow": 70,
                     "Anti-Aliasing": "4x (GPU)", "Refraction Sharpen": 60, "#89": 20}}]}]})j";
    ExpectRoundTrip(json, host.TempFolder());
    // The round trip leaves its second load in place, so this is the text written from the reread
    // project.
    const std::string written = Write();
    // "#82" does not appear in the scene above, yet it must be written out, while the choice given
    // as "4x (GPU)" is written as its number, 3. Sliders get a decimal, so 70 becomes 70.0.
    for (const char* pair : {R"("#82": 35.0)", R"("Prism / Rainbow": 70.0)", R"("Anti-Aliasing": 3)", R"("#89": 20.0)",
                             R"("Refraction Sharpen": 60.0)"})
        EXPECT_NE(written.find(pair), std::string::npos) << pair << "\n" << written;
}

// Every kind of item and every property a scene names, away from its default
// and at its defaults, switched off, nested and repeated; text documents in
// every setting, with a font found beside the scene.
TEST_F(SceneWriteTest, ShapeAndTextLayersReadBackAsTheyWereRead) {
    const std::string base = host.TempFolder();
    // The text row that names "beside.ttf" finds it through base. Without overwrite_existing,
    // copy_file would throw if the folder still held a copy.
    std::filesystem::copy_file(vhost::kDefaultFontFile, base + "/beside.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    // The extra text lands inside the same layer object, straight after the shape value, so it
    // must begin with a comma. Layer B below gives the scene a second, plain layer.
    auto shapeLayer = [](const std::string& contents, const std::string& extra = "") {
        return R"({"layers": [{"name": "S", "shape": )" + contents + extra +
               R"(, "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {"Clarity": 40}}]},
                  {"name": "B", "solid": {"color": [9, 99, 199], "width": 16, "height": 16}}]})";
    };
    auto text = [](const std::string& document, const std::string& extra = "") {
        return R"({"layers": [{"name": "T", "text": )" + document + extra +
               R"(, "effects": [{"match_name": "ADBE Vorel Adjustment"}]}]})";
    };
    // Empty objects such as {"Fill": {}} test that defaults survive, and the odd numbers test the
    // writing of values: 5e-3, -720.5, 127.5, 3.5 points, a zero opacity and a negative scale must
    // all come back equal.
    const std::string rows[] = {
        shapeLayer("[]"),
        shapeLayer(R"([{"Group": {}}])"),
        shapeLayer(R"([{"Group": {"Contents": [
            {"Rectangle Path": {"Size": [30.25, 20], "Position": [-4, 5e-3], "Roundness": 3}},
            {"Ellipse Path": {"Size": [0, 7], "Position": [1, 1]}},
            {"Polystar Path": {"Type": "Polygon", "Points": 7, "Position": [2, 3], "Rotation": -720.5,
                               "Inner Radius": 0, "Outer Radius": 40}},
            {"Polystar Path": {"Points": 3.5}},
            {"Fill": {"Fill Rule": "Even-Odd", "Color": [255, 0, 127.5], "Opacity": 0}},
            {"Stroke": {"Color": [1, 2, 3], "Opacity": 50, "Stroke Width": 2.5, "Line Cap": "Projecting Cap",
                        "Line Join": "Round Join", "Miter Limit": 1}},
            {"Fill": {"Enabled": false}}],
          "Transform": {"Anchor Point": [1, 2], "Position": [3, 4], "Scale": [-50, 250], "Rotation": 45,
                        "Opacity": 40}}}])"),
        // A free path, closed and open, with and without tangents.
        shapeLayer(R"([{"Group": {"Contents": [
            {"Path": {"Path": {"vertices": [[0, 0], [10, 0], [10, 10]]}}},
            {"Path": {"Path": {"vertices": [[0, 0], [10, 0]], "inTangents": [[0, 0], [-3, 1]],
                               "outTangents": [[2, 2], [0, 0]], "closed": false}}},
            {"Path": {}}, {"Stroke": {}}]}}])"),
        // Every path operator, nested groups, and repeaters in and out of them.
        shapeLayer(R"([{"Group": {"Contents": [
            {"Group": {"Contents": [{"Group": {"Contents": [{"Ellipse Path": {}}, {"Fill": {}}]}}],
                       "Transform": {"Position": [5, 5]}}},
            {"Rectangle Path": {}},
            {"Trim Paths": {"Start": 10, "End": 90, "Offset": 30, "Trim Multiple Shapes": "Individually"}},
            {"Offset Paths": {"Amount": -4, "Line Join": "Bevel Join", "Miter Limit": 2}},
            {"Round Corners": {"Radius": 0}},
            {"Pucker & Bloat": {"Amount": 12, "Enabled": false}},
            {"Zig Zag": {"Size": 3, "Ridges per segment": 2}},
            {"Twist": {"Angle": 30}},
            {"Merge Paths": {"Mode": "Exclude Intersections"}},
            {"Repeater": {"Copies": 2, "Offset": -1}},
            {"Fill": {}}]}},
          {"Repeater": {"Copies": 0, "Transform": {"Anchor Point": [1, 1], "Position": [0, 20], "Scale": [90, 90],
                                                    "Rotation": 10, "Start Opacity": 0, "End Opacity": 55}}},
          {"Repeater": {"Enabled": false}}])",
              R"(, "visible": false, "anchor": [3, 4], "position": [10, 20], "scale": [50, 75], "rotation": 12,
                 "expressions": {"position": "[thisComp.width/2, thisComp.height/2]"})"),
        text(R"({"Text": ""})"),
        text(R"({"Text": "GLASS", "Font Size": 40, "Justification": "Center"})", R"(, "position": [30, 40])"),
        text(R"({"Text": "Zwei\nZeilen \u00e9\u00df", "Font": "beside.ttf", "Font Size": 12.5, "Fill": false,
                 "Stroke Width": 1.5, "Tracking": -20, "Leading": 30, "Justification": "Right"})",
             R"(, "scale": [200, 50], "rotation": 30, "opacity": 37.5)"),
    };
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        ExpectRoundTrip(row, base);
    }
}

// What a project holds that a scene cannot say ends the write with one line
// saying where; nothing is dropped in silence.
TEST_F(SceneWriteTest, WhatASceneCannotSayIsAnErrorNeverALoss) {
    // Everything in this scene can be written, so each row below adds the one thing that cannot.
    // Layer S holds one group with a rectangle and a fill, layer T a single letter of text.
    const std::string json = R"({"layers": [
        {"name": "S", "shape": [{"Group": {"Contents": [{"Rectangle Path": {}}, {"Fill": {}}]}}],
         "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
        {"name": "T", "text": {"Text": "A"}, "effects": [{"match_name": "ADBE Vorel Adjustment"}]}]})";
    using vhost::Property;
    // A function and not a stored pointer, because each row loads a new project and the group has
    // to be looked up again in it.
    auto group = [this] { return vhost::ShapeContents(Named("S"))->children[0].get(); };
    // Counts the items within the group's contents: item(0) is the rectangle and item(1) the fill.
    auto item = [&](size_t i) { return vhost::ItemsOf(group())->children[i].get(); };
    // The change runs only after the row's scene is loaded. The expected text is a fragment of the
    // message, long where the path to the property matters and short where the reason is enough.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* expect;
    } rows[] = {
        {"a keyed size", [&] { item(0)->Child("ADBE Vector Rect Size")->track.AddKey(1, 5, 5); },
         "layer \"S\" shape \"Group\" \"Contents\" \"Rectangle Path\" \"ADBE Vector Rect Size\": keyframed"},
        {"an expression", [&] {
             vhost::Track& t = item(1)->Child("ADBE Vector Fill Opacity")->track;
             t.expression = "50";
             // Both the text and the switch are set here. The later row that gives a scale only
             // the text expects a different message, "switched off".
             t.expressionOn = true;
         },
         "\"ADBE Vector Fill Opacity\": carries an expression"},
        {"an item of no kind a scene names", [&] { vhost::AddOperator(group(), "ADBE Vector Filter - Wiggler"); },
         "holds \"ADBE Vector Filter - Wiggler\", an item a scene cannot write"},
        {"an opacity out of range", [&] { item(1)->Child("ADBE Vector Fill Opacity")->track.SetConstant(150); },
         "\"Fill\" \"Opacity\": holds a value a scene cannot write (150.0)"},
        {"a choice between two", [&] { item(1)->Child("ADBE Vector Fill Rule")->track.SetConstant(1.5); },
         "\"Fill Rule\": holds a value a scene cannot write"},
        {"an item outside any group", [&] { vhost::AddFill(vhost::ShapeContents(Named("S"))); },
         "\"Fill\" stands outside a group"},
        {"a transform switched off", [&] { vhost::GroupTransform(group())->eyeball = false; },
         "\"ADBE Vector Transform Group\": switched off"},
        {"a property missing", [&] { item(0)->children.pop_back(); }, "has no \"ADBE Vector Rect Roundness\""},
        {"a property the host does not make",
         [&] { vhost::GroupTransform(group())->AddScalar("ADBE Vector Skew", 3); }, "holds \"ADBE Vector Skew\""},
        {"more outline than a scene may ask", [&] {
             // Stars, rounded corners and pucker and bloat are each written without complaint in
             // the round trips above, so what is refused here is the amount of outline they make
             // together, not the kind of item.
             vhost::AddStar(group(), 1, 100, 0, 0, 0, 10, 20);
             vhost::AddRoundCorners(group(), 1);
             vhost::AddPuckerBloat(group(), 1);
         },
         "outline points"},
        {"a layer's opacity", [&] { Named("T")->transform.opacity.SetConstant(150); },
         "layer \"T\": its opacity is out of a scene's range"},
        {"a keyed position", [&] { Named("T")->transform.position.AddKey(1, 2, 3); }, "its position is keyframed"},
        {"an expression switched off", [&] { Named("S")->transform.scale.expression = "[50, 50]"; },
         "switched off"},
        {"a parent", [&] { Named("S")->parent = Named("T"); }, "layer \"S\": its parent"},
        {"a later in point", [&] { Named("S")->inPoint = 0.5; }, "its times"},
        {"another switch", [&] { Named("S")->flags |= AEGP_LayerFlag_LOCKED; }, "its switches"},
        {"a shape layer that is no glass", [&] { Named("S")->flags &= ~AEGP_LayerFlag_ADJUSTMENT_LAYER; },
         "a scene's shape layer is its own glass, and this one is no adjustment layer"},
        {"outlines without a document", [&] { Named("T")->text.document = vhost::TextStyle{}; },
         "layer \"T\" text: its outlines come from no text document"},
        {"a fill the document does not have", [&] { Named("T")->text.applyFill = false; },
         "its fill and stroke are not those of its text document"},
        {"another maker's effect", [&] { host.project.AddEffect(Named("T"))->matchName = "ADBE Gaussian Blur 2"; },
         "carries the effect \"ADBE Gaussian Blur 2\""},
        {"a keyed parameter", [&] { Named("T")->effects[0]->paramTracks[5].AddKey(1, 2); },
         "has keyframed values or expressions"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Loading afresh for every row keeps one row's change from causing the next row's error.
        ASSERT_FALSE(Load(json, ".").empty());
        std::string written = "untouched", error;
        // The unaltered scene must be writable first. Otherwise a row could pass on a refusal that
        // has nothing to do with its change.
        ASSERT_TRUE(vhost::SceneJson(host, scene, &written, &error)) << error;
        row.change();
        // The successful write above has replaced the marker, so it is set again before the write
        // that must fail.
        written = "untouched";
        EXPECT_FALSE(vhost::SceneJson(host, scene, &written, &error));
        EXPECT_NE(error.find(row.expect), std::string::npos) << error;
        // The message is meant to be a single line, so even a trailing line break fails the row.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // A refused write must leave the caller's string as it was, so that no partly written
        // scene can be taken for a whole one.
        EXPECT_EQ(written, "untouched");
    }
}

}  // namespace
