// A shape layer's property tree in the simulated host, the plug-in's readers
// of it, and the shape primitives they build.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/shape_contents.h"
#include "shapes/shape_primitives.h"
#include "shapes/shape_streams.h"

namespace {

using vhost::PathShape;
using vhost::Property;

// Checks the plug-in's stream readers and contour builders against a simulated host. A fixture
// builds a small layer tree, opens stream handles by walking match names, and calls the readers
// with results preset to odd values, so a test can tell a written result from an untouched one.
// Teardown closes the handles on the shared list and then requires the host's count of open
// objects to be zero, which turns a leaked stream or value into a failure. The primitive tests
// need no host and compare flat x, y arrays with computed geometry. The last tests swap one suite
// for a fake that claims absurd counts, to show that the readers' loops are bounded.
constexpr AEGP_PluginID kPlugin = 7;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A value over a scale of 100 units per second, so A_Time{100, 100} further down is one second and
// A_Time{300, 100} is three.
const A_Time kTime0{0, 100};

// Compares whole strings, so a logged entry that has anything after the call's name is not
// counted.
size_t Count(const std::vector<std::string>& calls, const std::string& name) {
    size_t n = 0;
    for (const std::string& c : calls) n += c == name ? 1 : 0;
    return n;
}

// A shape layer holding one group with a rectangle, and a suite handler on
// the host. Streams the test opens through Open are disposed at the end, after
// which the host must hold nothing the plug-in opened.
class ShapeStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vhost::Comp* comp = host.project.AddComp("Comp");
        layer = host.project.AddLayer(comp, "Shapes", AEGP_LayerFlag_VIDEO_ACTIVE, nullptr,
                                      AEGP_ObjectType_VECTOR);
        // The returned group and rectangle point into the host's own tree. Tests change values,
        // keys and the eye switch through them, behind the suites' back, and then read through the
        // suites.
        group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
        rect = vhost::AddRect(group, 100, 50, 10, 20, 0);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the host and its suites still answer. A test
        // that disposes a held stream itself must also take it off the list, or it would be
        // disposed twice here.
        for (AEGP_StreamRefH s : held) Streams()->AEGP_DisposeStream(s);
        EXPECT_EQ(host.OpenObjects(), 0);
    }

    const AEGP_StreamSuite11* Streams() { return suites.Get<AEGP_StreamSuite11>(); }
    const AEGP_DynamicStreamSuite5* Dynamic() { return suites.Get<AEGP_DynamicStreamSuite5>(); }
    // The simulated host uses the address of its Layer object as the handle, so a cast is the
    // whole conversion.
    AEGP_LayerH LayerH() const { return reinterpret_cast<AEGP_LayerH>(layer); }

    // The stream at the end of a match-name path from the layer's root.
    AEGP_StreamRefH Open(std::initializer_list<const char*> names) {
        AEGP_StreamRefH s = nullptr;
        EXPECT_EQ(Dynamic()->AEGP_GetNewStreamRefForLayer(kPlugin, LayerH(), &s), 0);
        // Goes down one level per name. The child is opened while its parent is still open, then
        // the parent is closed, so only the last handle outlives the loop. The checks are EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        for (const char* name : names) {
            AEGP_StreamRefH child = nullptr;
            EXPECT_EQ(FindChildStreamByMatchName(suites, kPlugin, s, name, &child), 1) << name;
            Streams()->AEGP_DisposeStream(s);
            s = child;
        }
        // Ownership passes to the list here, so callers use the returned handle without disposing
        // it.
        held.push_back(s);
        return s;
    }
    // The items of the fixture's group.
    AEGP_StreamRefH OpenItems() {
        return Open({"ADBE Root Vectors Group", "ADBE Vector Group", "ADBE Vectors Group"});
    }
    // A call opens a new handle even if the rectangle is already open, and that handle adds to the
    // host's count of open objects until teardown.
    AEGP_StreamRefH OpenRect() {
        return Open({"ADBE Root Vectors Group", "ADBE Vector Group", "ADBE Vectors Group",
                     "ADBE Vector Shape - Rect"});
    }

    vhost::Host host;
    // Built from the host's basic suite, so it must stay declared after the host: members are
    // constructed in order and destroyed in reverse.
    AEGP_SuiteHandler suites{host.BasicSuite()};
    vhost::Layer* layer = nullptr;
    Property* group = nullptr;
    Property* rect = nullptr;
    std::vector<AEGP_StreamRefH> held;
};

// ---- The host's tree ----------------------------------------------------------------------

TEST_F(ShapeStreamsTest, HostTreeGivesGroupsNamesKindsAndValuesThroughTheSuites) {
    // The 2 is the fill rule that is read back near the end of this test.
    Property* fill = vhost::AddFill(group, 2, 40);
    const PathShape tri{{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}}, false};
    vhost::AddPath(group, tri);
    const AEGP_DynamicStreamSuite5* ds = Dynamic();
    const AEGP_StreamSuite11* ss = Streams();

    AEGP_StreamRefH root = nullptr;
    // This handle and the contents handle are opened directly, not through Open, so that the count
    // of open objects can be checked before they are disposed by hand.
    ASSERT_EQ(ds->AEGP_GetNewStreamRefForLayer(kPlugin, LayerH(), &root), 0);
    A_long count = -1;
    ASSERT_EQ(ds->AEGP_GetNumStreamsInGroup(root, &count), 0);
    EXPECT_EQ(count, 2);  // the contents, then the effect stack
    AEGP_StreamRefH contents = nullptr;
    ASSERT_EQ(ds->AEGP_GetNewStreamRefByIndex(kPlugin, root, 0, &contents), 0);
    char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE] = {};
    ASSERT_EQ(ds->AEGP_GetMatchName(contents, name), 0);
    EXPECT_STREQ(name, "ADBE Root Vectors Group");
    AEGP_StreamRefH outOfRange = nullptr;
    // The group reports two children, so index 2 is the first one past the end. The refused call
    // must leave the handle null and add nothing to the open count.
    EXPECT_NE(ds->AEGP_GetNewStreamRefByIndex(kPlugin, root, 2, &outOfRange), 0);
    EXPECT_EQ(outOfRange, nullptr);
    EXPECT_EQ(host.OpenObjects(), 2);  // every handle counted
    ss->AEGP_DisposeStream(contents);
    ss->AEGP_DisposeStream(root);

    const AEGP_StreamRefH items = OpenItems();
    ASSERT_EQ(ds->AEGP_GetNumStreamsInGroup(items, &count), 0);
    EXPECT_EQ(count, 3);  // rectangle, fill, path in the order added

    // Pairs a parent with a child name and the type expected for it. The parents come from Open
    // and stay on the held list; row 3, the fill item, is used again after the loop.
    const struct {
        AEGP_StreamRefH parent;
        const char* name;
        AEGP_StreamType type;
    } kinds[] = {{items, "ADBE Vector Shape - Rect", AEGP_StreamType_NO_DATA},
                 {OpenRect(), "ADBE Vector Rect Size", AEGP_StreamType_TwoD_SPATIAL},
                 {OpenRect(), "ADBE Vector Rect Roundness", AEGP_StreamType_OneD},
                 {Open({"ADBE Root Vectors Group", "ADBE Vector Group", "ADBE Vectors Group",
                        "ADBE Vector Graphic - Fill"}),
                  "ADBE Vector Fill Color", AEGP_StreamType_COLOR},
                 {Open({"ADBE Root Vectors Group", "ADBE Vector Group", "ADBE Vectors Group",
                        "ADBE Vector Shape - Group"}),
                  "ADBE Vector Shape", AEGP_StreamType_MASK}};
    for (const auto& k : kinds) {
        AEGP_StreamRefH s = nullptr;
        ASSERT_EQ(FindChildStreamByMatchName(suites, kPlugin, k.parent, k.name, &s), 1) << k.name;
        AEGP_StreamType type = AEGP_StreamType_NO_DATA;
        EXPECT_EQ(ss->AEGP_GetStreamType(s, &type), 0);
        EXPECT_EQ(type, k.type) << k.name;
        A_long n = 0;  // only groups have children
        // Success of the child count must coincide with the type being NO_DATA: the rectangle item
        // passes, while the size, roundness, colour and outline streams must be refused.
        EXPECT_EQ(ds->AEGP_GetNumStreamsInGroup(s, &n) == 0, k.type == AEGP_StreamType_NO_DATA);
        AEGP_StreamValue2 v{};
        const A_Err err = ss->AEGP_GetNewStreamValue(kPlugin, s, AEGP_LTimeMode_CompTime, &kTime0, 0, &v);
        EXPECT_EQ(err == 0, k.type != AEGP_StreamType_NO_DATA) << k.name;  // a group has no value
        if (k.type == AEGP_StreamType_COLOR) {
            EXPECT_EQ(v.val.color.alphaF, 1.0);
        }
        if (k.type == AEGP_StreamType_TwoD_SPATIAL) {
            EXPECT_EQ(v.val.two_d.y, 50.0);
        }
        // A value exists to be disposed only if the fetch succeeded, and the group row's fetch is
        // expected to fail.
        if (err == 0) ss->AEGP_DisposeStreamValue(&v);
        ss->AEGP_DisposeStream(s);
    }
    double rule = 0;
    EXPECT_EQ(ReadScalarStream(suites, kPlugin, kinds[3].parent, "ADBE Vector Fill Rule", kTime0, &rule), 1);
    EXPECT_EQ(rule, 2.0);
    // Switched off in the tree itself; the suite must report it in the flags of a handle opened
    // afterwards.
    fill->eyeball = false;
    AEGP_StreamRefH f = nullptr;
    ASSERT_EQ(FindChildStreamByMatchName(suites, kPlugin, items, "ADBE Vector Graphic - Fill", &f), 1);
    // Starts with all bits set, so the eyeball bit can only be clear below if the host wrote the
    // flags.
    AEGP_DynStreamFlags flags = -1;
    EXPECT_EQ(ds->AEGP_GetDynamicStreamFlags(f, &flags), 0);
    EXPECT_EQ(flags & AEGP_DynStreamFlag_ACTIVE_EYEBALL, 0);
    ss->AEGP_DisposeStream(f);

    // The transform streams of the layer are still served beside the tree.
    AEGP_StreamRefH pos = nullptr;
    ASSERT_EQ(ss->AEGP_GetNewLayerStream(kPlugin, LayerH(), AEGP_LayerStream_POSITION, &pos), 0);
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    EXPECT_EQ(ss->AEGP_GetStreamType(pos, &type), 0);
    EXPECT_EQ(type, AEGP_StreamType_TwoD_SPATIAL);
    // A transform stream is a leaf, so asking for its child count must fail, as it does for the
    // value streams above.
    EXPECT_NE(ds->AEGP_GetNumStreamsInGroup(pos, &count), 0);
    ss->AEGP_DisposeStream(pos);
}

TEST_F(ShapeStreamsTest, HostOutlinesCloseOnVertexZeroAndDieWithTheirValue) {
    // Three vertices: closed they make three segments, the last one returning to vertex 0, and
    // open they make two.
    const PathShape square{{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0}},
                           false};
    PathShape open = square;
    open.open = true;
    const AEGP_StreamSuite11* ss = Streams();
    const AEGP_MaskOutlineSuite5* mo = suites.Get<AEGP_MaskOutlineSuite5>();
    // The second round adds a path beside the first, and both have the same match name. That is
    // why the item is opened by index and not by name.
    for (const PathShape& shape : {square, open}) {
        vhost::AddPath(group, shape);
        AEGP_StreamRefH items = OpenItems();
        AEGP_StreamRefH path = nullptr;
        // The newest path item is the last child.
        A_long count = 0;
        Dynamic()->AEGP_GetNumStreamsInGroup(items, &count);
        AEGP_StreamRefH it = nullptr;
        ASSERT_EQ(Dynamic()->AEGP_GetNewStreamRefByIndex(kPlugin, items, count - 1, &it), 0);
        ASSERT_EQ(FindChildStreamByMatchName(suites, kPlugin, it, "ADBE Vector Shape", &path), 1);
        ss->AEGP_DisposeStream(it);
        AEGP_StreamValue2 v{};
        ASSERT_EQ(ss->AEGP_GetNewStreamValue(kPlugin, path, AEGP_LTimeMode_CompTime, &kTime0, 0, &v), 0);
        A_long segments = 0;
        // Preset to a value that is neither 0 nor 1, so the check below proves that the host wrote
        // the flag.
        A_Boolean isOpen = 9;
        ASSERT_EQ(mo->AEGP_GetMaskOutlineNumSegments(v.val.mask, &segments), 0);
        ASSERT_EQ(mo->AEGP_IsMaskOutlineOpen(v.val.mask, &isOpen), 0);
        EXPECT_EQ(segments, shape.open ? 2 : 3);
        EXPECT_EQ(isOpen, shape.open ? 1 : 0);
        AEGP_MaskVertex last{}, beyond{};
        // The segment count is itself a valid vertex index. Closed, index 3 wraps to vertex 0 with
        // x 0; open, index 2 is the last vertex with x 10. One index further, or a negative one,
        // is refused.
        EXPECT_EQ(mo->AEGP_GetMaskOutlineVertexInfo(v.val.mask, segments, &last), 0);
        EXPECT_EQ(last.x, shape.open ? 10.0 : 0.0);  // a closed outline ends on vertex 0
        EXPECT_NE(mo->AEGP_GetMaskOutlineVertexInfo(v.val.mask, segments + 1, &beyond), 0);
        EXPECT_NE(mo->AEGP_GetMaskOutlineVertexInfo(v.val.mask, -1, &beyond), 0);
        // Copied out first, because the handle has to be tried again after the value that owned it
        // is gone.
        const AEGP_MaskOutlineValH stale = v.val.mask;
        ss->AEGP_DisposeStreamValue(&v);
        EXPECT_NE(mo->AEGP_GetMaskOutlineNumSegments(stale, &segments), 0);  // refused, not read
        ss->AEGP_DisposeStream(path);
    }
}

TEST_F(ShapeStreamsTest, HostValuesFollowKeysInCompositionOrLayerTime) {
    // Shifts the layer one second later in the composition, so the two time modes give different
    // answers for the same A_Time.
    layer->offsetSeconds = 1;
    // The constant width of 100 acts as a key at 0 s. With 300 at 2 s, the width is 200 at 1 s of
    // composition time and 300 at 1 s of layer time.
    rect->Child("ADBE Vector Rect Size")->track.AddKey(2, 300, 150);
    Property* path = vhost::AddPath(group, {{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}}, true});
    // Same vertex count as the starting path, so the two blend. At 1 s, halfway, vertex 1 has x
    // (10 + 30) / 2 = 20 and outX (0 + 2) / 2 = 1.
    path->Child("ADBE Vector Shape")->AddPathKey(2, {{{0, 0, 0, 0, 0, 0}, {30, 0, 0, 0, 2, 0}}, true});
    path->Child("ADBE Vector Shape")->AddPathKey(4, {{{0, 0, 0, 0, 0, 0}}, true});  // other layout: held
    const AEGP_StreamRefH r = OpenRect();
    const AEGP_StreamSuite11* ss = Streams();
    AEGP_StreamRefH size = nullptr;
    ASSERT_EQ(FindChildStreamByMatchName(suites, kPlugin, r, "ADBE Vector Rect Size", &size), 1);
    const A_Time oneSecond{100, 100};
    for (const auto mode : {AEGP_LTimeMode_CompTime, AEGP_LTimeMode_LayerTime}) {
        AEGP_StreamValue2 v{};
        ASSERT_EQ(ss->AEGP_GetNewStreamValue(kPlugin, size, mode, &oneSecond, 0, &v), 0);
        // Keys are in composition time; layer time 1 s is composition time 2 s.
        EXPECT_DOUBLE_EQ(v.val.two_d.x, mode == AEGP_LTimeMode_CompTime ? 200 : 300);
        ss->AEGP_DisposeStreamValue(&v);
    }
    ss->AEGP_DisposeStream(size);
    const PathShape mid = path->Child("ADBE Vector Shape")->PathAt(1);
    ASSERT_EQ(mid.vertices.size(), 2u);
    EXPECT_DOUBLE_EQ(mid.vertices[1].x, 20);
    EXPECT_DOUBLE_EQ(mid.vertices[1].outX, 1);
    // Between the keys at 2 s and 4 s the vertex counts differ, so the earlier path with two
    // vertices stays. After the last key, at 9 s, the path with one vertex applies.
    EXPECT_EQ(path->Child("ADBE Vector Shape")->PathAt(3).vertices.size(), 2u);
    EXPECT_EQ(path->Child("ADBE Vector Shape")->PathAt(9).vertices.size(), 1u);
}

// ---- Stream readers -----------------------------------------------------------------------

TEST_F(ShapeStreamsTest, ReadersFetchValuesAtTheGivenTime) {
    // The size goes from 100 by 50 at 0 s to 300 by 150 at 2 s, so the read at 1 s gives 200 by
    // 100.
    rect->Child("ADBE Vector Rect Size")->track.AddKey(2, 300, 150);
    rect->Child("ADBE Vector Rect Roundness")->track.AddKey(2, 8);
    const AEGP_StreamRefH r = OpenRect();
    double x = -1, y = -1, round = -1;
    EXPECT_EQ(ReadPointStream(suites, kPlugin, r, "ADBE Vector Rect Size", A_Time{100, 100}, &x, &y), 1);
    EXPECT_DOUBLE_EQ(x, 200);
    EXPECT_DOUBLE_EQ(y, 100);
    // Three seconds is past the last key at 2 s, so the key's value of 8 is held.
    EXPECT_EQ(ReadScalarStream(suites, kPlugin, r, "ADBE Vector Rect Roundness", A_Time{300, 100}, &round), 1);
    EXPECT_DOUBLE_EQ(round, 8);
    EXPECT_EQ(host.OpenObjects(), 1);  // only the fixture's rectangle
}

TEST_F(ShapeStreamsTest, AnUnreadablePropertyLeavesTheDefaultAndDisposesWhatItOpened) {
    // Each row breaks a single step of the read: finding the name, counting, opening or naming the
    // children, fetching the value, or the value being finite. Names must match exactly, including
    // case, so a missing letter or a lower-case one finds nothing.
    const struct {
        const char* why;
        const char* name;      // the property asked for
        const char* failing;   // a host call made to fail, or ""
        double hostValue;      // the roundness the host holds
    } cases[] = {
        {"absent name", "ADBE Vector Rect Roundnes", "", 7},
        {"case differs", "ADBE Vector Rect roundness", "", 7},
        {"child count fails", "ADBE Vector Rect Roundness", "AEGP_GetNumStreamsInGroup", 7},
        {"children cannot open", "ADBE Vector Rect Roundness", "AEGP_GetNewStreamRefByIndex", 7},
        {"names cannot be read", "ADBE Vector Rect Roundness", "AEGP_GetMatchName", 7},
        {"value fails", "ADBE Vector Rect Roundness", "AEGP_GetNewStreamValue", 7},
        {"this value fails", "ADBE Vector Rect Roundness",
         "AEGP_GetNewStreamValue ADBE Vector Rect Roundness", 7},
        {"value is NaN", "ADBE Vector Rect Roundness", "", kNaN},
        {"value is infinite", "ADBE Vector Rect Roundness", "", -kInf},
    };
    const AEGP_StreamRefH r = OpenRect();
    // Taken after the rectangle is opened, so a later difference comes from the reader alone.
    const int before = host.OpenObjects();
    for (const auto& c : cases) {
        // The host holds 7, NaN or minus infinity, and the output starts at 42, so a value that
        // slips through on a failure shows up as a change.
        rect->Child("ADBE Vector Rect Roundness")->track.SetConstant(c.hostValue);
        // A failure can name just the call, or the call and a property, which limits it to that
        // property's stream. An empty string means no host call fails in the row.
        if (*c.failing != '\0') host.FailCall(c.failing);
        double value = 42;
        EXPECT_EQ(ReadScalarStream(suites, kPlugin, r, c.name, kTime0, &value), 0) << c.why;
        EXPECT_EQ(value, 42) << c.why;
        EXPECT_EQ(host.OpenObjects(), before) << c.why;  // streams and values alike
        // Failures stay set until cleared, and one left over would reach the next row.
        host.ClearFailures();
    }
    double x = 5, y = 6;
    // Only y is NaN. The valid x of 100 must not be stored either, since half a point would mix a
    // new coordinate with an old one.
    rect->Child("ADBE Vector Rect Size")->track.SetConstant(100, kNaN);
    EXPECT_EQ(ReadPointStream(suites, kPlugin, r, "ADBE Vector Rect Size", kTime0, &x, &y), 0);
    EXPECT_EQ(x, 5);  // x and y change together or not at all
    EXPECT_EQ(y, 6);
}

TEST_F(ShapeStreamsTest, ChildSearchSkipsAChildThatCannotOpenAndRefusesNullArguments) {
    const AEGP_StreamRefH r = OpenRect();
    // Only the size child fails to open. Roundness comes after it, so it is found only if the
    // search goes on past the failure.
    host.FailCall("AEGP_GetNewStreamRefByIndex ADBE Vector Rect Size");  // index 0
    // The rectangle's real roundness is 0, so the output starts at -1 to tell a successful read
    // from an untouched value.
    double round = -1;
    EXPECT_EQ(ReadScalarStream(suites, kPlugin, r, "ADBE Vector Rect Roundness", kTime0, &round), 1);
    EXPECT_EQ(round, 0);
    host.ClearFailures();

    // Any non-null address will do, as it is only compared. It shows that a refused search sets
    // the output to null and does not leave an old handle there.
    AEGP_StreamRefH child = reinterpret_cast<AEGP_StreamRefH>(&round);
    EXPECT_EQ(FindChildStreamByMatchName(suites, kPlugin, nullptr, "ADBE Vector Rect Size", &child), 0);
    EXPECT_EQ(child, nullptr);
    child = reinterpret_cast<AEGP_StreamRefH>(&round);
    EXPECT_EQ(FindChildStreamByMatchName(suites, kPlugin, r, nullptr, &child), 0);
    EXPECT_EQ(child, nullptr);
}

TEST_F(ShapeStreamsTest, EyeSwitchIsOnUnlessTheHostSaysOff) {
    const AEGP_StreamRefH r = OpenRect();
    EXPECT_EQ(StreamEyeballOn(suites, r), 1);
    rect->eyeball = false;
    EXPECT_EQ(StreamEyeballOn(suites, r), 0);
    // The switch is still off in the tree, so the 1 expected next can only be the default for
    // flags that cannot be read.
    host.FailCall("AEGP_GetDynamicStreamFlags");
    EXPECT_EQ(StreamEyeballOn(suites, r), 1);
}

// A suite the host withholds stops the read with error 516 before anything is opened.
TEST_F(ShapeStreamsTest, AMissingSuiteStopsTheRead) {
    vhost::AddPath(group, {{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}}, false});
    // Both items are opened with the fixture's own handler before any suite is withheld, so only
    // the read under test meets the gap.
    const AEGP_StreamRefH r = OpenRect();
    const AEGP_StreamRefH pathItem = Open({"ADBE Root Vectors Group", "ADBE Vector Group",
                                           "ADBE Vectors Group", "ADBE Vector Shape - Group"});
    const int before = host.OpenObjects();
    // A scalar read needs the dynamic stream and stream suites; a path read needs the mask outline
    // suite as well, hence three path rows.
    const struct {
        const char* suite;
        int32_t version;
        bool path;  // read a path, else a scalar
    } cases[] = {{kAEGPDynamicStreamSuite, 5, false}, {kAEGPStreamSuite, 11, false},
                 {kAEGPDynamicStreamSuite, 5, true},  {kAEGPStreamSuite, 11, true},
                 {kAEGPMaskOutlineSuite, 5, true}};
    for (const auto& c : cases) {
        host.Withhold(c.suite, c.version);
        // Built after the suite is withheld, so it cannot hold that suite from an earlier
        // acquisition.
        AEGP_SuiteHandler fresh(host.BasicSuite());
        double value = 42;
        std::vector<PointArray> out;
        int32_t open = 7;
        try {
            if (c.path)
                ReadShapePath(fresh, kPlugin, pathItem, kTime0, Affine2D{}, out, &open);
            else
                ReadScalarStream(fresh, kPlugin, r, "ADBE Vector Rect Roundness", kTime0, &value);
            // Reached only if the read returned normally, which would mean that the missing suite
            // went unnoticed.
            ADD_FAILURE() << c.suite << " withheld, no error";
        } catch (const MissingSuiteError& e) {
            EXPECT_EQ(e.code, PF_Err_BAD_CALLBACK_PARAM);
        }
        // Outputs must be as they were before the call: the scalar default, the empty list and the
        // open flag of 7, whichever reader ran.
        EXPECT_EQ(value, 42);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(open, 7);
        EXPECT_EQ(host.OpenObjects(), before) << c.suite;
        host.RestoreSuites();
    }
}

// ---- Primitives ---------------------------------------------------------------------------

TEST(ShapePrimitivesTest, RectangleCornersAndRoundedArcs) {
    // A roundness of 0, 0.01, a negative one or NaN gives four sharp corners. Otherwise each
    // corner is an arc of 9 points, 36 in all, and 40 also tests the clamp to 25.
    const struct {
        double roundness;
        size_t points;
    } cases[] = {{0, 4}, {0.01, 4}, {-5, 4}, {kNaN, 4}, {40, 36}, {10, 36}};
    for (const auto& c : cases) {
        std::vector<PointArray> out;
        AddRectContour(out, Affine2D{}, 0, 0, 100, 50, c.roundness);
        ASSERT_EQ(out.size(), 1u);
        const PointArray& p = out[0];
        // Points are stored flat as x, y pairs, so the array is twice as long as the point count.
        ASSERT_EQ(p.size(), 2 * c.points) << c.roundness;
        if (c.points == 4) {
            // Compared exactly, starting at the top left and going clockwise on screen, where y
            // grows downwards.
            EXPECT_EQ(p, (PointArray{-50, -25, 50, -25, 50, 25, -50, 25})) << c.roundness;
            continue;
        }
        // Radius clamped to half the shorter side; every arc point lies on its
        // corner's circle, and the outline touches all four sides.
        const double r = std::min(c.roundness, 25.0);
        // In the order the arcs are laid down: top right, bottom right, bottom left, top left. At
        // the clamped radius of 25 the centres fall together in pairs at (25, 0) and (-25, 0), and
        // the short sides become half circles.
        const double centres[4][2] = {{50 - r, -25 + r}, {50 - r, 25 - r}, {-50 + r, 25 - r},
                                      {-50 + r, -25 + r}};
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        for (size_t i = 0; i < c.points; ++i) {
            // Nine points per arc, so points 0 to 8 belong to the first centre, 9 to 17 to the
            // second, and so on.
            const double* cc = centres[i / 9];
            EXPECT_NEAR(std::hypot(p[2 * i] - cc[0], p[2 * i + 1] - cc[1]), r, 1e-9);
            minX = std::min(minX, p[2 * i]), maxX = std::max(maxX, p[2 * i]);
            minY = std::min(minY, p[2 * i + 1]), maxY = std::max(maxY, p[2 * i + 1]);
        }
        EXPECT_NEAR(minX, -50, 1e-9);
        EXPECT_NEAR(maxX, 50, 1e-9);
        EXPECT_NEAR(minY, -25, 1e-9);
        EXPECT_NEAR(maxY, 25, 1e-9);
        EXPECT_NEAR(p[0], 50 - r, 1e-9);  // arc 1 starts on the top side
        EXPECT_NEAR(p[1], -25, 1e-9);
    }
}

TEST(ShapePrimitivesTest, EllipsePointsLieOnTheEllipse) {
    std::vector<PointArray> out;
    // Centre (3, -4) and full size 100 by 50, so the radii are 50 and 25 and the rightmost x is 3
    // + 50 = 53.
    AddEllipseContour(out, Affine2D{}, 3, -4, 100, 50);
    ASSERT_EQ(out.size(), 1u);
    const PointArray& p = out[0];
    ASSERT_EQ(p.size(), 128u);
    EXPECT_DOUBLE_EQ(p[0], 53);  // the rightmost point first
    EXPECT_DOUBLE_EQ(p[1], -4);
    // Index 16 of 64 is a quarter turn on, where x is back at the centre and y is -4 + 25 = 21.
    EXPECT_NEAR(p[32], 3, 1e-12);  // the 17th point is the lowest
    EXPECT_NEAR(p[33], 21, 1e-12);
    for (size_t i = 0; i < 64; ++i) {
        // Offsets from the centre divided by the radii, which turns the ellipse into a unit
        // circle.
        const double u = (p[2 * i] - 3) / 50, v = (p[2 * i + 1] + 4) / 25;
        EXPECT_NEAR(u * u + v * v, 1, 1e-12) << i;
    }
}

TEST(ShapePrimitivesTest, StarPointsAlternateOnTheTwoRadiiAtEvenAngles) {
    // The count is rounded and then held between 3 and 100: 2.4 rounds to 2 and is raised to 3,
    // 5.5 becomes 6, and 250 becomes 100. NaN and minus infinity give 3, plus infinity gives 100.
    const struct {
        int32_t isStar;
        double points;
        size_t n;  // corners after rounding and clamping
    } cases[] = {{1, 5, 5}, {1, 2.4, 3}, {1, 250, 100}, {1, kNaN, 3}, {1, -kInf, 3},
                 {1, kInf, 100}, {0, 6, 6}, {0, 5.5, 6}};
    for (const auto& c : cases) {
        std::vector<PointArray> out;
        AddStarContour(out, Affine2D{}, c.isStar, c.points, 0, 0, 0, 50, 100);
        ASSERT_EQ(out.size(), 1u);
        const PointArray& p = out[0];
        // A star has an outer and an inner point for each corner, a polygon only the outer one.
        const size_t count = c.isStar != 0 ? 2 * c.n : c.n;
        ASSERT_EQ(p.size(), 2 * count) << c.points;
        EXPECT_NEAR(p[0], 0, 1e-12);  // rotation 0: straight above the centre
        EXPECT_NEAR(p[1], -100, 1e-12);
        // For a star with five corners this is a tenth of a turn, 36 degrees from an outer point
        // to the next inner one.
        const double step = 2 * std::numbers::pi / static_cast<double>(count);
        for (size_t i = 0; i < count; ++i) {
            // Odd indices of a star lie on the inner radius of 50. A polygon ignores that radius
            // and keeps to 100 throughout.
            const double radius = c.isStar != 0 && i % 2 == 1 ? 50 : 100;
            EXPECT_NEAR(std::hypot(p[2 * i], p[2 * i + 1]), radius, 1e-9) << c.points << " " << i;
            const double angle = -std::numbers::pi / 2 + static_cast<double>(i) * step;
            EXPECT_NEAR(p[2 * i], radius * std::cos(angle), 1e-9);
            EXPECT_NEAR(p[2 * i + 1], radius * std::sin(angle), 1e-9);
        }
    }
    std::vector<PointArray> out;  // rotation turns clockwise on screen (y down)
    // A quarter turn moves the first corner from straight above the centre to its right, at (10,
    // 0).
    AddStarContour(out, Affine2D{}, 0, 4, 0, 0, 90, 0, 10);
    EXPECT_NEAR(out[0][0], 10, 1e-12);
    EXPECT_NEAR(out[0][1], 0, 1e-12);
}

TEST(ShapePrimitivesTest, EveryPrimitiveMapsItsPointsThroughTheMap) {
    // Six different terms with skew, scale and offset, so a term that is dropped or put in the
    // wrong place shows in the result.
    const Affine2D m{0.5, 2, -1.5, 0.25, 30, -7};
    using Build = void (*)(std::vector<PointArray>&, const Affine2D&);
    // The rectangle appears twice because sharp and rounded corners give different outlines.
    const Build builds[] = {
        [](std::vector<PointArray>& o, const Affine2D& a) { AddRectContour(o, a, 5, 6, 40, 30, 0); },
        [](std::vector<PointArray>& o, const Affine2D& a) { AddRectContour(o, a, 5, 6, 40, 30, 8); },
        [](std::vector<PointArray>& o, const Affine2D& a) { AddEllipseContour(o, a, 5, 6, 40, 30); },
        [](std::vector<PointArray>& o, const Affine2D& a) { AddStarContour(o, a, 1, 7, 5, 6, 20, 9, 30); },
        [](std::vector<PointArray>& o, const Affine2D& a) {
            // The cubic function appends to an existing polyline and does not start one, so the
            // builder adds an empty one first.
            o.emplace_back();
            AppendCubicSegments(o.back(), a, 0, 0, 10, 40, 50, -20, 60, 5);
        },
    };
    for (Build build : builds) {
        std::vector<PointArray> plain, mapped;
        build(plain, Affine2D{});
        build(mapped, m);
        ASSERT_EQ(plain.size(), 1u);
        ASSERT_EQ(mapped[0].size(), plain[0].size());
        for (size_t i = 0; i < plain[0].size(); i += 2) {
            double x = 0, y = 0;
            // The expected point is the unmapped result put through the map, so this test relies
            // on the tests with the identity map for the shapes themselves.
            MapPoint(m, plain[0][i], plain[0][i + 1], &x, &y);
            EXPECT_DOUBLE_EQ(mapped[0][i], x);
            EXPECT_DOUBLE_EQ(mapped[0][i + 1], y);
        }
    }
}

// Sizes, radii or a map that make a point NaN or infinite give one empty
// polyline, so nothing that is not finite reaches the stroker or the rasteriser.
TEST(ShapePrimitivesTest, GeometryThatIsNotFiniteGivesAnEmptyPolyline) {
    // Turns a finite size into an overflow: half of 1e308 is 5e307, and ten times that is beyond
    // the largest double. The check must therefore cover mapped points, not only the arguments.
    const Affine2D magnify{10, 0, 0, 10, 0, 0};
    using Build = void (*)(std::vector<PointArray>&, const Affine2D&);
    const struct {
        const char* why;
        Build build;
        Affine2D m;
    } cases[] = {
        {"rect NaN width", [](std::vector<PointArray>& o, const Affine2D& a) { AddRectContour(o, a, 0, 0, kNaN, 10, 0); }, {}},
        {"rounded rect infinite height", [](std::vector<PointArray>& o, const Affine2D& a) { AddRectContour(o, a, 0, 0, 10, kInf, 3); }, {}},
        {"rect overflowing the map", [](std::vector<PointArray>& o, const Affine2D& a) { AddRectContour(o, a, 0, 0, 1e308, 10, 0); }, magnify},
        {"ellipse infinite height", [](std::vector<PointArray>& o, const Affine2D& a) { AddEllipseContour(o, a, 0, 0, 10, kInf); }, {}},
        {"ellipse NaN position", [](std::vector<PointArray>& o, const Affine2D& a) { AddEllipseContour(o, a, kNaN, 0, 10, 10); }, {}},
        {"star NaN outer radius", [](std::vector<PointArray>& o, const Affine2D& a) { AddStarContour(o, a, 1, 5, 0, 0, 0, 5, kNaN); }, {}},
        {"polygon infinite rotation", [](std::vector<PointArray>& o, const Affine2D& a) { AddStarContour(o, a, 0, 5, 0, 0, kInf, 5, 10); }, {}},
    };
    for (const auto& c : cases) {
        // Starts with one polyline in the list, to show that a failed shape neither removes nor
        // alters what was there.
        std::vector<PointArray> out(1, PointArray{1, 2});
        c.build(out, c.m);
        ASSERT_EQ(out.size(), 2u) << c.why;  // exactly one appended, the earlier kept
        EXPECT_TRUE(out[1].empty()) << c.why;
    }
}

TEST(ShapePrimitivesTest, StraightCubicGivesTwelveEvenlySpacedPointsEndingAtItsEnd) {
    PointArray p{-1, -1};  // what was there stays
    // The control points lie at one third and two thirds of the line from (3, 4) to (33, -8),
    // which makes the cubic move at constant speed. Each of the 12 steps is then 2.5 in x and -1
    // in y.
    AppendCubicSegments(p, Affine2D{}, 3, 4, 3 + 30.0 / 3, 4 - 12.0 / 3, 3 + 60.0 / 3, 4 - 24.0 / 3,
                        33, -8);
    ASSERT_EQ(p.size(), 2u + 24u);
    EXPECT_EQ(p[0], -1);
    const double step = std::hypot(30, 12) / 12;
    double px = 3, py = 4;  // P0 itself is not appended
    for (size_t i = 1; i <= 12; ++i) {
        EXPECT_NEAR(std::hypot(p[2 * i] - px, p[2 * i + 1] - py), step, 1e-12) << i;
        px = p[2 * i], py = p[2 * i + 1];
    }
    // Compared exactly: the last point must be the given end, so that a following segment joins
    // without a gap. After the two values already there, the twelfth point sits at indices 24 and
    // 25.
    EXPECT_EQ(p[24], 33);
    EXPECT_EQ(p[25], -8);
}

// ---- Free paths ---------------------------------------------------------------------------

class ShapePathTest : public ShapeStreamsTest {
protected:
    // Adds a free path to the fixture's group and opens its item.
    AEGP_StreamRefH OpenPath(const PathShape& shape) {
        // Path items share one match name, so the lookup below is unambiguous only while the group
        // holds a single path.
        vhost::AddPath(group, shape);
        return Open({"ADBE Root Vectors Group", "ADBE Vector Group", "ADBE Vectors Group",
                     "ADBE Vector Shape - Group"});
    }
};

TEST_F(ShapePathTest, OpenPathOfOneSegmentGivesThirteenPoints) {
    const AEGP_StreamRefH item = OpenPath({{{0, 0, 0, 0, 5, 5}, {20, 0, -5, 5, 0, 0}}, true});
    std::vector<PointArray> out;
    int32_t open = 7;
    // Empties the call log, so the count below covers this read alone and not the opening of the
    // item.
    host.ClearCalls();
    EXPECT_EQ(ReadShapePath(suites, kPlugin, item, kTime0, Affine2D{}, out, &open), 1);
    EXPECT_EQ(open, 1);
    ASSERT_EQ(out.size(), 1u);
    // One starting vertex and 12 points along the curve make 13 points, or 26 numbers.
    ASSERT_EQ(out[0].size(), 26u);
    EXPECT_EQ(out[0][0], 0);  // vertex 0, then the curve to vertex 1
    EXPECT_EQ(out[0][24], 20);
    EXPECT_EQ(Count(host.Calls(), "AEGP_GetMaskOutlineVertexInfo"), 2u);  // vertices 0 and 1
    // The open flag is optional: a null pointer must not stop the read.
    EXPECT_EQ(ReadShapePath(suites, kPlugin, item, kTime0, Affine2D{}, out, nullptr), 1);
}

// Four vertices with the usual circle tangents (k = 0.5523 of the radius)
// describe a circle to within 0.03 % of its radius; tangents taken absolute,
// or in and out swapped, would leave it far off. The map scales and moves it.
TEST_F(ShapePathTest, ClosedPathFollowsItsTangentsAroundToVertexZero) {
    // Already multiplied by the radius, so k is about 55.23 and can be used directly as a tangent
    // offset.
    const double r = 100, k = 0.5522847498 * r;
    // Tangents are offsets from their vertex. The first vertex (100, 0) leaves along (0, k), so
    // its control point is (100, 55.23); the next arrives along (k, 0), giving (55.23, 100).
    const AEGP_StreamRefH item = OpenPath({{{r, 0, 0, -k, 0, k},
                                            {0, r, k, 0, -k, 0},
                                            {-r, 0, 0, k, 0, -k},
                                            {0, -r, -k, 0, k, 0}},
                                           false});
    const Affine2D m{2, 0, 0, 2, 50, -30};
    std::vector<PointArray> out;
    int32_t open = 7;
    host.ClearCalls();
    EXPECT_EQ(ReadShapePath(suites, kPlugin, item, kTime0, m, out, &open), 1);
    EXPECT_EQ(open, 0);
    // Four segments need five vertex requests, because the host serves index 4 as vertex 0 again
    // and so closes the outline.
    EXPECT_EQ(Count(host.Calls(), "AEGP_GetMaskOutlineVertexInfo"), 5u);  // vertices 0 to 4
    ASSERT_EQ(out.size(), 1u);
    const PointArray& p = out[0];
    // The first vertex plus 4 segments of 12 points gives 49 points.
    ASSERT_EQ(p.size(), 2u * 49u);
    EXPECT_DOUBLE_EQ(p[96], p[0]);  // closed: ends where it began
    EXPECT_DOUBLE_EQ(p[97], p[1]);
    // The map doubles the radius to 200 and moves the centre to (50, -30), so the tolerance of
    // 3e-4 of the radius is 0.06.
    for (size_t i = 0; i < 49; ++i)
        EXPECT_NEAR(std::hypot(p[2 * i] - 50, p[2 * i + 1] + 30), 2 * r, 2 * r * 3e-4) << i;
}

TEST_F(ShapePathTest, UnreadablePathsAddNothing) {
    const PathShape square{{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0},
                            {0, 10, 0, 0, 0, 0}},
                           false};
    PathShape openSquare = square;
    openSquare.open = true;
    PathShape nanVertex = square;
    // A single bad tangent in the middle. The whole path must be dropped, although the segments
    // before it could be computed.
    nanVertex.vertices[2].outY = kNaN;
    // Some failures still leave a usable path. With the open flag unreadable, the path is reported
    // as closed but keeps its 3 segments, 1 + 3 * 12 = 37 points. With vertex 2 refused, one
    // segment is left, 13 points. A lone first vertex is not a path, so nothing is added.
    const struct {
        const char* why;
        PathShape shape;
        const char* failing;
        int failAfter;  // successes before the call fails; -1 fails it always
        int32_t result, open;
        size_t points;
    } cases[] = {
        {"no vertices", {{}, false}, "", 0, 0, 0, 0},
        {"one open vertex: no segment", {{{1, 2, 0, 0, 0, 0}}, true}, "", 0, 0, 0, 0},
        {"value fails", square, "AEGP_GetNewStreamValue", -1, 0, 0, 0},
        {"segment count fails", square, "AEGP_GetMaskOutlineNumSegments", -1, 0, 0, 0},
        {"vertex 0 refused", square, "AEGP_GetMaskOutlineVertexInfo", -1, 0, 0, 0},
        {"open flag unknown", openSquare, "AEGP_IsMaskOutlineOpen", -1, 1, 0, 37},
        {"vertex 2 refused ends the loop", square, "AEGP_GetMaskOutlineVertexInfo", 2, 1, 0, 13},
        {"vertex 1 refused leaves one point", square, "AEGP_GetMaskOutlineVertexInfo", 1, 0, 0, 0},
        {"a tangent is NaN", nanVertex, "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const AEGP_StreamRefH item = OpenPath(c.shape);
        // Rows with 0 set no failure at all, and their failing name is empty.
        if (c.failAfter < 0) host.FailCall(c.failing);
        if (c.failAfter > 0) host.FailCallAfter(c.failing, c.failAfter);
        std::vector<PointArray> out;
        int32_t open = 7;
        EXPECT_EQ(ReadShapePath(suites, kPlugin, item, kTime0, Affine2D{}, out, &open), c.result) << c.why;
        // Once the item has a path property the flag is written even if the read fails, so the 7
        // is expected to be gone in each row.
        EXPECT_EQ(open, c.open) << c.why;
        EXPECT_EQ(out.size(), c.points > 0 ? 1u : 0u) << c.why;
        if (!out.empty()) {
            EXPECT_EQ(out[0].size(), 2 * c.points) << c.why;
        }
        host.ClearFailures();
        // Each case reads a path item of its own.
        Streams()->AEGP_DisposeStream(item);
        // Taken off the list because the line above has disposed it, and teardown would do so
        // again.
        held.pop_back();
        // Removes the path from the tree too, so the next row's lookup by name meets only its own
        // item. The handle is closed before its property goes away.
        group->Child("ADBE Vectors Group")->children.pop_back();
    }
    // An item without a path property: 0 and the open flag untouched.
    const AEGP_StreamRefH r = OpenRect();
    std::vector<PointArray> out;
    int32_t open = 7;
    EXPECT_EQ(ReadShapePath(suites, kPlugin, r, kTime0, Affine2D{}, out, &open), 0);
    EXPECT_EQ(open, 7);
    EXPECT_TRUE(out.empty());
}

// ---- A host that claims too much ------------------------------------------------------------

// A basic suite that hands out one replaced suite and the host's others.
const SPBasicSuite* g_realBasic = nullptr;
// The suite table holds plain function pointers with no room for context, so the replacement is
// kept in globals. One replacement can be active at a time.
const char* g_replacedName = nullptr;
const void* g_replacement = nullptr;

SPErr ClaimAcquire(const char* name, int32_t version, const void** suite) {
    // Only the name decides, so the replacement is handed out whatever version is asked for.
    if (std::strcmp(name, g_replacedName) == 0) {
        *suite = g_replacement;
        return 0;
    }
    return g_realBasic->AcquireSuite(name, version, suite);
}
SPErr ClaimRelease(const char* name, int32_t version) {
    // The real host did not hand out the replaced suite, so its release is answered here and not
    // passed on.
    return std::strcmp(name, g_replacedName) == 0 ? 0 : g_realBasic->ReleaseSuite(name, version);
}
SPBasicSuite Replacing(const SPBasicSuite* real, const char* name, const void* suite) {
    g_realBasic = real;
    g_replacedName = name;
    g_replacement = suite;
    // A copy with two entries changed, which leaves the host's own table as it was. The handler is
    // given the address of the returned copy, so the copy has to outlive the handler.
    SPBasicSuite b = *real;
    b.AcquireSuite = ClaimAcquire;
    b.ReleaseSuite = ClaimRelease;
    return b;
}

// A mask outline suite whose outline claims any number of segments and hands
// out a vertex for every index.
A_long g_claimedSegments = 0;

A_Err ClaimOpen(AEGP_MaskOutlineValH, A_Boolean* open) {
    *open = 1;
    return 0;
}
A_Err ClaimSegments(AEGP_MaskOutlineValH, A_long* n) {
    *n = g_claimedSegments;
    return 0;
}
// Puts the index into x, so the x of the last point tells which vertex was read last.
A_Err ClaimVertex(AEGP_MaskOutlineValH, AEGP_VertexIndex i, AEGP_MaskVertex* v) {
    *v = {static_cast<double>(i), 0, 0, 0, 0, 0};
    return 0;
}
// Filled by position, so the functions must stay in the order of the suite's members.
const AEGP_MaskOutlineSuite5 kClaimingOutlines = {ClaimOpen, ClaimSegments, ClaimVertex};

TEST_F(ShapePathTest, ClaimedSegmentCountsAreBounded) {
    // A real path is needed only to get as far as an outline value; its own three vertices are not
    // used, since the fake suite answers for them.
    const AEGP_StreamRefH item =
        OpenPath({{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0}}, true});
    const SPBasicSuite claiming = Replacing(host.BasicSuite(), kAEGPMaskOutlineSuite, &kClaimingOutlines);
    // A claim above the limit is cut to the limit, one exactly at the limit is taken whole, and a
    // negative one gives no path. Without the cut, INT_MAX segments would mean about 26 billion
    // points.
    const struct {
        A_long claimed;
        int32_t result;
        size_t points;
    } cases[] = {{INT_MAX, 1, 1 + 12 * static_cast<size_t>(kMaxPathSegments)},
                 {kMaxPathSegments, 1, 1 + 12 * static_cast<size_t>(kMaxPathSegments)},
                 {-3, 0, 0},
                 {INT_MIN, 0, 0}};
    for (const auto& c : cases) {
        AEGP_SuiteHandler claimingSuites(&claiming);
        g_claimedSegments = c.claimed;
        std::vector<PointArray> out;
        EXPECT_EQ(ReadShapePath(claimingSuites, kPlugin, item, kTime0, Affine2D{}, out, nullptr), c.result);
        ASSERT_EQ(out.size(), c.points > 0 ? 1u : 0u) << c.claimed;
        if (!out.empty()) {
            EXPECT_EQ(out[0].size(), 2 * c.points);
            // The second number from the end is the last point's x. It equals the index of the
            // last vertex read, which for n segments is n.
            EXPECT_EQ(out[0][out[0].size() - 2], static_cast<double>(kMaxPathSegments));
        }
    }
}

// A dynamic stream suite whose groups claim the most children there can be
// and open none of them.
A_long g_childrenAsked = 0;
A_Err ClaimRoot(AEGP_PluginID, AEGP_LayerH, AEGP_StreamRefH*) { return A_Err_GENERIC; }
A_Err ClaimCount(AEGP_StreamRefH, A_long* n) {
    *n = INT_MAX;
    return 0;
}
A_Err ClaimChild(AEGP_PluginID, AEGP_StreamRefH, A_long, AEGP_StreamRefH* child) {
    // Counts the attempts, which is the only trace the search leaves when no child can be opened.
    ++g_childrenAsked;
    *child = nullptr;
    return A_Err_PARAMETER;
}
// This and the two functions below only fill the remaining places in the table and report failure
// if called.
A_Err ClaimName(AEGP_StreamRefH, A_char*) { return A_Err_GENERIC; }
A_Err ClaimFlags(AEGP_StreamRefH, AEGP_DynStreamFlags*) { return A_Err_GENERIC; }
A_Err ClaimSetName(AEGP_StreamRefH, const A_UTF16Char*) { return A_Err_GENERIC; }
const AEGP_DynamicStreamSuite5 kClaimingStreams = {ClaimRoot, ClaimCount, ClaimChild, ClaimName,
                                                   ClaimFlags, ClaimSetName};

TEST_F(ShapeStreamsTest, ClaimedChildCountsAreBounded) {
    // Opened through the real suite, as the fake one refuses to give a layer's root.
    const AEGP_StreamRefH r = OpenRect();
    const SPBasicSuite claiming = Replacing(host.BasicSuite(), kAEGPDynamicStreamSuite, &kClaimingStreams);
    AEGP_SuiteHandler claimingSuites(&claiming);
    g_childrenAsked = 0;
    double value = 42;
    EXPECT_EQ(ReadScalarStream(claimingSuites, kPlugin, r, "ADBE Vector Rect Roundness", kTime0, &value), 0);
    EXPECT_EQ(value, 42);
    // The exact count checks both sides: the search goes on after children that cannot open, and
    // it stops at the limit although the group claims INT_MAX of them.
    EXPECT_EQ(g_childrenAsked, kMaxStreamChildren);
}

}  // namespace
