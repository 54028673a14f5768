// Scenes of the `vorel render` command: a small JSON file describing one
// composition (size, frame rate, duration), its layers (image footage from
// PNG files with alpha, solids, shape layers, text layers, adjustment layers)
// with their transforms and visibility, and the glass effects on them by
// match name with a material preset and parameter values by name. Loading a
// scene builds the host's project and applies the values the way a user's
// edits do: the preset first, then the controls that reset others, then the
// rest in the order of the file, so that every value stays as written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "host/host.h"
#include "host/host_png.h"

namespace vhost {

struct SceneEffect {
    int effect = -1;
    EffectInstance* instance = nullptr;
};

struct SceneLayer {
    Layer* layer = nullptr;
    bool adjustment = false;
    std::vector<SceneEffect> effects;
    // The work of the glass's strokes of its contents in a frame, in outline
    // points times pixels of stroke width.
    double strokeWork = 0;
};

// What a scene's frames hold, judged before its layers are read: the
// pixels of its images (held once for every frame), of its solids (each
// frame holds its own) and the number of its glasses that work in a frame of
// the composition's size.
struct ScenePixels {
    uint64_t images = 0;
    uint64_t solids = 0;
    uint64_t glasses = 0;
};

struct Scene {
    Comp* comp = nullptr;
    double fps = 24;
    double duration = 1;
    std::vector<SceneLayer> layers;  // bottom first, the order they are drawn in
    // Each image file's decoded pixels, held once for as long as the scene
    // lives however many layers name it: every frame shares them.
    std::vector<std::shared_ptr<const std::vector<PF_Pixel8>>> images;
    ScenePixels pixels;
};

// The largest scene file read: far beyond any hand-written scene.
constexpr uint64_t kMaxSceneBytes = uint64_t{16} << 20;
// The pixels a scene's images, solids and glasses may come to in all, an
// image counted once however many layers name it, a solid for each layer and
// a glass working in the composition's frame for the composition's size:
// four of the largest images. The frames rendered at once hold no more.
constexpr uint64_t kMaxScenePixels = 4 * kMaxImagePixels;
// The stroke work of a scene's layers in all, in outline points times pixels
// of stroke width: the glass draws a disc and a band as wide as the stroke at
// each point of a stroked outline and fills every row of each, so a frame's
// time grows with both. A shape layer at its outline-point limit stroked 280
// pixels wide, or sixteen text layers of a 40-letter line stroked 150 pixels
// wide, come to about this, and a frame of it takes the glass some seconds.
constexpr double kMaxStrokeWork = 16777216;

// Builds the scene from JSON text; image paths are relative to base_dir.
// False with a one-line reason (no partial scene is used).
bool LoadScene(Host& host, const std::string& json_text, const std::string& base_dir, Scene* scene,
               std::string* error);

// Whether the effect's "Glass Shape Layer (Adj Layer)" names a layer.
bool NamesGlassShapeLayer(const EffectInstance& inst);

// The files a loaded scene reads: the images of its layers and the fonts of
// its text layers, for the commands to keep their outputs off them.
InputFiles SceneInputFiles(const Scene& scene);

// One line for each glass that will not draw what the scene seems to ask:
// an adjustment-layer effect with no glass shape to work from (the library
// then takes the whole layer as glass), or shape contents the glass does not
// follow.
std::vector<std::string> GlassSourceWarnings(const Scene& scene);

// The built-in scene: a line of text and a star that are their own glass and
// a rounded rectangle taken from an image, over a colourful background. Its images are written into the host's temp folder.
std::string DefaultSceneJson(Host& host, std::string* base_dir);

}  // namespace vhost
