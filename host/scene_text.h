// A text layer in a scene: the text and how it is set, turned into glyph
// outlines by the host (FreeType) as a real host's text engine would.
//
//   "text": {"Text": "GLASS", "Font": "fonts/Title.ttf", "Font Size": 96,
//            "Fill": true, "Stroke Width": 0, "Tracking": 0, "Leading": 110,
//            "Justification": "Center"}
//
// Without "Font" the system's default sans font is used. The text's origin
// is the layer's anchor point: the first line's baseline, at its left end,
// centre or right end by the justification.
#pragma once

#include <string>

#include "host/project.h"
#include "host/scene_read.h"

namespace vhost {

// Reads the text and lays it out in the layer's own space (layer->text); a
// fault ends the load. Font files are found relative to base_dir.
void ReadTextLayer(const scenejson::Json& text, const std::string& base_dir, Layer* layer,
                   const std::string& where);

// The layer's "text" object as ReadTextLayer takes it: its document, with a
// font other than the default by its full path. A layer that holds no
// document, or whose fill and stroke are not its document's, ends the write
// (scenejson::SceneError): a scene could not say it.
scenejson::Json WriteTextLayer(const Layer& layer, const std::string& where);

// Takes the outlines through the layer's transform into the composition, as
// the host hands a text layer's outlines out; the stroke width scales along.
// False when a value leaves the range of numbers.
bool PlaceTextOutlines(Layer* layer);

// The work of the layer's stroke once its outlines are placed: the points
// the glass makes of them times the stroke's width in pixels.
double TextStrokeWork(const Layer& layer);

}  // namespace vhost
