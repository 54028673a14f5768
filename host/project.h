// The host's project: compositions holding layers. Effects run for an instance
// that sits on a layer. Later stages of the effect ask more of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/aegp_api.h"

namespace vhost {

struct Comp;
struct Layer;

// A project item: a composition, a footage file or a solid.
struct Item {
    int32_t id = 0;
    AEGP_ItemType type = AEGP_ItemType_NONE;
    bool solid = false;  // footage that is a solid colour
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    std::string path;            // footage: the image file
    PF_Pixel8 color{255, 0, 0, 0};  // solids
    Comp* comp = nullptr;        // compositions
};

// A value over time: a constant (one key) or linear keyframes, up to three
// dimensions, and the expression the user may have written on it.
struct Keyframe {
    double seconds;
    double v[3];
};
struct Track {
    int dims = 2;
    std::vector<Keyframe> keys;
    bool animated = false;    // keyed by AddKey; a constant has no keyframes
    std::string expression;   // UTF-8; empty: none
    bool expressionOn = false;

    void SetConstant(double x, double y = 0, double z = 0);
    void AddKey(double seconds, double x, double y = 0, double z = 0);
    // Linear between keys, held before the first and after the last.
    Keyframe ValueAt(double seconds) const;
    int KeyframeCount() const { return animated ? static_cast<int>(keys.size()) : 0; }
};

// What the host's expression engine makes of an expression in a composition:
// numbers, and lists of terms that are numbers or thisComp.width/height,
// each optionally multiplied or divided by a number. False for anything else,
// a result that is not finite included (the host then keeps the value before
// the expression).
bool EvaluateExpression(const std::string& text, const Comp& comp, int dims, double out[3]);

// A stream's value as the host uses it, to draw the layer and to answer a
// plug-in: the expression's result when the stream has one switched on that
// evaluates in comp, else the value at that time.
Keyframe TrackValue(const Track& track, const Comp* comp, double seconds);

// A layer's properties as the host keeps them: a tree of named streams. A group
// holds children; every other node holds one value over time. Key times are
// composition seconds, like the transform tracks above.
enum class PropertyKind { Group, Scalar, Point, Color, Path };

// One path vertex; both tangents are relative to the vertex.
struct PathVertex {
    double x = 0, y = 0;
    double inX = 0, inY = 0;
    double outX = 0, outY = 0;
};
struct PathShape {
    std::vector<PathVertex> vertices;
    bool open = false;
};
struct PathKey {
    double seconds;
    PathShape shape;
};

struct Property {
    std::string matchName;
    PropertyKind kind = PropertyKind::Group;
    bool eyeball = true;  // the eye switch: off hides the group or item
    std::vector<std::unique_ptr<Property>> children;  // groups only, in index order
    // Scalars: 1 dimension; points: 2; colours: 3 (red, green, blue; alpha is 1).
    Track track;
    std::vector<PathKey> pathKeys;  // paths, in time order

    Property() = default;
    // Deep copies: a project copy owns its own tree.
    Property(const Property& other);
    Property& operator=(const Property& other);

    Property* AddGroup(const std::string& name);
    Property* AddScalar(const std::string& name, double value);
    Property* AddPoint(const std::string& name, double x, double y);
    Property* AddColor(const std::string& name, double red, double green, double blue);
    Property* AddPath(const std::string& name, const PathShape& shape);
    // The first child with this match name, or null.
    Property* Child(const std::string& name) const;
    // Adds or replaces the path key at this time.
    void AddPathKey(double seconds, const PathShape& shape);
    // Vertex by vertex linear between keys of the same shape layout (vertex
    // count and open flag), else held from the earlier key; held outside the keys.
    PathShape PathAt(double seconds) const;
};

// Anchor point, position, scale (percent), rotation (degrees) and opacity
// (percent) of a layer.
struct LayerTransform {
    Track anchor, position, scale, rotation, opacity;
    LayerTransform();
};

// A text layer's document as the user set it: the text and how it is set.
struct TextStyle {
    std::string text;      // UTF-8; "\n" or "\r" starts a line
    std::string fontFile;  // empty: no document (outlines a test made by hand)
    double size = 36;       // pixels per em
    double tracking = 0;    // thousandths of an em after each character
    double leading = 0;     // baseline to baseline in pixels; 0: 1.2 times the size
    int justification = 0;  // 0 left, 1 centre, 2 right
    bool fill = true;
    double strokeWidth = 0;  // in the layer's own space, before its transform
};

// A text layer's glyph outlines, in composition coordinates, laid out from
// its document, and the document's fill and stroke (what the scripting engine
// answers; the stroke width in composition pixels). The counts a host claims
// can be set apart from the outlines, for a host that misreports.
struct TextLayerContent {
    TextStyle document;
    std::vector<PathShape> outlines;
    bool applyFill = true;
    bool applyStroke = false;
    double strokeWidth = 0;
    A_long claimedOutlines = -1;  // -1: the number of outlines
    A_long claimedSegments = -1;  // for every outline; -1: as its vertices make
    bool wrapVertices = false;    // every vertex index answers, wrapping round the vertices
};

// An effect applied to a layer: its current parameter values and UI state,
// entry 0 the input layer, made from the effect's definitions when it is
// applied. Values are constants unless a parameter is keyed or carries an
// expression in `paramTracks`.
struct EffectInstance {
    int64_t uid = 0;       // the same effect across copies of the project
    int effect = -1;       // index into Host::Effects(); -1 for another maker's effect
    Layer* layer = nullptr;
    PF_Handle sequenceData = nullptr;
    std::vector<PF_ParamDef> params;
    // Layer parameters: the chosen layer id by parameter index (0 = none).
    std::map<PF_ParamIndex, int32_t> layerChoices;
    // Parameters that are keyed or carry an expression, by index (one dimension).
    std::map<PF_ParamIndex, Track> paramTracks;
    // The installed effect's match name: filled from the loaded effects, or set
    // by a test for an effect of another maker; empty when the host cannot say.
    std::string matchName;
    // The name of the effect in the layer's stack (UTF-8); empty: the effect's own name.
    std::string stackName;
    // Held across each render command of this instance when its effect says
    // it writes sequence data during render, as a real host serialises them.
    std::recursive_mutex renderLock;
    // Render commands of this instance running now, and the most ever at once.
    std::atomic<int> rendering{0};
    std::atomic<int> peakRendering{0};

    EffectInstance() = default;
    // A copy (in a copy of the project, or on a duplicated layer) takes the
    // values; its render state starts afresh.
    EffectInstance(const EffectInstance& other);
    EffectInstance& operator=(const EffectInstance& other);
};

struct Layer {
    int32_t id = 0;  // unique within its composition only
    std::string name;
    AEGP_LayerFlags flags = AEGP_LayerFlag_VIDEO_ACTIVE;
    Comp* comp = nullptr;
    Item* source = nullptr;  // none for shape and text layers
    AEGP_ObjectType objectType = AEGP_ObjectType_AV;
    LayerTransform transform;
    std::vector<EffectInstance*> effects;  // in stack order
    // The layer this one is parented to: the host's layer-to-world transform
    // follows it, the transform streams do not.
    Layer* parent = nullptr;
    // Where the layer's time 0 lies in its composition: comp time = layer time + offset.
    double offsetSeconds = 0;
    // Masks drawn on the layer; only their number is modelled.
    int32_t maskCount = 0;
    // The layer whose alpha or luma mattes this one; null for none.
    Layer* trackMatte = nullptr;
    // When the layer starts and how long it lasts, in composition seconds.
    double inPoint = 0;
    double duration = 10;
    // The layer's root property group (its streams by match name); shape
    // layers keep their contents in it (host/shape_contents.h builds them).
    Property properties;
    TextLayerContent text;  // text layers
};

struct Comp {
    Item* item = nullptr;
    int32_t itemId = 0;
    std::string name;
    int32_t width = 1920;
    int32_t height = 1080;
    double duration = 10;  // seconds
    // The composition's Resolution: its frames render at 1/downsample of the
    // full size (1 Full, 2 Half, 3 Third, 4 Quarter), and effects get that
    // factor in their in_data.
    int16_t downsample = 1;
    std::vector<std::unique_ptr<Layer>> layers;
    int32_t nextLayerId = 1;
    std::vector<int32_t> selection;  // selected layer ids
};

// The host's scripting engine as a test sets it up.
struct ScriptEngine {
    bool available = true;
    // A test's own answer in place of the engine's: the result handle holds
    // exactly these bytes, no terminator added.
    bool overrideAnswer = false;
    std::string answer;
    std::vector<std::string> scripts;  // every script run, in order
};

// The whole project is a value: a copy owns copies of every item, composition,
// layer and effect with the links between them made anew, so an undo step is
// a copy taken when its group starts.
struct Project {
    std::vector<std::unique_ptr<Item>> items;  // in project order
    std::vector<std::unique_ptr<Comp>> comps;
    std::vector<std::unique_ptr<EffectInstance>> effects;  // every applied effect
    int32_t nextItemId = 1;
    int64_t nextEffectUid = 1;
    int32_t mostRecentCompItemId = 0;  // 0: the first composition
    ScriptEngine scripting;
    bool itemsCycle = false;  // the item after the last is the first again: a walk never ends

    Project() = default;
    Project(const Project& other);
    Project& operator=(const Project& other);
    Project(Project&&) = default;
    Project& operator=(Project&&) = default;

    Comp* AddComp(const std::string& name, int32_t width = 1920, int32_t height = 1080);
    Item* AddFootage(const std::string& name, const std::string& path, int32_t width,
                     int32_t height);
    Item* AddSolid(const std::string& name, PF_Pixel8 color, int32_t width, int32_t height);
    Layer* AddLayer(Comp* comp, const std::string& name, AEGP_LayerFlags flags,
                    Item* source = nullptr, AEGP_ObjectType type = AEGP_ObjectType_AV);
    Comp* FindComp(int32_t itemId) const;
    Item* FindItem(int32_t itemId) const;
    // A new effect on the layer (appended to its stack), not yet set up.
    EffectInstance* AddEffect(Layer* layer);
    // Takes the effect off its layer and forgets it.
    void RemoveEffect(EffectInstance* effect);
    EffectInstance* FindEffect(int64_t uid) const;
    // Removes the layer with its effects (forgotten without setdown) and
    // clears the layer parameters, mattes, parents and selections naming it.
    void RemoveLayer(Layer* layer);
};

// A plain text account of the project: compositions, layers in order with
// their ids, names, flags, times, transforms with expressions, and effects
// with every parameter value. Two projects with the same account are the
// same to the plug-in.
std::string DescribeProject(const Project& project);
// The same account of one property and everything under it.
std::string DescribeProperty(const Property& property);

}  // namespace vhost
