// Shape-layer contents as the host lays them out, so that tests can build
// shape layers: groups with their transforms and contents, the primitives,
// free paths, fills, strokes and path operators, under the match names the
// host gives them. Every builder returns the item it added; its properties
// are its children (Property::Child) and can be keyed over time.
#pragma once

#include <string>

#include "host/project.h"

namespace vhost {

// The layer's "ADBE Root Vectors Group", added to its root on first use.
Property* ShapeContents(Layer* layer);
// Where items added to `parent` go: a vector group's "ADBE Vectors Group",
// any other group itself.
Property* ItemsOf(Property* parent);
// The transform group of a vector group.
Property* GroupTransform(Property* group);

// "ADBE Vector Group": its contents and a transform of anchor (0, 0), position
// (0, 0), scale (100, 100), rotation 0 and opacity 100.
Property* AddShapeGroup(Property* parent);
Property* AddRect(Property* parent, double width, double height, double x = 0, double y = 0,
                  double roundness = 0);
Property* AddEllipse(Property* parent, double width, double height, double x = 0, double y = 0);
// type 1 star, 2 polygon; rotation in degrees.
Property* AddStar(Property* parent, double type, double points, double x, double y,
                  double rotation, double inner_radius, double outer_radius);
// A free path: "ADBE Vector Shape - Group" holding the path "ADBE Vector Shape".
Property* AddPath(Property* parent, const PathShape& shape);
// rule 1 non-zero, 2 even-odd; opacity in percent.
Property* AddFill(Property* parent, double rule = 1, double opacity = 100);
Property* AddStroke(Property* parent, double width, double opacity = 100, double line_cap = 1);

// Path operators.
Property* AddTrim(Property* parent, double start, double end, double offset = 0, double type = 1);
Property* AddRoundCorners(Property* parent, double radius);
Property* AddOffsetPaths(Property* parent, double amount, double miter_limit = 4);
Property* AddTwist(Property* parent, double angle);
Property* AddPuckerBloat(Property* parent, double amount);
Property* AddZigzag(Property* parent, double size, double ridges = 1);
// A repeater whose transform starts at anchor (0, 0), position (100, 0),
// scale (100, 100), rotation 0 and opacities 100 to 100.
Property* AddRepeater(Property* parent, double copies, double offset = 0);
// An item with no properties, for operators and items the plug-in does not read.
Property* AddOperator(Property* parent, const std::string& match_name);

}  // namespace vhost
