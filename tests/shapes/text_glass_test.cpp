// The text layer's one-layer glass and the probe that learns its format,
// through the simulated host: coverage of glyphs of known area, the format
// reaching the glass only after the probe answered, the queue of 16 layers,
// the probe's gates and answers (malformed ones too), host failures and
// hostile values, and every host handle given back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/host_text_layers.h"
#include "platform/suite_handler.h"
#include "setup/request_queues.h"
#include "shapes/text_format_probe.h"
#include "shapes/text_glass.h"
#include "shell/diagnostics.h"
#include "shell/process_flags.h"
#include "shell/srw_guard.h"

namespace {

using vhost::PathShape;

constexpr double kPi = 3.14159265358979323846;

// The 16-gon the stroker puts at joins and round ends, of circumradius r.
double DiscArea(double r) { return 8 * r * r * std::sin(kPi / 8); }

// A straight-sided glyph through the corners in order (tangents at the vertices).
PathShape Polygon(std::vector<std::pair<double, double>> corners, bool open = false) {
    PathShape s;
    for (const auto& [x, y] : corners) s.vertices.push_back({x, y, 0, 0, 0, 0});
    s.open = open;
    return s;
}
PathShape Square(double x0, double y0, double x1, double y1) {
    return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}
PathShape SquareReversed(double x0, double y0, double x1, double y1) {
    return Polygon({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

// The summed coverage of a float glass world, and the box of covered pixels.
struct Coverage {
    double area = 0;
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
};
Coverage Measure(const PF_EffectWorld& w) {
    Coverage c;
    for (int y = 0; y < w.height; ++y) {
        const auto* row = reinterpret_cast<const float*>(static_cast<const uint8_t*>(w.data) + y * w.rowbytes);
        for (int x = 0; x < w.width; ++x) {
            const float v = row[4 * x];
            if (!(v > 0)) continue;
            c.area += v;
            c.x0 = std::min(c.x0, x);
            c.y0 = std::min(c.y0, y);
            c.x1 = std::max(c.x1, x + 1);
            c.y1 = std::max(c.y1, y + 1);
        }
    }
    return c;
}

void ResetTextFormats() {
    SrwExclusiveGuard guard(&g_textFormats.lock);
    g_textFormats.count.store(0);
    for (TextFormatEntry& e : g_textFormats.entries) e = TextFormatEntry{};
    g_textFormats.lastProbeRunMs = 0;
}

TextFormatEntry EntryAt(int i) {
    SrwExclusiveGuard guard(&g_textFormats.lock);
    return g_textFormats.entries[i];
}

// A text layer carrying the effect in a composition, a 300 x 200 float
// template at the grid's origin, the probe's host set, the trace on.
class TextGlassTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(host.TempFolder() + "/Vorel_SingleLayer.txt") << "1";
        ResetTextFormats();
        comp = host.project.AddComp("Comp");
        layer = AddTextLayer();
        in = host.MakeInData(host.AddInstance(-1, layer));
        templ.width = 300;
        templ.height = 200;
        templ.rowbytes = 300 * 16;
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        g_glassRequests.basicSuite = host.BasicSuite();
    }
    void TearDown() override {
        EXPECT_EQ(host.OpenObjects(), 0);
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        g_glassRequests.basicSuite = nullptr;
    }

    // A text layer whose one glyph is the square (20, 20)-(120, 120), with
    // no fill and a stroke of 4 in its text document.
    vhost::Layer* AddTextLayer() {
        vhost::Layer* l = host.project.AddLayer(comp, "Text", AEGP_LayerFlag_ADJUSTMENT_LAYER, nullptr,
                                                AEGP_ObjectType_TEXT);
        l->text.outlines = {Square(20, 20, 120, 120)};
        l->text.applyFill = false;
        l->text.applyStroke = true;
        l->text.strokeWidth = 4;
        return l;
    }
    int Build(const PF_InData& data) {
        out = PF_EffectWorld{};
        return BuildTextGlass(&data, &templ, 3, &out);
    }
    int Build() { return Build(in); }
    double Area() { return Build() == 1 ? Measure(out).area : -1; }
    // One probe run now, past the 300 ms gate.
    void Probe() {
        g_textFormats.lastProbeRunMs = NowMs() - 1e6;
        ProbeTextFormat();
    }
    // Answers count as old enough to be asked again (or, ahead of the
    // clock, as just given).
    void AgeAnswers(double ms_ago = 1e6) {
        SrwExclusiveGuard guard(&g_textFormats.lock);
        for (TextFormatEntry& e : g_textFormats.entries) e.lastProbeMs = NowMs() - ms_ago;
    }
    // A render, then a probe run that may ask again: the glass then has the layer's format.
    void Learn() {
        Build();
        AgeAnswers();
        Probe();
    }
    std::string Trace() {
        std::ifstream f(host.TempFolder() + "/Vorel_SL_Trace.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool Traced(const std::string& line) { return Trace().find(line + "\n") != std::string::npos; }
    size_t Count(const std::string& text) {
        const std::string t = Trace();
        size_t n = 0;
        for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++n;
        return n;
    }
    std::string Script(const vhost::Layer* l, int layer_number) {
        return vhost::TextDocumentQuestion(l->comp->itemId, layer_number);
    }

    vhost::Host host;
    vhost::Comp* comp = nullptr;
    vhost::Layer* layer = nullptr;
    PF_InData in{};
    PF_EffectWorld templ{};
    PF_EffectWorld out{};
};

// ---- Geometry -------------------------------------------------------------------------------

// Glyphs whose area is known: the non-zero rule makes a reversed inner
// contour a hole; a curve's tangent fields are control points, so the "D"
// below covers the polygon of its 12-step flattening.
TEST_F(TextGlassTest, GlyphCoverageEqualsItsArea) {
    // The "D": from (50, 50) bulging right to (50, 150), controls (150, 50) and
    // (150, 150), then straight back. Relative tangents in the host's record.
    PathShape d;
    d.vertices = {{50, 50, 0, 0, 100, 0}, {50, 150, 100, 0, 0, 0}};
    std::vector<double> xs = {50}, ys = {50};
    for (int i = 1; i <= 12; ++i) {
        const double t = i / 12.0, u = 1 - t;
        xs.push_back(u * u * u * 50 + 3 * u * u * t * 150 + 3 * u * t * t * 150 + t * t * t * 50);
        ys.push_back(u * u * u * 50 + 3 * u * u * t * 50 + 3 * u * t * t * 150 + t * t * t * 150);
    }
    double dArea = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        const size_t j = (i + 1) % xs.size();
        dArea += xs[i] * ys[j] - xs[j] * ys[i];
    }
    dArea = std::fabs(dArea) / 2;
    ASSERT_NEAR(dArea, 6000, 100);  // near the curve's exact area, 6000

    const struct {
        const char* name;
        std::vector<PathShape> glyphs;
        double area;
    } cases[] = {
        {"a square", {Square(20, 20, 120, 120)}, 10000},
        {"a ring: outer square, inner one reversed", {Square(20, 20, 120, 120), SquareReversed(45, 45, 95, 95)}, 7500},
        {"two glyphs", {Square(20, 20, 120, 120), Square(150, 20, 160, 30)}, 10100},
        {"a curved glyph", {d}, dArea},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->text.outlines = c.glyphs;
        EXPECT_NEAR(Area(), c.area, 0.05);
    }
}

// The outlines are composition coordinates: the layer's own transform does
// not move them, the downsample scales them and the template origin shifts them.
TEST_F(TextGlassTest, OutlinesAreMappedByDownsampleAndTemplateOriginOnly) {
    layer->transform.position.SetConstant(500, 400);
    layer->transform.scale.SetConstant(300, 300);
    in.downsample_x = {1, 2};
    in.downsample_y = {1, 3};  // not read
    templ.origin_x = -20;
    templ.origin_y = 10;
    ASSERT_EQ(Build(), 1);
    const Coverage c = Measure(out);
    EXPECT_EQ(c.x0 + out.origin_x, 10);
    EXPECT_EQ(c.x1 + out.origin_x, 60);
    EXPECT_EQ(c.y0 + out.origin_y, 10);
    EXPECT_EQ(c.y1 + out.origin_y, 60);
    EXPECT_NEAR(c.area, 2500, 0.05);
    EXPECT_TRUE(Traced("ST: raw v0=(20.0,20.0) tin=(20.0,20.0) tout=(20.0,20.0) | v1=(120.0,20.0) "
                       "tin=(120.0,20.0) tout=(120.0,20.0) nseg=4 tmpl=300x200 org=-20,10"))
        << Trace();
}

// ---- Format ---------------------------------------------------------------------------------

// The square glyph with the probe's answers: a stroke is as wide as the
// answer in outline units (half as many pixels at half resolution), with
// round joins (a quarter 16-gon outside each corner) and round ends.
TEST_F(TextGlassTest, TheGlassTakesTheFormatTheProbeAnswered) {
    // Before any answer the text is filled and unstroked, whatever its document says.
    EXPECT_NEAR(Area(), 10000, 0.05);
    EXPECT_TRUE(Traced("ST: outlines=1 contours=1 open=0 fill=1 strokeW=0.0")) << Trace();
    EXPECT_EQ(EntryAt(0).pending, 1);

    const double ring = 104.0 * 104 - 4 * 4 + DiscArea(2) - 96.0 * 96;  // stroke 4 about the square
    const PathShape line = Polygon({{20, 50}, {120, 50}}, true);
    const struct {
        const char* name;
        std::vector<PathShape> glyphs;
        bool fill, stroke;
        double width;
        A_long dsDen;
        double area;  // -1: no glass
    } cases[] = {
        {"stroke 4 without fill", {Square(20, 20, 120, 120)}, false, true, 4, 1, ring},
        {"the same at half resolution", {Square(20, 20, 120, 120)}, false, true, 4, 2, ring / 4},
        {"fill and stroke", {Square(20, 20, 120, 120)}, true, true, 4, 1, 104.0 * 104 - 4 * 4 + DiscArea(2)},
        {"a stroke not applied", {Square(20, 20, 120, 120)}, true, false, 4, 1, 10000},
        {"a stroke of 0.01 is none, and no fill: nothing", {Square(20, 20, 120, 120)}, false, true, 0.01, 1, -1},
        {"an open outline has round ends", {line}, false, true, 4, 1, 100 * 4 + DiscArea(2)},
        {"an open outline's fill covers nothing", {line}, true, false, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->text.outlines = c.glyphs;
        layer->text.applyFill = c.fill;
        layer->text.applyStroke = c.stroke;
        layer->text.strokeWidth = c.width;
        in.downsample_x = {1, static_cast<A_u_long>(c.dsDen)};
        Learn();
        EXPECT_EQ(EntryAt(0).known, 1);
        EXPECT_EQ(EntryAt(0).pending, 0);
        // Four sub-scanlines a row sample the discs' slanted sides: a disc's
        // worth of them is off by less than 0.1 (a butt end would be 6 off).
        EXPECT_NEAR(Area(), c.area, 0.1);
    }
    EXPECT_TRUE(Traced("ST: nothing drawn (fill=0 strokeW=0.0)")) << Trace();
    EXPECT_TRUE(Traced("ST: outlines=1 contours=1 open=1 fill=0 strokeW=4.0")) << Trace();
}

// A text glass of a project opened anew: no request has set up the idle
// hook, yet the build asks for its format, so the build sets the hook up and
// the next tick answers it.
TEST_F(TextGlassTest, TheBuildSetsUpTheIdleHookThatAnswersItsFormat) {
    {
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        g_glassRequests.hookRegistered = 0;
    }
    EXPECT_NEAR(Area(), 10000, 0.05);
    EXPECT_EQ(host.IdleHookCount(), 1u);
    g_renderSinceIdle.store(0);
    g_textFormats.lastProbeRunMs = NowMs() - 1e6;
    host.Tick(1);
    EXPECT_EQ(EntryAt(0).known, 1);
    EXPECT_NEAR(Area(), 104.0 * 104 - 4 * 4 + DiscArea(2) - 96.0 * 96, 0.1);  // the stroke alone
    SrwExclusiveGuard guard(&g_glassRequests.lock);
    g_glassRequests.hookRegistered = 0;  // the hook went with this test's host
}

// 16 layers have entries; a 17th takes over the last, and the two then
// reset it to the defaults for each other.
TEST_F(TextGlassTest, TheSeventeenthLayerTakesOverTheLastEntry) {
    std::vector<PF_InData> layers = {in};
    std::vector<vhost::Layer*> hosts = {layer};
    for (int i = 1; i < 17; ++i) {
        hosts.push_back(AddTextLayer());
        layers.push_back(host.MakeInData(host.AddInstance(-1, hosts.back())));
    }
    for (int i = 0; i < 16; ++i) Build(layers[i]);
    EXPECT_EQ(g_textFormats.count.load(), 16);
    Probe();
    EXPECT_EQ(host.project.scripting.scripts.size(), 16u);
    EXPECT_EQ(EntryAt(15).layerId, hosts[15]->id);
    EXPECT_EQ(EntryAt(15).known, 1);

    Build(layers[16]);
    EXPECT_EQ(g_textFormats.count.load(), 16);
    EXPECT_EQ(EntryAt(15).layerId, hosts[16]->id);
    EXPECT_EQ(EntryAt(15).known, 0);
    Probe();  // layer 17 answers: no fill, stroke 4
    ASSERT_EQ(Build(layers[16]), 1);
    EXPECT_LT(Measure(out).area, 2000);
    // Layer 16 answered before, yet renders with the defaults again, and so
    // does layer 17 after it.
    ASSERT_EQ(Build(layers[15]), 1);
    EXPECT_NEAR(Measure(out).area, 10000, 0.05);
    ASSERT_EQ(Build(layers[16]), 1);
    EXPECT_NEAR(Measure(out).area, 10000, 0.05);
    EXPECT_EQ(EntryAt(14).layerId, hosts[14]->id);  // the others keep theirs
    EXPECT_EQ(EntryAt(14).known, 1);
}

// ---- The probe --------------------------------------------------------------------------------

TEST_F(TextGlassTest, AnAnswerEqualToTheStoredFormatIsNotTraced) {
    const std::string line = "TFMT: item=" + std::to_string(comp->itemId) + " layer=" + std::to_string(layer->id);
    Learn();
    EXPECT_TRUE(Traced(line + " fill=0 strokeW=4.0")) << Trace();
    layer->text.strokeWidth = 4.008;  // within 0.01
    Learn();
    EXPECT_EQ(Count("TFMT: "), 1u);
    layer->text.strokeWidth = 6;
    Learn();
    EXPECT_EQ(Count("TFMT: "), 2u);
    EXPECT_TRUE(Traced(line + " fill=0 strokeW=6.0")) << Trace();
    layer->text.applyFill = true;
    Learn();
    EXPECT_EQ(Count("TFMT: "), 3u);
}

// The gates: a run within 300 ms of the last does nothing; a layer that
// answered within 2 s is not asked, nor is one no render asked about.
TEST_F(TextGlassTest, TheProbeAsksOnlyForWantedLayersAndKeepsItsPace) {
    const auto& scripts = host.project.scripting.scripts;
    Build();
    g_textFormats.lastProbeRunMs = NowMs() + 1e6;  // as if a run had just started
    ProbeTextFormat();
    EXPECT_EQ(scripts.size(), 0u);
    Probe();
    EXPECT_EQ(scripts.size(), 1u);
    Probe();  // answered, and no render asked since
    EXPECT_EQ(scripts.size(), 1u);
    Build();  // wanted again, but the answer is fresh
    AgeAnswers(-1e6);
    Probe();
    EXPECT_EQ(scripts.size(), 1u);
    AgeAnswers();
    Probe();
    EXPECT_EQ(scripts.size(), 2u);
}

// The layer is named in the script by its index + 1, looked up by its id
// on every run, and the script is the fixed text with the two integers
// only: no name from the project enters it.
TEST_F(TextGlassTest, TheScriptNamesTheLayerByItsCurrentIndex) {
    comp->name = "');app.quit();('";
    layer->name = "\"+$.evalFile('x')+\"";
    vhost::Layer* above = AddTextLayer();
    above->text.applyFill = true;
    above->text.applyStroke = false;
    std::swap(comp->layers[0], comp->layers[1]);  // the glass layer is second now
    Learn();
    ASSERT_EQ(host.project.scripting.scripts.size(), 1u);
    EXPECT_EQ(host.project.scripting.scripts[0], Script(layer, 2));
    EXPECT_EQ(EntryAt(0).fill, 0);

    // Moved to the top: asked as layer 1, and it answers its own format.
    std::swap(comp->layers[0], comp->layers[1]);
    layer->text.strokeWidth = 6;
    Learn();
    EXPECT_EQ(host.project.scripting.scripts.back(), Script(layer, 1));
    EXPECT_EQ(EntryAt(0).strokeWidth, 6);
}

// Answers as "%d,%lf" reads them, but bounded by the handle, locale-proof,
// and without the undefined overflow of "%d".
TEST(TextFormatAnswer, ReadsTwoNumbersAndRefusesEverythingElse) {
    const struct {
        std::string bytes;
        bool read;
        int32_t fill;
        double width;
    } cases[] = {
        {std::string("1,0\0", 4), true, 1, 0},
        {std::string("0,4.5\0", 6), true, 0, 4.5},
        {"0,4", true, 0, 4},                       // no terminator: the handle's size ends it
        {std::string(" +1, +2.5e1\0", 12), true, 1, 25},
        {std::string("1,4xyz\0", 7), true, 1, 4},   // what follows the numbers is ignored
        {std::string("1,4\0,9", 6), true, 1, 4},    // the terminator ends the answer
        {std::string("-3,-2\0", 6), true, -3, -2},  // read; a negative width draws nothing
        {std::string("x\0", 2), false, 0, 0},
        {"", false, 0, 0},
        {std::string("1\0", 2), false, 0, 0},
        {std::string("1 ,4\0", 5), false, 0, 0},
        {std::string("1,\0", 3), false, 0, 0},
        {std::string("+-1,4\0", 6), false, 0, 0},
        {std::string("99999999999,4\0", 14), false, 0, 0},
        {std::string("1,nan\0", 6), false, 0, 0},
        {std::string("1,inf\0", 6), false, 0, 0},
        {std::string("1,1e999\0", 8), false, 0, 0},
        {std::string("1,") + std::string(300, '4'), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        int32_t fill = 7;
        double width = 7;
        EXPECT_EQ(ParseTextFormatAnswer(c.bytes.data(), c.bytes.size(), &fill, &width), c.read);
        if (c.read) {
            EXPECT_EQ(fill, c.fill);
            EXPECT_EQ(width, c.width);
        }
    }
}

// Whatever the host does, the entry stays pending with its old format, the
// run ends or moves on, and every handle the host gave is freed.
TEST_F(TextGlassTest, AProbeWithoutAnAnswerLeavesTheEntryPending) {
    auto& engine = host.project.scripting;
    const struct {
        const char* name;
        const char* failing;
        std::string answer;  // the engine's exact bytes when not empty
        bool scriptRun;
    } cases[] = {
        {"the script fails: x", nullptr, std::string("x\0", 2), true},
        {"an answer that does not parse", nullptr, std::string("fill=1\0", 7), true},
        {"a width that is not a number", nullptr, std::string("1,nan\0", 6), true},
        {"an endless answer", nullptr, std::string(4096, '7'), true},
        {"the script call fails", "AEGP_ExecuteScript", "", false},
        {"the answer cannot be locked", "AEGP_LockMemHandle", "", true},
        {"its size is unknown", "AEGP_GetMemHandleSize", "", true},
        {"no scripting", "AEGP_IsScriptingAvailable", "", false},
        {"no project", "AEGP_GetProjectByIndex", "", false},
        {"the item walk fails", "AEGP_GetNextProjItem", "", false},
        {"the layer is not found", "AEGP_GetLayerFromLayerID", "", false},
        {"the layer has no index", "AEGP_GetLayerIndex", "", false},
    };
    host.project.AddComp("First");  // the walk has a step to take before the glass's comp
    std::swap(host.project.items[0], host.project.items[1]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        const size_t before = engine.scripts.size();
        engine.overrideAnswer = !c.answer.empty();
        engine.answer = c.answer;
        if (c.failing != nullptr) host.FailCall(c.failing);
        Probe();
        host.ClearFailures();
        EXPECT_EQ(engine.scripts.size(), before + (c.scriptRun ? 1 : 0));
        EXPECT_EQ(EntryAt(0).pending, 1);
        EXPECT_EQ(EntryAt(0).known, 0);
        EXPECT_EQ(host.OpenObjects(), 0);
    }
    // Scripting switched off in the host: nothing is asked.
    engine.overrideAnswer = false;
    engine.available = false;
    Probe();
    EXPECT_EQ(EntryAt(0).known, 0);
    // The next run asks again and takes the answer.
    engine.available = true;
    Probe();
    EXPECT_EQ(EntryAt(0).known, 1);
    EXPECT_EQ(EntryAt(0).pending, 0);
    EXPECT_EQ(EntryAt(0).fill, 0);
    EXPECT_EQ(EntryAt(0).strokeWidth, 4);
}

// A host whose item list never ends holds the probe for a bounded walk only.
TEST_F(TextGlassTest, AnEndlessItemWalkEnds) {
    host.project.AddComp("Other");
    host.project.itemsCycle = true;
    Build();
    {
        SrwExclusiveGuard guard(&g_textFormats.lock);
        g_textFormats.entries[0].compItemId = 999;  // no such item
    }
    Probe();
    EXPECT_TRUE(host.project.scripting.scripts.empty());
    EXPECT_EQ(EntryAt(0).pending, 1);
}

// A missing suite ends the run (and, through the idle hook, the tick) with
// no host memory left unfreed; the idle hook runs the probe on its tick.
TEST_F(TextGlassTest, TheIdleHookRunsTheProbeAndAMissingSuiteEndsIt) {
    Build();
    host.Withhold(kAEGPMemorySuite, 1);
    g_textFormats.lastProbeRunMs = NowMs() - 1e6;
    EXPECT_THROW(ProbeTextFormat(), MissingSuiteError);
    EXPECT_TRUE(host.project.scripting.scripts.empty());
    g_textFormats.lastProbeRunMs = NowMs() - 1e6;
    g_renderSinceIdle.store(0);
    EXPECT_EQ(LayerSetupIdleHook(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host.SuitesHeld(), 0);
    host.RestoreSuites();

    g_textFormats.lastProbeRunMs = NowMs() - 1e6;
    EXPECT_EQ(LayerSetupIdleHook(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host.project.scripting.scripts.size(), 1u);
    EXPECT_EQ(EntryAt(0).known, 1);
}

// Render threads build while the idle thread probes: every layer gets its
// entry, and once the threads are done one run answers them all.
TEST_F(TextGlassTest, RendersAndTheProbeRunSideBySide) {
    std::vector<PF_InData> layers = {in};
    for (int i = 1; i < 4; ++i) layers.push_back(host.MakeInData(host.AddInstance(-1, AddTextLayer())));
    std::vector<std::thread> renders;
    for (const PF_InData& data : layers) {
        renders.emplace_back([this, data] {
            PF_EffectWorld world{};
            for (int k = 0; k < 10; ++k) EXPECT_EQ(BuildTextGlass(&data, &templ, 0, &world), 1);
        });
    }
    for (int k = 0; k < 10; ++k) {
        AgeAnswers();
        Probe();
    }
    for (std::thread& t : renders) t.join();
    EXPECT_EQ(g_textFormats.count.load(), 4);
    AgeAnswers();
    Probe();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(EntryAt(i).known, 1);
}

// ---- The builder's failures -----------------------------------------------------------------------

TEST_F(TextGlassTest, OutlinesThatGiveNoPolygonEndInTheNoOutlinesLine) {
    PathShape nan = Square(20, 20, 120, 120);
    nan.vertices[2].x = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<PathShape> glyphs;
        const char* failing;
        int successes;  // before `failing` fails; -1 fails at once
        std::string line;
    } cases[] = {
        {"no outlines", {}, nullptr, 0, "ST: no outlines (n=0)"},
        {"an open single vertex has no segment", {Polygon({{5, 5}}, true)}, nullptr, 0, "ST: no outlines (n=1)"},
        {"the outline cannot be had", {Square(0, 0, 9, 9)}, "AEGP_GetIndexedTextOutline", -1, "ST: no outlines (n=1)"},
        {"its segments cannot be counted", {Square(0, 0, 9, 9)}, "PF_PathNumSegments", -1, "ST: no outlines (n=1)"},
        {"vertex 0 cannot be read", {Square(0, 0, 9, 9)}, "PF_PathVertexInfo", -1, "ST: no outlines (n=1)"},
        {"only vertex 0 can be read: one point", {Square(0, 0, 9, 9)}, "PF_PathVertexInfo", 1, "ST: no outlines (n=1)"},
        {"a vertex that is not a number", {nan}, nullptr, 0, "ST: no outlines (n=1)"},
        {"the outlines cannot be had", {Square(0, 0, 9, 9)}, "AEGP_GetNewTextOutlines", -1,
         "ST: GetNewTextOutlines err=" + std::to_string(A_Err_GENERIC)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->text.outlines = c.glyphs;
        if (c.failing != nullptr) {
            if (c.successes < 0)
                host.FailCall(c.failing);
            else
                host.FailCallAfter(c.failing, c.successes);
        }
        out.width = 77;
        EXPECT_EQ(BuildTextGlass(&in, &templ, 3, &out), 0);
        EXPECT_EQ(out.width, 77);  // untouched
        host.ClearFailures();
        EXPECT_TRUE(Traced(c.line)) << Trace();
        EXPECT_EQ(host.OpenObjects(), 0);
    }
    // Beside a good glyph the bad ones are left out: neither filled nor stroked.
    layer->text.outlines = {Square(20, 20, 120, 120), nan};
    EXPECT_NEAR(Area(), 10000, 0.05);
    EXPECT_TRUE(Traced("ST: outlines=2 contours=1 open=0 fill=1 strokeW=0.0")) << Trace();
}

TEST_F(TextGlassTest, OnlyATextLayerBuildsAndFailingQueriesGiveZeroSilently) {
    for (AEGP_ObjectType type : {AEGP_ObjectType_AV, AEGP_ObjectType_VECTOR}) {
        layer->objectType = type;
        EXPECT_EQ(Build(), 0);
    }
    layer->objectType = AEGP_ObjectType_TEXT;
    for (const char* failing : {"AEGP_GetEffectLayer", "AEGP_GetLayerObjectType"}) {
        host.FailCall(failing);
        EXPECT_EQ(Build(), 0);
        host.ClearFailures();
    }
    EXPECT_EQ(Trace().find("ST: "), std::string::npos) << Trace();
    EXPECT_EQ(g_textFormats.count.load(), 0);
    PF_EffectWorld empty = templ;
    empty.width = 0;
    EXPECT_EQ(BuildTextGlass(&in, &empty, 3, &out), 0);
    EXPECT_EQ(BuildTextGlass(nullptr, &templ, 3, &out), 0);
    EXPECT_EQ(BuildTextGlass(&in, nullptr, 3, &out), 0);

    // Without the ids the layer renders with the defaults and has no entry;
    // without a layer time the outlines are asked at the comp time.
    host.FailCall("AEGP_GetLayerID");
    host.FailCall("AEGP_ConvertCompToLayerTime");
    EXPECT_NEAR(Area(), 10000, 0.05);
    EXPECT_EQ(g_textFormats.count.load(), 0);
}

TEST_F(TextGlassTest, AMissingSuiteEndsTheBuildWithNothingLeftOpen) {
    for (const auto& [suite, version] : {std::pair<const char*, int32_t>{kPFPathDataSuite, 1},
                                         {kAEGPTextLayerSuite, 1},
                                         {kAEGPLayerSuite, 15},
                                         {kAEGPPFInterfaceSuite, 1}}) {
        SCOPED_TRACE(suite);
        host.Withhold(suite, version);
        EXPECT_THROW(Build(), MissingSuiteError);
        host.RestoreSuites();
        EXPECT_EQ(host.OpenObjects(), 0);
        EXPECT_EQ(host.SuitesHeld(), 0);
    }
}

// ---- Hostile values -------------------------------------------------------------------------------

// Coordinates and widths no text has, counts no host should claim: each
// build ends, in bounded time and memory, with a bounded world or with 0.
TEST_F(TextGlassTest, HostileOutlinesEndInABoundedWorldOrZero) {
    const double big = 1e300;
    const struct {
        const char* name;
        std::vector<PathShape> glyphs;
        A_long claimedOutlines, claimedSegments;
        bool wrap;
        double strokeWidth;  // answered by the probe
    } cases[] = {
        // A strip, so that the world grows on two sides only.
        {"huge coordinates", {Square(-big, 20, big, 21)}, -1, -1, false, 0},
        {"huge coordinates, stroked", {Square(-big, 20, big, 21)}, -1, -1, false, 3},
        {"infinite coordinates", {Square(-big * 1e10, 20, 0, 21)}, -1, -1, false, 3},
        {"outlines claimed beyond those there are", {Square(20, 20, 120, 120)}, 2147483647, -1, false, 0},
        {"segments claimed beyond the vertices", {Square(20, 20, 120, 120)}, -1, 2147483647, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->text.outlines = c.glyphs;
        layer->text.claimedOutlines = c.claimedOutlines;
        layer->text.claimedSegments = c.claimedSegments;
        layer->text.wrapVertices = c.wrap;
        layer->text.applyFill = true;
        layer->text.applyStroke = c.strokeWidth > 0;
        layer->text.strokeWidth = c.strokeWidth;
        Learn();
        if (Build() == 1) {
            EXPECT_LE(out.width, templ.width + 2 * 4096);
            EXPECT_LE(out.height, templ.height + 2 * 4096);
            const Coverage cov = Measure(out);
            EXPECT_TRUE(std::isfinite(cov.area));
        }
        EXPECT_EQ(host.OpenObjects(), 0);
    }
}

// A host that answers every vertex of every segment it claims: each outline
// stops at the segment bound and the outlines stop at the point bound. The
// tiny glyph, wound round 65536 times, still covers its own area once.
TEST_F(TextGlassTest, EndlessOutlinesStopAtTheReadingBounds) {
    layer->text.outlines = {Square(10, 10, 12, 12), Square(10, 10, 12, 12), Square(10, 10, 12, 12)};
    layer->text.claimedSegments = 2147483647;
    layer->text.wrapVertices = true;
    EXPECT_NEAR(Area(), 4, 0.05);
    EXPECT_TRUE(Traced("ST: outlines=3 contours=2 open=0 fill=1 strokeW=0.0")) << Trace();
    EXPECT_TRUE(Traced("ST: outline points past 1048576, outlines from 2 of 3 left out")) << Trace();
}

}  // namespace
