// A shape layer's contents in a scene: the host's property tree written by
// its display names, so that a scene reads beside the host's own panel.
//
//   "shape": [{"Group": {"Contents": [{"Rectangle Path": {"Size": [200, 120], "Roundness": 24}},
//                                     {"Fill": {}}, {"Stroke": {"Stroke Width": 6}}],
//                        "Transform": {"Position": [0, -20]}}},
//             {"Repeater": {"Copies": 3}}]
//
// Each item is an object with one key, its kind, whose value holds the
// item's properties ("Enabled": false switches its eye off). Only groups and
// a repeater stand at the root: the glass draws shapes, fills and strokes
// inside groups and applies path operators to their own group.
#pragma once

#include <cstddef>
#include <string>

#include "host/project.h"
#include "host/scene_read.h"

namespace vhost {

// A stroke this thin or thinner draws nothing in the glass.
constexpr double kThinnestStroke = 0.01;

// Builds the layer's "ADBE Root Vectors Group" from the scene's list; a fault
// ends the load (scenejson::SceneError). Sizes are capped so that the glass
// of any accepted layer draws within the time of an ordinary frame. Returns
// the work of the layer's strokes in its own units, which the scene judges
// with every other layer's: for each stroke the points of the outlines it
// strokes times its width, stretched by the larger scale of each group and
// repeated copy it stands in (the glass draws a stroke as a disc and a band
// of its width at each point of its outline).
double ReadShapeContents(const scenejson::Json& contents, Layer* layer, const std::string& where);

// The points the glass makes of a path's outline of this many vertices.
double PathOutlinePoints(size_t vertices);

// The layer's contents as the list ReadShapeContents takes, each field
// written only where it differs from the host's default. A property a scene
// cannot hold (another kind of item, a keyed value, an expression, a value
// out of a scene's range) ends the write with one line saying where
// (scenejson::SceneError): nothing is left out in silence.
scenejson::Json WriteShapeContents(const Layer& layer, const std::string& where);

}  // namespace vhost
