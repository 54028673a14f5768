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
// length of the outlines for the operators that cut edges into pieces; and
// the items of the whole layer.
struct Tally {
    int* items;
    double points = 0, length = 0;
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
        t->points += static_cast<double>(kCurveSteps * n + 1);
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
        Property* p = target->Child(f->match);
        switch (f->kind) {
            case FieldKind::Number: p->track.SetConstant(NumberIn(it.value(), f->lo, f->hi, at)); break;
            case FieldKind::Point: {
                double x, y;
                Pair(it.value(), f->hi, at, &x, &y);
                p->track.SetConstant(x, y);
                break;
            }
            case FieldKind::Color: {
                const Json& c = it.value();
                if (!c.is_array() || c.size() != 3) Fail(at + ": expected [red, green, blue] in 0..255");
                p->track.SetConstant(NumberIn(c[0], 0, 255, at) / 255, NumberIn(c[1], 0, 255, at) / 255,
                                     NumberIn(c[2], 0, 255, at) / 255);
                break;
            }
            case FieldKind::Choice: p->track.SetConstant(Choice(it.value(), f->choices, at)); break;
            case FieldKind::Path: p->AddPathKey(0, ReadPath(it.value(), at)); break;
            case FieldKind::Properties: ReadFields(it.value(), f->properties, p, depth, tally, at, false); break;
            case FieldKind::Contents: ReadItems(it.value(), p, depth + 1, tally, at); break;
        }
    }
}

// Contents in index order. A group's operators and repeater act on its own
// outlines (not on those of groups inside it), the operators in order once
// all are read; the repeater at the root repeats every group.
void ReadItems(const Json& list, Property* parent, int depth, Tally* tally, const std::string& where) {
    if (!list.is_array()) Fail(where + ": expected a list of items");
    if (depth >= kMaxDepth) Fail(where + ": groups nest at most " + std::to_string(kMaxDepth) + " deep");
    Tally own{tally->items};
    double inner = 0, copies = 1;
    std::vector<std::pair<std::string, const Property*>> operators;
    for (const Json& item : list) {
        if (!item.is_object() || item.size() != 1)
            Fail(where + ": each item is an object with one key, its kind (\"Group\", \"Rectangle Path\", ...)");
        const std::string name = item.begin().key();
        const std::string at = where + " \"" + name + "\"";
        const auto& kinds = ItemKinds();
        const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const ItemKind& k) { return name == k.name; });
        if (kind == kinds.end()) Fail(where + ": unknown item \"" + name + "\"");
        if (depth == 0 && !kind->atRoot)
            Fail(at + " stands outside a group, where the glass does not draw it: put it in a \"Group\"");
        if (++*own.items > kMaxItems) Fail(where + ": more than " + std::to_string(kMaxItems) + " items");
        Property* p = kind->add(parent);
        Tally nested{own.items};
        ReadFields(item.begin().value(), kind->fields, p, depth, &nested, at, true);
        if (!p->eyeball) continue;
        inner += nested.points;
        if (kind->shape) AddShape(name, *p, &own);
        operators.emplace_back(name, p);
        if (name == "Repeater") {
            const double n = At(*p, "ADBE Vector Repeater Copies");
            copies = std::clamp(std::floor(n + 0.5), 1.0, 200.0);  // as the glass rounds and clamps them
        }
    }
    for (const auto& [name, p] : operators) ApplyOperator(name, *p, &own);
    tally->points += depth == 0 ? inner * copies : own.points * copies + inner;
}

}  // namespace

void ReadShapeContents(const Json& contents, Layer* layer, const std::string& where) {
    int items = 0;
    Tally tally{&items};
    ReadItems(contents, ShapeContents(layer), 0, &tally, where);
    if (tally.points > kMaxPoints)
        Fail(where + ": the glass would draw about " + std::to_string(static_cast<long long>(tally.points)) +
             " outline points with the repeats and path operators; at most " +
             std::to_string(static_cast<long long>(kMaxPoints)));
}

}  // namespace vhost
