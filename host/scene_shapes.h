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

#include <string>

#include "host/project.h"
#include "host/scene_read.h"

namespace vhost {

// Builds the layer's "ADBE Root Vectors Group" from the scene's list; a fault
// ends the load (scenejson::SceneError). Sizes are capped so that the glass
// of any accepted layer draws within the time of an ordinary frame.
void ReadShapeContents(const scenejson::Json& contents, Layer* layer, const std::string& where);

// The layer's contents as the list ReadShapeContents takes, each field
// written only where it differs from the host's default. A property a scene
// cannot hold (another kind of item, a keyed value, an expression, a value
// out of a scene's range) ends the write with one line saying where
// (scenejson::SceneError): nothing is left out in silence.
scenejson::Json WriteShapeContents(const Layer& layer, const std::string& where);

}  // namespace vhost
