/*
 * Builds the property tree of a shape layer out of named groups and values. A caller takes the
 * layer's root from ShapeContents and hands it, or a group made by AddShapeGroup, to the other
 * builders as `parent`. They find the place for new items through ItemsOf, add one group there and
 * fill it with properties in a fixed order, so calling order is the order of the items. Numbers
 * are stored as given, without range checks, and no state is kept here between calls.
 */
#include "host/shape_contents.h"

namespace vhost {

Property* ShapeContents(Layer* layer) {
    // Looked up before it is added, so repeated calls give the same root and items from separate
    // calls collect in one place.
    if (Property* c = layer->properties.Child("ADBE Root Vectors Group")) return c;
    return layer->properties.AddGroup("ADBE Root Vectors Group");
}

Property* ItemsOf(Property* parent) {
    // Only a vector group keeps its items one level down. A vector group passed here must already
    // have its contents group, as AddShapeGroup makes it, because the builders use the result
    // without a null check.
    if (parent->matchName == "ADBE Vector Group") return parent->Child("ADBE Vectors Group");
    return parent;
}

// Searched on the group itself and not through ItemsOf: the transform sits beside the contents
// group, not inside it.
Property* GroupTransform(Property* group) { return group->Child("ADBE Vector Transform Group"); }

Property* AddShapeGroup(Property* parent) {
    Property* g = ItemsOf(parent)->AddGroup("ADBE Vector Group");
    // This child is what ItemsOf finds when `g` is later passed as a parent, so a group without it
    // could take no items.
    g->AddGroup("ADBE Vectors Group");
    Property* t = g->AddGroup("ADBE Vector Transform Group");
    t->AddPoint("ADBE Vector Anchor", 0, 0);
    t->AddPoint("ADBE Vector Position", 0, 0);
    // Scale and opacity are percentages, so these 100s together with the zeros around them leave
    // the contents unchanged.
    t->AddPoint("ADBE Vector Scale", 100, 100);
    t->AddScalar("ADBE Vector Rotation", 0);
    t->AddScalar("ADBE Vector Group Opacity", 100);
    return g;
}

Property* AddRect(Property* parent, double width, double height, double x, double y,
                  double roundness) {
    // The new item goes through ItemsOf, so a rectangle added to a vector group lands in its
    // contents, next to the fills and strokes added the same way.
    Property* r = ItemsOf(parent)->AddGroup("ADBE Vector Shape - Rect");
    r->AddPoint("ADBE Vector Rect Size", width, height);
    r->AddPoint("ADBE Vector Rect Position", x, y);
    r->AddScalar("ADBE Vector Rect Roundness", roundness);
    return r;
}

Property* AddEllipse(Property* parent, double width, double height, double x, double y) {
    Property* e = ItemsOf(parent)->AddGroup("ADBE Vector Shape - Ellipse");
    e->AddPoint("ADBE Vector Ellipse Size", width, height);
    e->AddPoint("ADBE Vector Ellipse Position", x, y);
    return e;
}

// Both radii are stored whatever the type, so a polygon also carries an inner radius and the item
// has the same children in both cases.
Property* AddStar(Property* parent, double type, double points, double x, double y,
                  double rotation, double inner_radius, double outer_radius) {
    Property* s = ItemsOf(parent)->AddGroup("ADBE Vector Shape - Star");
    s->AddScalar("ADBE Vector Star Type", type);
    s->AddScalar("ADBE Vector Star Points", points);
    s->AddPoint("ADBE Vector Star Position", x, y);
    s->AddScalar("ADBE Vector Star Rotation", rotation);
    s->AddScalar("ADBE Vector Star Inner Radius", inner_radius);
    s->AddScalar("ADBE Vector Star Outer Radius", outer_radius);
    return s;
}

// Returns the wrapping group, not the path: to key or change the path itself, take Child("ADBE
// Vector Shape") of the result.
Property* AddPath(Property* parent, const PathShape& shape) {
    Property* p = ItemsOf(parent)->AddGroup("ADBE Vector Shape - Group");
    p->AddPath("ADBE Vector Shape", shape);
    return p;
}

Property* AddFill(Property* parent, double rule, double opacity) {
    Property* f = ItemsOf(parent)->AddGroup("ADBE Vector Graphic - Fill");
    f->AddScalar("ADBE Vector Fill Rule", rule);
    // The colour is always white at first, as there is no parameter for it; another colour has to
    // be set on this child afterwards.
    f->AddColor("ADBE Vector Fill Color", 1, 1, 1);
    f->AddScalar("ADBE Vector Fill Opacity", opacity);
    return f;
}

// Width comes first in the parameters but after opacity among the properties. Both are plain
// doubles, so swapped arguments would still compile.
Property* AddStroke(Property* parent, double width, double opacity, double line_cap) {
    Property* s = ItemsOf(parent)->AddGroup("ADBE Vector Graphic - Stroke");
    s->AddColor("ADBE Vector Stroke Color", 1, 1, 1);
    s->AddScalar("ADBE Vector Stroke Opacity", opacity);
    s->AddScalar("ADBE Vector Stroke Width", width);
    s->AddScalar("ADBE Vector Stroke Line Cap", line_cap);
    return s;
}

// Start and end are stored just as passed, even when start is greater than end; they are neither
// swapped nor clamped.
Property* AddTrim(Property* parent, double start, double end, double offset, double type) {
    Property* t = ItemsOf(parent)->AddGroup("ADBE Vector Filter - Trim");
    t->AddScalar("ADBE Vector Trim Start", start);
    t->AddScalar("ADBE Vector Trim End", end);
    t->AddScalar("ADBE Vector Trim Offset", offset);
    t->AddScalar("ADBE Vector Trim Type", type);
    return t;
}

Property* AddRoundCorners(Property* parent, double radius) {
    Property* r = ItemsOf(parent)->AddGroup("ADBE Vector Filter - RC");
    r->AddScalar("ADBE Vector RoundCorner Radius", radius);
    return r;
}

Property* AddOffsetPaths(Property* parent, double amount, double miter_limit) {
    Property* o = ItemsOf(parent)->AddGroup("ADBE Vector Filter - Offset");
    o->AddScalar("ADBE Vector Offset Amount", amount);
    o->AddScalar("ADBE Vector Offset Miter Limit", miter_limit);
    return o;
}

Property* AddTwist(Property* parent, double angle) {
    Property* t = ItemsOf(parent)->AddGroup("ADBE Vector Filter - Twist");
    t->AddScalar("ADBE Vector Twist Angle", angle);
    return t;
}

Property* AddPuckerBloat(Property* parent, double amount) {
    Property* p = ItemsOf(parent)->AddGroup("ADBE Vector Filter - PB");
    p->AddScalar("ADBE Vector PuckerBloat Amount", amount);
    return p;
}

// `ridges` is stored under the name "ADBE Vector Zigzag Detail", which is the name to look up when
// keying it.
Property* AddZigzag(Property* parent, double size, double ridges) {
    Property* z = ItemsOf(parent)->AddGroup("ADBE Vector Filter - Zigzag");
    z->AddScalar("ADBE Vector Zigzag Size", size);
    z->AddScalar("ADBE Vector Zigzag Detail", ridges);
    return z;
}

Property* AddRepeater(Property* parent, double copies, double offset) {
    Property* r = ItemsOf(parent)->AddGroup("ADBE Vector Filter - Repeater");
    r->AddScalar("ADBE Vector Repeater Copies", copies);
    r->AddScalar("ADBE Vector Repeater Offset", offset);
    // The repeater's transform has its own match names, so GroupTransform does not find it; use
    // Child with this name on the returned item.
    Property* t = r->AddGroup("ADBE Vector Repeater Transform");
    t->AddPoint("ADBE Vector Repeater Anchor Point", 0, 0);
    // The position is applied once more for each further copy: three copies at offset 0 stand at x
    // = 0, 100 and 200. With (0, 0) they would all lie on top of each other.
    t->AddPoint("ADBE Vector Repeater Position", 100, 0);
    t->AddPoint("ADBE Vector Repeater Scale", 100, 100);
    t->AddScalar("ADBE Vector Repeater Rotation", 0);
    // Equal start and end opacities mean that the copies do not fade from first to last.
    t->AddScalar("ADBE Vector Repeater Start Opacity", 100);
    t->AddScalar("ADBE Vector Repeater End Opacity", 100);
    return r;
}

// The name is used unchecked and no children are added, so a caller that needs properties on the
// item adds them to the result.
Property* AddOperator(Property* parent, const std::string& match_name) {
    return ItemsOf(parent)->AddGroup(match_name);
}

}  // namespace vhost
