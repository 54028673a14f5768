/*
 * Turns a scene's "text" object into a layer's text content and back, and carries the outlines
 * into the composition. ReadTextLayer lays the glyphs out in the layer's own space,
 * PlaceTextOutlines then overwrites those outlines and the stroke width in place, and
 * TextStrokeWork measures the result. Placing a layer a second time would apply its transform
 * twice. WriteTextLayer takes its values from the stored document, which placing leaves alone.
 */
#include "host/scene_text.h"

#include <cmath>

#include "host/file_io.h"
#include "host/host_render.h"
#include "host/scene_shapes.h"
#include "host/text_outlines.h"

namespace vhost {
namespace {

using namespace scenejson;

// Enough for titles and captions; every glyph costs the glass a pass over
// each row of the frame.
constexpr size_t kMaxTextBytes = 4000;
constexpr size_t kMaxVertices = 5000;

}  // namespace

void ReadTextLayer(const Json& v, const std::string& base_dir, Layer* layer, const std::string& where) {
    OnlyKeys(v, {"Text", "Font", "Font Size", "Fill", "Stroke Width", "Tracking", "Leading", "Justification"},
             where);
    if (!v.contains("Text") || !v["Text"].is_string()) Fail(where + ": needs \"Text\"");
    TextStyle style;
    style.text = v["Text"].get<std::string>();
    if (style.text.size() > kMaxTextBytes)
        Fail(where + ": the text is longer than " + std::to_string(kMaxTextBytes) + " bytes");
    style.fontFile = kDefaultFontFile;
    if (v.contains("Font")) {
        if (!v["Font"].is_string() || v["Font"].get<std::string>().empty()) Fail(where + " \"Font\": expected a font file");
        style.fontFile = v["Font"].get<std::string>();
        // The emptiness check above makes the look at the first character valid.
        style.fontFile = WholePath(style.fontFile[0] == '/' ? style.fontFile : base_dir + "/" + style.fontFile);
    }
    if (v.contains("Font Size")) style.size = NumberIn(v["Font Size"], 0.1, 2000, where + " \"Font Size\"");
    if (v.contains("Tracking")) style.tracking = NumberIn(v["Tracking"], -1000, 10000, where + " \"Tracking\"");
    if (v.contains("Leading")) style.leading = NumberIn(v["Leading"], 0, 20000, where + " \"Leading\"");
    // The scene's choices count from 1, the style's from 0: "Center" becomes 1, the index
    // WriteTextLayer uses to find the name again.
    if (v.contains("Justification"))
        style.justification = Choice(v["Justification"], {"Left", "Center", "Right"}, where + " \"Justification\"") - 1;
    style.fill = !v.contains("Fill") || Bool(v["Fill"], where + " \"Fill\"");
    if (v.contains("Stroke Width")) style.strokeWidth = NumberIn(v["Stroke Width"], 0, 1000, where + " \"Stroke Width\"");
    TextLayerContent& t = layer->text;
    t.document = style;
    t.applyFill = style.fill;
    t.strokeWidth = style.strokeWidth;
    // A scene has no stroke switch: width 0 means no stroke, and WriteTextLayer refuses a layer
    // that breaks this relation.
    t.applyStroke = t.strokeWidth > 0;
    std::string error;
    if (!LayOutText(style, &t.outlines, &error)) Fail(where + ": " + error);
    // The count is known only after layout and is summed over all outlines; exactly kMaxVertices
    // still passes.
    size_t vertices = 0;
    for (const PathShape& s : t.outlines) vertices += s.vertices.size();
    if (vertices > kMaxVertices)
        Fail(where + ": the outlines hold " + std::to_string(vertices) + " vertices; at most " +
             std::to_string(kMaxVertices));
}

Json WriteTextLayer(const Layer& layer, const std::string& where) {
    const TextLayerContent& t = layer.text;
    const TextStyle& d = t.document;
    if (d.fontFile.empty()) Fail(where + ": its outlines come from no text document a scene could hold");
    // Compared with the document's width, since PlaceTextOutlines scales the layer's own.
    if (t.applyFill != d.fill || t.applyStroke != (d.strokeWidth > 0))
        Fail(where + ": its fill and stroke are not those of its text document");
    if (t.claimedOutlines != -1 || t.claimedSegments != -1 || t.wrapVertices)
        Fail(where + ": the host misreports its outlines, which a scene cannot say");
    const TextStyle plain;
    Json out = Json::object();
    out["Text"] = d.text;
    if (d.fontFile != kDefaultFontFile)
        out["Font"] = WholePath(d.fontFile);
    if (d.size != plain.size) out["Font Size"] = d.size;
    if (d.fill != plain.fill) out["Fill"] = d.fill;
    if (d.strokeWidth != plain.strokeWidth) out["Stroke Width"] = d.strokeWidth;
    if (d.tracking != plain.tracking) out["Tracking"] = d.tracking;
    if (d.leading != plain.leading) out["Leading"] = d.leading;
    static const char* const kJustifications[] = {"Left", "Center", "Right"};
    // Checked before the value is used as an index into the names.
    if (d.justification < 0 || d.justification > 2) Fail(where + ": its justification is none a scene names");
    if (d.justification != plain.justification) out["Justification"] = kJustifications[d.justification];
    return out;
}

bool PlaceTextOutlines(Layer* layer) {
    double m[4][4];
    LayerToWorldRows(*layer, 0, m);
    bool finite = true;
    // Points are row vectors, so the translation sits in row 3. Each new vertex is built whole
    // from the old values before it is assigned, so y never sees the moved x.
    for (PathShape& shape : layer->text.outlines)
        for (PathVertex& v : shape.vertices) {
            // Points move with the whole transform, tangents with its linear part.
            v = PathVertex{v.x * m[0][0] + v.y * m[1][0] + m[3][0], v.x * m[0][1] + v.y * m[1][1] + m[3][1],
                           v.inX * m[0][0] + v.inY * m[1][0],       v.inX * m[0][1] + v.inY * m[1][1],
                           v.outX * m[0][0] + v.outY * m[1][0],     v.outX * m[0][1] + v.outY * m[1][1]};
            // The loop runs on after a bad value, so a false result leaves the outlines already
            // overwritten.
            for (const double c : {v.x, v.y, v.inX, v.inY, v.outX, v.outY}) finite = finite && std::isfinite(c);
        }
    // The root of the area scale gives one width for uneven scaling: 200% by 200% doubles it, 200%
    // by 50% keeps it. The absolute value serves mirrored layers, whose determinant is negative.
    layer->text.strokeWidth *= std::sqrt(std::fabs(m[0][0] * m[1][1] - m[0][1] * m[1][0]));
    return finite && std::isfinite(layer->text.strokeWidth);
}

}  // namespace vhost

namespace vhost {

double TextStrokeWork(const Layer& layer) {
    const TextLayerContent& t = layer.text;
    // Written as a negated comparison so that a NaN width also counts as no work.
    if (!t.applyStroke || !(t.strokeWidth > kThinnestStroke)) return 0;
    double points = 0;
    for (const PathShape& s : t.outlines) points += PathOutlinePoints(s.vertices.size());
    return points * t.strokeWidth;
}

}  // namespace vhost
