#include "host/scene_shapes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/shape_contents.h"

namespace vhost {
namespace {

using namespace scenejson;

// What the glass may be asked to draw. Every point of a flattened outline
// costs the glass a test on each row of the frame, and its stroke twenty
// more points, so the outlines' points are counted as the glass will make
// them: after the group's path operators and for every repeated copy.
constexpr int kMaxItems = 1000;            // contents items of one layer, nested ones included
constexpr size_t kMaxPathVertices = 1000;  // vertices of one path
constexpr double kMaxPoints = 60000;       // flattened outline points of the whole layer
constexpr int kCurveSteps = 12;            // points the glass makes of each curved segment
constexpr int kMaxDepth = 9;               // group levels the glass reads
constexpr double kCoordinateLimit = 30000;
constexpr double kAngleLimit = 1e6;        // degrees
constexpr double kRepeaterSteps = 400;     // steps the glass takes a repeater's transform at most

enum class FieldKind { Number, Point, Color, Choice, Path, Properties, Contents };

struct Field {
    const char* name;   // the display name a scene writes
    const char* match;  // the host's match name
    FieldKind kind;
    double lo = 0, hi = 0;                  // numbers; points are within ±hi
    std::vector<const char*> choices = {};  // choices, numbered from 1
    std::vector<Field> properties = {};     // the properties of a property group
};

struct ItemKind {
    const char* name;
    Property* (*add)(Property* parent);
    bool atRoot;  // may stand directly in the layer's contents
    bool shape;   // makes an outline
    std::vector<Field> fields;
};

const std::vector<const char*> kLineJoins = {"Miter Join", "Round Join", "Bevel Join"};

Field Num(const char* name, const char* match, double lo, double hi) {
    return {name, match, FieldKind::Number, lo, hi};
}
Field Pt(const char* name, const char* match, double limit = kCoordinateLimit) {
    return {name, match, FieldKind::Point, -limit, limit};
}
Field Pick(const char* name, const char* match, std::vector<const char*> choices) {
    return {name, match, FieldKind::Choice, 0, 0, std::move(choices)};
}
Field Colour(const char* name, const char* match) { return {name, match, FieldKind::Color}; }

Property* AddStrokeItem(Property* parent) {
    Property* s = AddStroke(parent, 2);
    s->AddScalar("ADBE Vector Stroke Line Join", 1);
    s->AddScalar("ADBE Vector Stroke Miter Limit", 4);
    return s;
}
Property* AddOffsetItem(Property* parent) {
    Property* o = AddOffsetPaths(parent, 0);
    o->AddScalar("ADBE Vector Offset Line Join", 1);
    return o;
}
Property* AddMergeItem(Property* parent) {
    Property* m = AddOperator(parent, "ADBE Vector Filter - Merge");
    m->AddScalar("ADBE Vector Merge Type", 2);
    return m;
}

const std::vector<ItemKind>& ItemKinds() {
    static const std::vector<ItemKind> kinds = {
        {"Group", [](Property* p) { return AddShapeGroup(p); }, true, false,
         {{"Contents", "ADBE Vectors Group", FieldKind::Contents},
          {"Transform", "ADBE Vector Transform Group", FieldKind::Properties, 0, 0, {},
           {Pt("Anchor Point", "ADBE Vector Anchor"), Pt("Position", "ADBE Vector Position"),
            Pt("Scale", "ADBE Vector Scale", 100000), Num("Rotation", "ADBE Vector Rotation", -kAngleLimit, kAngleLimit),
            Num("Opacity", "ADBE Vector Group Opacity", 0, 100)}}}},
        {"Rectangle Path", [](Property* p) { return AddRect(p, 100, 100); }, false, true,
         {Pt("Size", "ADBE Vector Rect Size"), Pt("Position", "ADBE Vector Rect Position"),
          Num("Roundness", "ADBE Vector Rect Roundness", 0, kCoordinateLimit)}},
        {"Ellipse Path", [](Property* p) { return AddEllipse(p, 100, 100); }, false, true,
         {Pt("Size", "ADBE Vector Ellipse Size"), Pt("Position", "ADBE Vector Ellipse Position")}},
        {"Polystar Path", [](Property* p) { return AddStar(p, 1, 5, 0, 0, 0, 50, 100); }, false, true,
         {Pick("Type", "ADBE Vector Star Type", {"Star", "Polygon"}), Num("Points", "ADBE Vector Star Points", 3, 100),
          Pt("Position", "ADBE Vector Star Position"),
          Num("Rotation", "ADBE Vector Star Rotation", -kAngleLimit, kAngleLimit),
          Num("Inner Radius", "ADBE Vector Star Inner Radius", 0, kCoordinateLimit),
          Num("Outer Radius", "ADBE Vector Star Outer Radius", 0, kCoordinateLimit)}},
        {"Path", [](Property* p) { return AddPath(p, PathShape{}); }, false, true,
         {{"Path", "ADBE Vector Shape", FieldKind::Path}}},
        {"Fill", [](Property* p) { return AddFill(p); }, false, false,
         {Pick("Fill Rule", "ADBE Vector Fill Rule", {"Non-Zero Winding", "Even-Odd"}),
          Colour("Color", "ADBE Vector Fill Color"), Num("Opacity", "ADBE Vector Fill Opacity", 0, 100)}},
        {"Stroke", AddStrokeItem, false, false,
         {Colour("Color", "ADBE Vector Stroke Color"), Num("Opacity", "ADBE Vector Stroke Opacity", 0, 100),
          Num("Stroke Width", "ADBE Vector Stroke Width", 0, 10000),
          Pick("Line Cap", "ADBE Vector Stroke Line Cap", {"Butt Cap", "Round Cap", "Projecting Cap"}),
          Pick("Line Join", "ADBE Vector Stroke Line Join", kLineJoins),
          Num("Miter Limit", "ADBE Vector Stroke Miter Limit", 1, 100)}},
        {"Trim Paths", [](Property* p) { return AddTrim(p, 0, 100); }, false, false,
         {Num("Start", "ADBE Vector Trim Start", 0, 100), Num("End", "ADBE Vector Trim End", 0, 100),
          Num("Offset", "ADBE Vector Trim Offset", -kAngleLimit, kAngleLimit),
          Pick("Trim Multiple Shapes", "ADBE Vector Trim Type", {"Simultaneously", "Individually"})}},
        {"Offset Paths", AddOffsetItem, false, false,
         {Num("Amount", "ADBE Vector Offset Amount", -kCoordinateLimit, kCoordinateLimit),
          Pick("Line Join", "ADBE Vector Offset Line Join", kLineJoins),
          Num("Miter Limit", "ADBE Vector Offset Miter Limit", 1, 100)}},
        {"Round Corners", [](Property* p) { return AddRoundCorners(p, 10); }, false, false,
         {Num("Radius", "ADBE Vector RoundCorner Radius", 0, kCoordinateLimit)}},
        {"Pucker & Bloat", [](Property* p) { return AddPuckerBloat(p, 0); }, false, false,
         {Num("Amount", "ADBE Vector PuckerBloat Amount", -1000, 1000)}},
        {"Zig Zag", [](Property* p) { return AddZigzag(p, 10, 5); }, false, false,
         {Num("Size", "ADBE Vector Zigzag Size", -kCoordinateLimit, kCoordinateLimit),
          Num("Ridges per segment", "ADBE Vector Zigzag Detail", 1, 24)}},
        {"Twist", [](Property* p) { return AddTwist(p, 0); }, false, false,
         {Num("Angle", "ADBE Vector Twist Angle", -kAngleLimit, kAngleLimit)}},
        {"Repeater", [](Property* p) { return AddRepeater(p, 3); }, true, false,
         {Num("Copies", "ADBE Vector Repeater Copies", 0, 200),
          Num("Offset", "ADBE Vector Repeater Offset", -200, 200),
          {"Transform", "ADBE Vector Repeater Transform", FieldKind::Properties, 0, 0, {},
           {Pt("Anchor Point", "ADBE Vector Repeater Anchor Point"), Pt("Position", "ADBE Vector Repeater Position"),
            Pt("Scale", "ADBE Vector Repeater Scale", 100000),
            Num("Rotation", "ADBE Vector Repeater Rotation", -kAngleLimit, kAngleLimit),
            Num("Start Opacity", "ADBE Vector Repeater Start Opacity", 0, 100),
            Num("End Opacity", "ADBE Vector Repeater End Opacity", 0, 100)}}}},
        {"Merge Paths", AddMergeItem, false, false,
         {Pick("Mode", "ADBE Vector Merge Type", {"Merge", "Add", "Subtract", "Intersect", "Exclude Intersections"})}},
    };
    return kinds;
}

// What a group's contents ask the glass to draw: outline points, with the
// length of the outlines for the operators that cut edges into pieces; the
// work of their strokes (points times width, in the group's units); and the
// items of the whole layer.
struct Tally {
    int* items;
    double points = 0, length = 0, strokeWork = 0;
};

double At(const Property& item, const char* match, int k = 0) { return item.Child(match)->track.ValueAt(0).v[k]; }

// The points of one shape's outline and an upper bound of its length.
void AddShape(const std::string& kind, const Property& item, Tally* t) {
    if (kind == "Rectangle Path") {
        t->points += 36;
        t->length += 2 * (std::fabs(At(item, "ADBE Vector Rect Size")) + std::fabs(At(item, "ADBE Vector Rect Size", 1)));
    } else if (kind == "Ellipse Path") {
        t->points += 64;
        t->length += 2 * (std::fabs(At(item, "ADBE Vector Ellipse Size")) + std::fabs(At(item, "ADBE Vector Ellipse Size", 1)));
    } else if (kind == "Polystar Path") {
        const double n = std::clamp(std::floor(At(item, "ADBE Vector Star Points") + 0.5), 3.0, 100.0);
        t->points += 2 * n;
        t->length += 2 * n * (std::fabs(At(item, "ADBE Vector Star Outer Radius")) +
                              std::fabs(At(item, "ADBE Vector Star Inner Radius")));
    } else if (kind == "Path") {
        const PathShape shape = item.Child("ADBE Vector Shape")->PathAt(0);
        const size_t n = shape.vertices.size();
        t->points += PathOutlinePoints(n);
        for (size_t i = 0; i < n; ++i) {  // the control polygon is no shorter than the curve
            const PathVertex& a = shape.vertices[i];
            const PathVertex& b = shape.vertices[(i + 1) % n];
            t->length += std::hypot(a.outX, a.outY) + std::hypot(b.x + b.inX - a.x - a.outX, b.y + b.inY - a.y - a.outY) +
                         std::hypot(b.inX, b.inY);
        }
    }
}

// How a path operator multiplies the points of its group's outlines: round
// corners make eleven of each corner, a zig zag its ridges between corners,
// pucker and bloat up to 64 of each stretch, and a twist cuts every edge
// into pieces two units long.
void ApplyOperator(const std::string& kind, const Property& item, Tally* t) {
    if (kind == "Round Corners") t->points *= 11;
    if (kind == "Zig Zag") t->points *= 1 + std::clamp(std::floor(At(item, "ADBE Vector Zigzag Detail") + 0.5), 1.0, 24.0);
    if (kind == "Pucker & Bloat") t->points *= 64;
    if (kind == "Twist") t->points += t->length / 2;
}

// The most a group's transform stretches a length (a stroke's width with
// it): by its larger scale, whatever its rotation.
double GroupStretch(const Property& group) {
    const Property& t = *group.Child("ADBE Vector Transform Group");
    return std::max(std::fabs(At(t, "ADBE Vector Scale")), std::fabs(At(t, "ADBE Vector Scale", 1))) / 100;
}

// Work stretched by a transform; none stays none, even where the stretch
// is beyond the range of numbers.
double Stretched(double work, double stretch) { return work == 0 || stretch == 0 ? 0 : work * stretch; }

// The stretches of a repeater's copies added up. Copy w is the repeater's
// step taken w + Offset times (at most kRepeaterSteps either way, as the
// glass takes them), which stretches a length at most by the larger scale
// to the power of the steps, a step back by the smaller scale's inverse (a
// step that cannot be undone is not taken).
double CopyStretch(const Property& repeater, double copies) {
    const Property& t = *repeater.Child("ADBE Vector Repeater Transform");
    const double sx = std::fabs(At(t, "ADBE Vector Repeater Scale")) / 100;
    const double sy = std::fabs(At(t, "ADBE Vector Repeater Scale", 1)) / 100;
    const double forward = std::max(sx, sy);
    const double back = sx * sy >= 1e-12 ? 1 / std::min(sx, sy) : 1;
    const double offset = std::round(At(repeater, "ADBE Vector Repeater Offset"));
    double sum = 0;
    for (double w = 0; w < copies; ++w) {
        const double k = w + offset;
        sum += std::pow(k < 0 ? back : forward, std::min(std::fabs(k), kRepeaterSteps));
    }
    return sum;
}

PathShape ReadPath(const Json& v, const std::string& where) {
    OnlyKeys(v, {"vertices", "inTangents", "outTangents", "closed"}, where);
    if (!v.contains("vertices") || !v["vertices"].is_array()) Fail(where + ": needs \"vertices\": [[x, y], ...]");
    const Json& vs = v["vertices"];
    if (vs.size() > kMaxPathVertices)
        Fail(where + ": " + std::to_string(vs.size()) + " vertices; a path holds at most " +
             std::to_string(kMaxPathVertices));
    PathShape shape;
    shape.vertices.resize(vs.size());
    for (size_t i = 0; i < vs.size(); ++i) Pair(vs[i], kCoordinateLimit, where + " vertices", &shape.vertices[i].x, &shape.vertices[i].y);
    for (const char* key : {"inTangents", "outTangents"}) {
        if (!v.contains(key)) continue;
        const Json& ts = v[key];
        if (!ts.is_array() || ts.size() != vs.size())
            Fail(where + ": \"" + key + "\" needs one [dx, dy] for each vertex");
        const bool in = key[0] == 'i';
        for (size_t i = 0; i < ts.size(); ++i) {
            PathVertex& p = shape.vertices[i];
            Pair(ts[i], kCoordinateLimit, where + " " + key, in ? &p.inX : &p.outX, in ? &p.inY : &p.outY);
        }
    }
    shape.open = v.contains("closed") && !Bool(v["closed"], where + " closed");
    return shape;
}

void ReadItems(const Json& list, Property* parent, int depth, Tally* tally, const std::string& where);
void ReadFields(const Json& v, const std::vector<Field>& fields, Property* target, int depth, Tally* tally,
                const std::string& where, bool enabled_allowed);

void ReadField(const Field& f, const Json& v, Property* p, int depth, Tally* tally, const std::string& at) {
    switch (f.kind) {
        case FieldKind::Number: p->track.SetConstant(NumberIn(v, f.lo, f.hi, at)); break;
        case FieldKind::Point: {
            double x, y;
            Pair(v, f.hi, at, &x, &y);
            p->track.SetConstant(x, y);
            break;
        }
        case FieldKind::Color:
            if (!v.is_array() || v.size() != 3) Fail(at + ": expected [red, green, blue] in 0..255");
            p->track.SetConstant(NumberIn(v[0], 0, 255, at) / 255, NumberIn(v[1], 0, 255, at) / 255,
                                 NumberIn(v[2], 0, 255, at) / 255);
            break;
        case FieldKind::Choice: p->track.SetConstant(Choice(v, f.choices, at)); break;
        case FieldKind::Path: p->AddPathKey(0, ReadPath(v, at)); break;
        case FieldKind::Properties: ReadFields(v, f.properties, p, depth, tally, at, false); break;
        case FieldKind::Contents: ReadItems(v, p, depth + 1, tally, at); break;
    }
}

// Sets the fields an object names on `target`, from the table; the host's
// default stays for every field the object leaves out.
void ReadFields(const Json& v, const std::vector<Field>& fields, Property* target, int depth, Tally* tally,
                const std::string& where, bool enabled_allowed) {
    if (!v.is_object()) Fail(where + ": expected an object of properties");
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string at = where + " \"" + it.key() + "\"";
        if (enabled_allowed && it.key() == "Enabled") {
            target->eyeball = Bool(it.value(), at);
            continue;
        }
        const auto f = std::find_if(fields.begin(), fields.end(), [&](const Field& x) { return it.key() == x.name; });
        if (f == fields.end()) Fail(where + ": unknown property \"" + it.key() + "\"");
        ReadField(*f, it.value(), target->Child(f->match), depth, tally, at);
    }
}

// Contents in index order. A group's operators and repeater act on its own
// outlines (not on those of groups inside it), the operators in order once
// all are read; the repeater at the root repeats every group.
void ReadItems(const Json& list, Property* parent, int depth, Tally* tally, const std::string& where) {
    if (!list.is_array()) Fail(where + ": expected a list of items");
    if (depth >= kMaxDepth) Fail(where + ": groups nest at most " + std::to_string(kMaxDepth) + " deep");
    Tally own{tally->items};
    double inner = 0, innerStrokes = 0, copies = 1, copyStretch = 1, strokeWidth = 0;
    std::vector<std::pair<std::string, const Property*>> operators;
    for (const Json& item : list) {
        if (!item.is_object() || item.size() != 1)
            Fail(where + ": each item is an object with one key, its kind (\"Group\", \"Rectangle Path\", ...)");
        const std::string name = item.begin().key();
        const std::string at = where + " " + Quoted(name);
        const auto& kinds = ItemKinds();
        const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const ItemKind& k) { return name == k.name; });
        if (kind == kinds.end()) Fail(where + ": unknown item " + Quoted(name));
        if (depth == 0 && !kind->atRoot)
            Fail(at + " stands outside a group, where the glass does not draw it: put it in a \"Group\"");
        if (++*own.items > kMaxItems) Fail(where + ": more than " + std::to_string(kMaxItems) + " items");
        Property* p = kind->add(parent);
        Tally nested{own.items};
        ReadFields(item.begin().value(), kind->fields, p, depth, &nested, at, true);
        if (!p->eyeball) continue;
        inner += nested.points;
        if (name == "Group") innerStrokes += Stretched(nested.strokeWork, GroupStretch(*p));
        if (kind->shape) AddShape(name, *p, &own);
        operators.emplace_back(name, p);
        if (name == "Repeater") {
            const double n = At(*p, "ADBE Vector Repeater Copies");
            copies = std::clamp(std::floor(n + 0.5), 1.0, 200.0);  // as the glass rounds and clamps them
            copyStretch = CopyStretch(*p, copies);
        }
        // The glass strokes the group's own outlines once, with its last stroke.
        if (name == "Stroke") strokeWidth = At(*p, "ADBE Vector Stroke Width");
    }
    for (const auto& [name, p] : operators) ApplyOperator(name, *p, &own);
    tally->points += depth == 0 ? inner * copies : own.points * copies + inner;
    const double ownStrokes = strokeWidth > kThinnestStroke ? own.points * strokeWidth : 0;
    tally->strokeWork +=
        depth == 0 ? Stretched(innerStrokes, copyStretch) : Stretched(ownStrokes, copyStretch) + innerStrokes;
}

// Writing is the reading turned round, from the same table: each kind's item
// as the host adds it gives its match name and its defaults, and a field is
// written only where it differs from them.
const Property& DefaultItems() {
    static const Property items = [] {
        Property root;
        for (const ItemKind& kind : ItemKinds()) kind.add(&root);
        return root;
    }();
    return items;
}

// The channel that reads back as this fraction: a whole number where one does.
double Channel(double fraction) {
    const double whole = std::round(fraction * 255);
    return whole / 255 == fraction ? whole : fraction * 255;
}

Json PathJson(const PathShape& shape) {
    Json vertices = Json::array(), in = Json::array(), out = Json::array();
    bool tangents = false;
    for (const PathVertex& v : shape.vertices) {
        vertices.push_back({v.x, v.y});
        in.push_back({v.inX, v.inY});
        out.push_back({v.outX, v.outY});
        tangents = tangents || v.inX != 0 || v.inY != 0 || v.outX != 0 || v.outY != 0;
    }
    Json path = Json::object();
    path["vertices"] = vertices;
    if (tangents) {
        path["inTangents"] = in;
        path["outTangents"] = out;
    }
    if (shape.open) path["closed"] = false;
    return path;
}

// A value as the field reads it; what the reader would refuse is written as
// it is, and the check after it says so.
Json ValueJson(const Field& f, const Property& p) {
    const Keyframe key = p.track.ValueAt(0);
    const double* v = key.v;
    switch (f.kind) {
        case FieldKind::Point: return Json::array({v[0], v[1]});
        case FieldKind::Color: return Json::array({Channel(v[0]), Channel(v[1]), Channel(v[2])});
        case FieldKind::Choice: {
            const double n = v[0];
            if (n == std::floor(n) && n >= 1 && n <= static_cast<double>(f.choices.size()))
                return f.choices[static_cast<size_t>(n) - 1];
            return n;
        }
        case FieldKind::Path: return PathJson(p.PathAt(0));
        default: return v[0];
    }
}

// A property the scene's table does not make, or makes otherwise: a scene
// could not say it.
void CheckLayout(const Property& p, const Property& made, const std::string& where) {
    if (p.kind != made.kind) Fail(where + ": is not the kind of property a scene makes");
    for (size_t i = 0; i < std::max(p.children.size(), made.children.size()); ++i) {
        if (i >= p.children.size())
            Fail(where + ": has no \"" + made.children[i]->matchName + "\", which a scene always makes");
        const Property& c = *p.children[i];
        const std::string at = where + " \"" + c.matchName + "\"";
        if (i >= made.children.size() || c.matchName != made.children[i]->matchName)
            Fail(where + ": holds \"" + c.matchName + "\", which a scene cannot write");
        if (!c.eyeball) Fail(at + ": switched off, which a scene cannot say");
        if (c.track.KeyframeCount() > 0 || c.pathKeys.size() > 1) Fail(at + ": keyframed; a scene holds constant values");
        if (c.track.expressionOn || !c.track.expression.empty()) Fail(at + ": carries an expression, which a scene cannot hold");
        if (c.matchName != "ADBE Vectors Group") CheckLayout(c, *made.children[i], at);
    }
}

Json WriteItems(const Property& list, int depth, const std::string& where);

Json WriteFields(const std::vector<Field>& fields, const Property& target, const Property& made, int depth,
                 const std::string& where) {
    Json out = Json::object();
    for (const Field& f : fields) {
        const Property* p = target.Child(f.match);
        const Property* d = made.Child(f.match);
        const std::string at = where + " \"" + f.name + "\"";
        if (f.kind == FieldKind::Contents) {
            Json items = WriteItems(*p, depth + 1, at);
            if (!items.empty()) out[f.name] = std::move(items);
            continue;
        }
        if (f.kind == FieldKind::Properties) {
            Json properties = WriteFields(f.properties, *p, *d, depth, at);
            if (!properties.empty()) out[f.name] = std::move(properties);
            continue;
        }
        const std::string value = DescribeProperty(*p);
        if (value == DescribeProperty(*d)) continue;
        Json v = ValueJson(f, *p);
        // What is written must read back as it stands.
        Property back(*d);
        int items = 0;
        Tally tally{&items};
        bool read = true;
        try {
            ReadField(f, v, &back, depth, &tally, at);
        } catch (const SceneError&) {
            read = false;
        }
        if (!read || DescribeProperty(back) != value) Fail(at + ": holds a value a scene cannot write (" + v.dump() + ")");
        out[f.name] = std::move(v);
    }
    return out;
}

Json WriteItem(const Property& item, int depth, const std::string& where) {
    const auto& kinds = ItemKinds();
    const auto& made = DefaultItems().children;
    size_t k = 0;
    while (k < kinds.size() && made[k]->matchName != item.matchName) ++k;
    if (k == kinds.size()) Fail(where + ": holds \"" + item.matchName + "\", an item a scene cannot write");
    const ItemKind& kind = kinds[k];
    const std::string at = where + " \"" + kind.name + "\"";
    if (depth == 0 && !kind.atRoot) Fail(at + " stands outside a group, where a scene cannot write it");
    CheckLayout(item, *made[k], at);
    Json fields = WriteFields(kind.fields, item, *made[k], depth, at);
    if (!item.eyeball) fields["Enabled"] = false;
    Json one = Json::object();
    one[kind.name] = std::move(fields);
    return one;
}

Json WriteItems(const Property& list, int depth, const std::string& where) {
    if (depth >= kMaxDepth && !list.children.empty())
        Fail(where + ": groups nest deeper than a scene holds (" + std::to_string(kMaxDepth) + ")");
    Json items = Json::array();
    for (const auto& item : list.children) items.push_back(WriteItem(*item, depth, where));
    return items;
}

}  // namespace

Json WriteShapeContents(const Layer& layer, const std::string& where) {
    const Property& root = layer.properties;
    const Property* contents = root.Child("ADBE Root Vectors Group");
    if (root.children.size() != (contents != nullptr ? 1u : 0u))
        Fail(where + ": the layer holds properties besides its contents, which a scene cannot write");
    if (contents == nullptr) return Json::array();
    if (!contents->eyeball || contents->kind != PropertyKind::Group)
        Fail(where + ": its contents are switched off, which a scene cannot say");
    Json list = WriteItems(*contents, 0, where);
    // The whole list read back must give the contents as they are: the limits
    // of what a scene may ask are the reader's own.
    Layer back;
    ReadShapeContents(list, &back, where);
    if (DescribeProperty(*back.properties.Child("ADBE Root Vectors Group")) != DescribeProperty(*contents))
        Fail(where + ": the contents do not read back as they are");
    return list;
}

double PathOutlinePoints(size_t vertices) { return static_cast<double>(kCurveSteps * vertices + 1); }

double ReadShapeContents(const Json& contents, Layer* layer, const std::string& where) {
    int items = 0;
    Tally tally{&items};
    ReadItems(contents, ShapeContents(layer), 0, &tally, where);
    if (tally.points > kMaxPoints)
        Fail(where + ": the glass would draw about " + std::to_string(static_cast<long long>(tally.points)) +
             " outline points with the repeats and path operators; at most " +
             std::to_string(static_cast<long long>(kMaxPoints)));
    return tally.strokeWork;
}

}  // namespace vhost
