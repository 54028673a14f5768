// The shape-layer contents reader, through the simulated host's shape tree
// and the real suites: group transforms and opacities, fills and strokes,
// queued path operators, the repeater and the bounds a hostile tree meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/shape_contents.h"
#include "shapes/path_reshape.h"
#include "shapes/path_trim_offset.h"
#include "shapes/shape_primitives.h"
#include "shapes/shape_raster.h"
#include "shapes/shape_reader.h"
#include "shapes/shape_streams.h"
#include "shapes/shape_stroke.h"

namespace {

using vhost::Property;

constexpr AEGP_PluginID kPlugin = 7;
// Zero units on a scale of 100 per second. The properties that tests set directly use SetConstant,
// so the moment of reading does not change their values.
const A_Time kTime0{0, 100};

// Holds the two outputs that ReadShapeGroup fills through references. Each read here starts with a
// fresh one, so the counts in stats belong to that read alone.
struct ReadResult {
    std::vector<ShapePaint> paints;
    ShapeStats stats;
};

// Counts points over the outlines of all the paints. A PointArray is flat, x then y, so half its
// size is the number of points. The 64-bit sum matches the point budget it is compared with, since
// hostile trees can ask for billions of points.
int64_t PaintPoints(const std::vector<ShapePaint>& paints) {
    int64_t n = 0;
    for (const ShapePaint& p : paints)
        for (const PointArray& poly : p.polylines) n += static_cast<int64_t>(poly.size() / 2);
    return n;
}

// Coverage of the paints over a w x h plane, summed: the area they cover.
double CoveredArea(const std::vector<ShapePaint>& paints, int w, int h) {
    // One plane is shared by all the paints passed in. Paint opacity is part of the sum, so a 20 x
    // 20 square at opacity 0.25 gives 100. Parts outside the w x h plane are not counted, so
    // callers pick a plane larger than the shape.
    std::vector<float> plane(static_cast<size_t>(w) * h, 0.0f);
    for (const ShapePaint& p : paints) EXPECT_EQ(FillPaintCoverage(p, plane.data(), w, h), 1);
    double sum = 0;
    for (float v : plane) sum += v;
    return sum;
}

// Compares two flat point lists in order, with want moved by (dx, dy). The ASSERT on the size
// leaves only this helper, not the calling test. It still has to come first, because the loop
// indexes want by the size of got.
void ExpectSamePoints(const PointArray& got, const PointArray& want, double dx, double dy,
                      const std::string& why) {
    ASSERT_EQ(got.size(), want.size()) << why;
    for (size_t i = 0; i < got.size(); i += 2) {
        EXPECT_NEAR(got[i], want[i] + dx, 1e-9) << why << " point " << i / 2;
        EXPECT_NEAR(got[i + 1], want[i + 1] + dy, 1e-9) << why << " point " << i / 2;
    }
}

// A shape layer whose root holds one vector group; Read runs the reader on a
// top-level group. The host must hold nothing the plug-in opened at the end.
class ShapeReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        vhost::Comp* comp = host.project.AddComp("Comp");
        layer = host.project.AddLayer(comp, "Shapes", AEGP_LayerFlag_VIDEO_ACTIVE, nullptr,
                                      AEGP_ObjectType_VECTOR);
        // Tests add their items to this group, which is child 0 of the root vectors group and so
        // what Read opens by default.
        group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
    }
    // Runs while the host member is still alive, so a stream left open by the reader or by the
    // fixture's own helpers fails the test that opened it.
    void TearDown() override { EXPECT_EQ(host.OpenObjects(), 0); }

    // The index-th child of the layer's root vectors group, open.
    AEGP_StreamRefH OpenTop(AEGP_SuiteHandler& s, A_long index) {
        // Walks from the layer's root stream to the root vectors group and then to the child. Both
        // parents are disposed here; the child is handed to the caller, who must dispose it or
        // TearDown reports it as open.
        const auto* ds = s.Get<AEGP_DynamicStreamSuite5>();
        const auto* ss = s.Get<AEGP_StreamSuite11>();
        AEGP_StreamRefH root = nullptr, vectors = nullptr, child = nullptr;
        EXPECT_EQ(ds->AEGP_GetNewStreamRefForLayer(kPlugin, reinterpret_cast<AEGP_LayerH>(layer), &root), 0);
        EXPECT_EQ(FindChildStreamByMatchName(s, kPlugin, root, "ADBE Root Vectors Group", &vectors), 1);
        EXPECT_EQ(ds->AEGP_GetNewStreamRefByIndex(kPlugin, vectors, index, &child), 0);
        ss->AEGP_DisposeStream(vectors);
        ss->AEGP_DisposeStream(root);
        return child;
    }

    // Opens the group, reads it and disposes it again, since ReadShapeGroup leaves the stream it
    // is given to its caller. The dispose is skipped if the reader throws, so the missing-suite
    // test calls the reader directly instead of going through here.
    ReadResult Read(int32_t depth = 0, double opacity = 1.0, const Affine2D& map = Affine2D{},
                    A_long index = 0) {
        ReadResult r;
        const AEGP_StreamRefH g = OpenTop(suites, index);
        ReadShapeGroup(suites, kPlugin, g, kTime0, map, opacity, r.paints, r.stats, depth);
        suites.Get<AEGP_StreamSuite11>()->AEGP_DisposeStream(g);
        return r;
    }

    vhost::Host host;
    // Must be declared after host: it is built from the host's basic suite, and members are
    // destroyed in reverse order, so the handler goes away before the host it uses.
    AEGP_SuiteHandler suites{host.BasicSuite()};
    vhost::Layer* layer = nullptr;
    // Points into the layer's property tree. A test that clears the layer's children has to set it
    // again before adding items, because the old group went with the tree.
    Property* group = nullptr;
};

Property* Transform(Property* g) { return vhost::GroupTransform(g); }

// ---- Transforms ---------------------------------------------------------------------------

TEST_F(ShapeReaderTest, GroupTransformScalesAndRotatesAboutItsAnchorThenMovesToItsPosition) {
    // A unit square whose first two corners are (10, 0) and (11, 0).
    vhost::AddRect(group, 1, 1, 10.5, 0.5);
    vhost::AddFill(group);
    Transform(group)->Child("ADBE Vector Anchor")->track.SetConstant(10, 0);
    Transform(group)->Child("ADBE Vector Scale")->track.SetConstant(200, 50);
    Transform(group)->Child("ADBE Vector Rotation")->track.SetConstant(90);
    Transform(group)->Child("ADBE Vector Position")->track.SetConstant(40, 30);
    // The last two numbers are the translation. Applied before the group's own transform instead,
    // the parent would send (10, 0) to (15, 7) and on to (36.5, 40), not to (45, 37), so the
    // checks below tell the two orders apart.
    const Affine2D parent{1, 0, 0, 1, 5, 7};  // the parent map comes after the group's own
    const ReadResult r = Read(0, 1.0, parent);
    ASSERT_EQ(r.paints.size(), 1u);
    const PointArray& p = r.paints[0].polylines.at(0);
    EXPECT_NEAR(p[0], 45, 1e-9);  // (10, 0) lands on the position
    EXPECT_NEAR(p[1], 37, 1e-9);
    // Relative to the anchor the corner is (1, 0). Scaling makes it (2, 0), the quarter turn (0,
    // 2), the position (40, 32) and the parent (45, 39). Turning before scaling would use the y
    // scale of 50 and give 37.5.
    EXPECT_NEAR(p[2], 45, 1e-9);  // (11, 0) one to the right: x2 wide, then turned clockwise
    EXPECT_NEAR(p[3], 39, 1e-9);
}

TEST(ShapeReaderMath, ComposeTransformAndCopyMatrixAgreeWithTheirDefinitions) {
    // The copy step turns about the anchor, so four quarter turns come back.
    RepeaterParams q;
    q.anchorX = 3;
    q.anchorY = -2;
    // The position is cleared because a default step moves 100 to the right, and with that the
    // four turns would not be a pure rotation about the anchor.
    q.positionX = 0;
    q.positionY = 0;
    q.rotation = 90;
    const Affine2D four = RepeaterCopyMatrix(q, 4);
    double x = 0, y = 0;
    // Relative to the anchor (3, -2) the point is (14, 7). The turns take it through (-7, 14),
    // (-14, -7) and (7, -14), then back to (14, 7), which is (17, 5) again.
    MapPoint(four, 17, 5, &x, &y);
    EXPECT_NEAR(x, 17, 1e-9);
    EXPECT_NEAR(y, 5, 1e-9);
    MapPoint(RepeaterCopyMatrix(q, 1), 3, -2, &x, &y);  // the anchor stays
    EXPECT_NEAR(x, 3, 1e-12);
    EXPECT_NEAR(y, -2, 1e-12);
    // A copy backwards undoes a copy forwards.
    RepeaterParams s;
    s.scaleX = 150;
    s.scaleY = 80;
    s.rotation = 30;
    s.positionX = 12;
    s.positionY = -4;
    // Scale, rotation and position are all set, so the product is the identity only if the
    // backward step is the true inverse of the whole step, not of each part in the same order.
    const Affine2D round = ComposeAffine(RepeaterCopyMatrix(s, -1), RepeaterCopyMatrix(s, 1));
    MapPoint(round, 9, 11, &x, &y);
    EXPECT_NEAR(x, 9, 1e-9);
    EXPECT_NEAR(y, 11, 1e-9);
    // A step that cannot be undone gives the identity backwards.
    RepeaterParams flat;
    // A zero x scale flattens the step onto a line, so it has no inverse. The result must then be
    // exactly the identity, which is why the comparison below has no tolerance.
    flat.scaleX = 0;
    MapPoint(RepeaterCopyMatrix(flat, -2), 9, 11, &x, &y);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 11);
    // At most 400 steps.
    RepeaterParams shift;  // 100 to the right per copy
    // 1000 steps are held at 400, and 400 times 100 is 40000. Whole numbers of this size are exact
    // in a double, so equality can be tested directly.
    MapPoint(RepeaterCopyMatrix(shift, 1000), 0, 0, &x, &y);
    EXPECT_EQ(x, 40000);
    MapPoint(RepeaterCopyMatrix(shift, -1000), 0, 0, &x, &y);
    EXPECT_EQ(x, -40000);
}

// ---- Paints -------------------------------------------------------------------------------

struct PaintCase {
    // One group to build and what reading it must give. The build function receives an empty shape
    // group and may also change the group itself, such as its eye or its children.
    const char* name;
    std::function<void(Property* g)> build;
    int32_t depth;
    size_t fills, strokes;
    // This and the opacity are compared only when a fill paint turns up. In rows without a fill
    // the zeros are placeholders.
    int32_t evenOdd;      // of the fill paint
    double fillOpacity;   // of the fill paint
    // Expected ShapeStats counters. They are independent of the paints: a group with a shape but
    // no visible fill or stroke still counts as one group and one shape.
    int32_t groups, shapes, unsupported;
};

TEST_F(ShapeReaderTest, FillsStrokesEyesDepthAndCounters) {
    using vhost::AddFill;
    using vhost::AddRect;
    using vhost::AddStroke;
    // The numbers after each function follow the fields in order. In the first row, 0, 1, 0, 1, 1,
    // 1, 1, 0 means depth 0, one fill, no stroke, even-odd, opacity 1, one group, one shape and
    // nothing unsupported.
    const std::vector<PaintCase> cases = {
        {"rule 2 is even-odd", [](Property* g) { AddRect(g, 10, 10); AddFill(g, 2); }, 0, 1, 0, 1, 1, 1, 1, 0},
        {"rule 1 is non-zero", [](Property* g) { AddRect(g, 10, 10); AddFill(g, 1); }, 0, 1, 0, 0, 1, 1, 1, 0},
        {"a missing rule is non-zero, read anew by every fill",
         [](Property* g) {
             // The first fill sets even-odd and the second is a bare operator without a rule
             // property. The expected 0 shows that the rule falls back to non-zero and is not
             // carried over from the first fill.
             AddRect(g, 10, 10);
             AddFill(g, 2);
             vhost::AddOperator(g, "ADBE Vector Graphic - Fill");
         },
         0, 1, 0, 0, 1, 1, 1, 0},
        {"a fill before the shapes still fills them",
         [](Property* g) { AddFill(g, 1, 60); AddRect(g, 10, 10); AddRect(g, 4, 4, 20); }, 0, 1, 0, 0, 0.6, 1, 2, 0},
        {"two fills give one paint with the second's opacity",
         [](Property* g) { AddFill(g, 1, 30); AddRect(g, 10, 10); AddFill(g, 1, 70); }, 0, 1, 0, 0, 0.7, 1, 1, 0},
        {"a fill without opacity keeps the earlier fill's",
         [](Property* g) {
             // Opacity behaves differently from the rule: the bare second fill has none, so the 40
             // percent of the first stays and the paint gets 0.4.
             AddFill(g, 1, 40);
             AddRect(g, 10, 10);
             vhost::AddOperator(g, "ADBE Vector Graphic - Fill");
         },
         0, 1, 0, 0, 0.4, 1, 1, 0},
        {"stroke width 0 draws nothing", [](Property* g) { AddRect(g, 10, 10); AddStroke(g, 0); }, 0, 0, 0, 0, 0, 1, 1, 0},
        {"stroke width 0.01 draws nothing", [](Property* g) { AddRect(g, 10, 10); AddStroke(g, 0.01); }, 0, 0, 0, 0, 0, 1, 1, 0},
        {"stroke width 0.02 draws", [](Property* g) { AddRect(g, 10, 10); AddStroke(g, 0.02); }, 0, 0, 1, 0, 0, 1, 1, 0},
        {"fill and stroke", [](Property* g) { AddRect(g, 10, 10); AddStroke(g, 2); AddFill(g); }, 0, 1, 1, 0, 1, 1, 1, 0},
        {"a fill whose eye is off is not read",
         [](Property* g) { AddRect(g, 10, 10); AddFill(g)->eyeball = false; }, 0, 0, 0, 0, 0, 1, 1, 0},
        {"a shape whose eye is off is not built",
         [](Property* g) { AddRect(g, 10, 10)->eyeball = false; AddFill(g); }, 0, 0, 0, 0, 0, 1, 0, 0},
        {"a group whose eye is off counts nothing",
         [](Property* g) { AddRect(g, 10, 10); AddFill(g); g->eyeball = false; }, 0, 0, 0, 0, 0, 0, 0, 0},
        {"depth 8 is read", [](Property* g) { AddRect(g, 10, 10); AddFill(g); }, 8, 1, 0, 0, 1, 1, 1, 0},
        {"depth 9 is ignored", [](Property* g) { AddRect(g, 10, 10); AddFill(g); }, 9, 0, 0, 0, 0, 0, 0, 0},
        {"an unknown operator counts and changes nothing",
         [](Property* g) { AddRect(g, 10, 10); vhost::AddOperator(g, "ADBE Vector Filter - Merge"); AddFill(g); },
         0, 1, 0, 0, 1, 1, 1, 1},
        {"any other item counts nothing",
         [](Property* g) { AddRect(g, 10, 10); vhost::AddOperator(g, "ADBE Vector Graphic - G-Fill"); AddFill(g); },
         0, 1, 0, 0, 1, 1, 1, 0},
        {"a trim beside a nested group and a shape of its own counts",
         [](Property* g) {
             // The inner rectangle has no fill of its own. Both groups and both shapes count, and
             // the trim adds one to unsupported because the outer group holds a nested group as
             // well as its own rectangle.
             Property* inner = vhost::AddShapeGroup(g);
             AddRect(inner, 4, 4);
             AddRect(g, 10, 10);
             vhost::AddTrim(g, 0, 50);
             AddFill(g);
         },
         0, 1, 0, 0, 1, 2, 2, 1},
        {"a trim beside a nested group only counts nothing",
         [](Property* g) {
             // Here the outer group has no shape of its own, so the trim leaves unsupported at 0.
             // The single paint comes from the fill inside the nested group.
             Property* inner = vhost::AddShapeGroup(g);
             AddRect(inner, 4, 4);
             AddFill(inner);
             vhost::AddTrim(g, 0, 50);
         },
         0, 1, 0, 0, 1, 2, 1, 0},
        {"a group without a contents group is not counted",
         [](Property* g) { g->children.erase(g->children.begin()); }, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing drops the whole contents tree, so ShapeContents is called again to start each
        // case from an empty group.
        layer->properties.children.clear();
        group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
        c.build(group);
        const ReadResult r = Read(c.depth);
        size_t fills = 0, strokes = 0;
        // The split by polyline count works only while no case fills more than two outlines. A
        // case with three filled rectangles would have its fill counted as a stroke.
        for (const ShapePaint& p : r.paints) {
            // Strokes are polygons of 4 and 16 points; the fills here are rectangles.
            const bool stroke = p.polylines.size() > 2;
            (stroke ? strokes : fills) += 1;
            if (stroke) {
                EXPECT_EQ(p.evenOdd, 0);
            } else {
                EXPECT_EQ(p.evenOdd, c.evenOdd);
                EXPECT_DOUBLE_EQ(p.opacity, c.fillOpacity);
            }
        }
        EXPECT_EQ(fills, c.fills);
        EXPECT_EQ(strokes, c.strokes);
        EXPECT_EQ(r.stats.groups, c.groups);
        EXPECT_EQ(r.stats.shapes, c.shapes);
        EXPECT_EQ(r.stats.unsupported, c.unsupported);
    }
}

TEST_F(ShapeReaderTest, NestedGroupsMultiplyOpacitiesAndCompose) {
    Transform(group)->Child("ADBE Vector Group Opacity")->track.SetConstant(50);
    Transform(group)->Child("ADBE Vector Position")->track.SetConstant(100, 0);
    Property* inner = vhost::AddShapeGroup(group);
    Transform(inner)->Child("ADBE Vector Group Opacity")->track.SetConstant(50);
    Transform(inner)->Child("ADBE Vector Scale")->track.SetConstant(200, 200);
    vhost::AddRect(inner, 10, 10, 5, 5);  // (0, 0) to (10, 10)
    vhost::AddFill(inner);
    const ReadResult r = Read();
    ASSERT_EQ(r.paints.size(), 1u);
    EXPECT_DOUBLE_EQ(r.paints[0].opacity, 0.25);
    EXPECT_EQ(r.stats.groups, 2);
    // Scaled by the inner group, then moved by the outer one: (100, 0) to (120, 20).
    EXPECT_NEAR(CoveredArea(r.paints, 130, 30), 400 * 0.25, 1e-3);
}

TEST_F(ShapeReaderTest, FilledRectangleCoversItsAreaAndPrimitivesFollowTheirProperties) {
    // AddRect takes width and height first and then the centre. The edges fall on whole pixels
    // inside the plane, so the coverage is simply 40 times 30.
    vhost::AddRect(group, 40, 30, 50, 40);  // (30, 25) to (70, 55)
    vhost::AddFill(group);
    EXPECT_NEAR(CoveredArea(Read().paints, 100, 80), 1200, 1e-3);

    // Every primitive is built from its own properties, as the primitive builders do.
    layer->properties.children.clear();
    group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
    vhost::AddEllipse(group, 30, 20, 5, 6);
    vhost::AddStar(group, 1, 7, 1, 2, 15, 8, 20);
    vhost::AddStar(group, 2, 6, -3, 4, 0, 8, 20);
    vhost::AddRect(group, 30, 20, 1, 1, 4);
    vhost::AddFill(group);
    std::vector<PointArray> want;
    const Affine2D id;
    AddEllipseContour(want, id, 5, 6, 30, 20);
    AddStarContour(want, id, 1, 7, 1, 2, 15, 8, 20);
    // The host's star type 2 becomes 0 in the builder call, while type 1 above stays 1. The
    // contours are added in the order of the items, because the paint's polylines are compared by
    // index.
    AddStarContour(want, id, 0, 6, -3, 4, 0, 8, 20);
    AddRectContour(want, id, 1, 1, 30, 20, 4);
    const ReadResult r = Read();
    ASSERT_EQ(r.paints.size(), 1u);
    ASSERT_EQ(r.paints[0].polylines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ExpectSamePoints(r.paints[0].polylines[i], want[i], 0, 0, "primitive " + std::to_string(i));
}

TEST_F(ShapeReaderTest, OpenPathIsStrokedOpenAndFilledClosed) {
    // The trailing flag marks the path as open. The last four numbers of each vertex are zero, so
    // its sides are straight and the closed outline is a triangle of 40 x 30 / 2 = 600.
    const vhost::PathShape ell{{{0, 0, 0, 0, 0, 0}, {40, 0, 0, 0, 0, 0}, {40, 30, 0, 0, 0, 0}}, true};
    vhost::AddPath(group, ell);
    vhost::AddStroke(group, 4);
    vhost::AddFill(group);
    const ReadResult r = Read();
    // The stroke was added before the fill, so the paint order asserted here does not follow the
    // item order. The indices 0 and 1 below depend on it.
    ASSERT_EQ(r.paints.size(), 2u);  // fill, then stroke
    // The fill is the triangle the open path closes to.
    EXPECT_NEAR(CoveredArea({r.paints[0]}, 50, 40), 600, 1e-3);
    // The expected strokes are built from the outline the reader itself produced, once open and
    // once closed, with the same width of 4.
    ShapeContour contour;
    contour.points = r.paints[0].polylines.at(0);  // the fill holds the outline unchanged
    contour.closed = 0;
    std::vector<PointArray> open, closed;
    StrokeContour(open, Affine2D{}, contour, 4, StrokeCap_Butt);
    contour.closed = 1;
    StrokeContour(closed, Affine2D{}, contour, 4, StrokeCap_Butt);
    ASSERT_EQ(r.paints[1].polylines.size(), open.size());
    // Closing adds the side from (40, 30) back to (0, 0), so the closed stroke has more pieces.
    // This check makes sure that the comparison with the open one really tells them apart.
    EXPECT_LT(open.size(), closed.size());
    for (size_t i = 0; i < open.size(); ++i)
        ExpectSamePoints(r.paints[1].polylines[i], open[i], 0, 0, "stroke piece " + std::to_string(i));
}

// ---- Path operators -----------------------------------------------------------------------

struct ModifierCase {
    const char* name;
    std::function<void(Property* g)> addOperators;  // added after the rectangle, before the fill
    // Applies the matching contour functions directly, in place, to the same two outlines the
    // reader starts from.
    std::function<void(std::vector<ShapeContour>*)> expected;
};

TEST_F(ShapeReaderTest, OperatorsApplyInItemOrderToEveryOutlineOfTheGroup) {
    const std::vector<ModifierCase> cases = {
        {"trim together", [](Property* g) { vhost::AddTrim(g, 10, 60, 20, 1); },
         [](std::vector<ShapeContour>* c) { TrimContours(c, 10, 60, 20, true); }},
        {"trim separately", [](Property* g) { vhost::AddTrim(g, 10, 60, 20, 2); },
         [](std::vector<ShapeContour>* c) { TrimContours(c, 10, 60, 20, false); }},
        {"round corners", [](Property* g) { vhost::AddRoundCorners(g, 6); },
         [](std::vector<ShapeContour>* c) { RoundCornerContours(c, 6); }},
        {"offset", [](Property* g) { vhost::AddOffsetPaths(g, 3, 2); },
         [](std::vector<ShapeContour>* c) { OffsetContours(c, 3, 2); }},
        {"twist", [](Property* g) { vhost::AddTwist(g, 45); },
         [](std::vector<ShapeContour>* c) { TwistContours(c, 45); }},
        {"pucker and bloat", [](Property* g) { vhost::AddPuckerBloat(g, -30); },
         [](std::vector<ShapeContour>* c) { PuckerBloatContours(c, -30); }},
        {"zigzag", [](Property* g) { vhost::AddZigzag(g, 3, 4); },
         [](std::vector<ShapeContour>* c) { ZigzagContours(c, 3, 4); }},
        {"offset then round corners, in item order",
         [](Property* g) { vhost::AddOffsetPaths(g, 5); vhost::AddRoundCorners(g, 9); },
         [](std::vector<ShapeContour>* c) { OffsetContours(c, 5, 4); RoundCornerContours(c, 9); }},
        {"an operator before the shapes acts on them too",
         [](Property* g) {
             // Moved to stand first among the items.
             vhost::AddZigzag(g, 2, 1);
             // The new zigzag was appended last. The rotation brings it to the front and shifts
             // the rest back by one, so rectangle, ellipse, zigzag becomes zigzag, rectangle,
             // ellipse.
             auto& items = vhost::ItemsOf(g)->children;
             std::rotate(items.begin(), items.end() - 1, items.end());
         },
         [](std::vector<ShapeContour>* c) { ZigzagContours(c, 2, 1); }},
        {"operator values the host lacks keep their defaults",
         [](Property* g) {
             // Each operator carries only one property, so the reader has to supply the rest. The
             // expected calls show the defaults: 4 as the last argument of the offset and 1 as
             // that of the zigzag.
             vhost::AddOperator(g, "ADBE Vector Filter - Offset")->AddScalar("ADBE Vector Offset Amount", 4);
             vhost::AddOperator(g, "ADBE Vector Filter - Zigzag")->AddScalar("ADBE Vector Zigzag Size", 2);
         },
         [](std::vector<ShapeContour>* c) { OffsetContours(c, 4, 4); ZigzagContours(c, 2, 1); }},
    };
    for (const ModifierCase& c : cases) {
        SCOPED_TRACE(c.name);
        layer->properties.children.clear();
        group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
        // Two separate outlines are needed: with just one, trimming together and trimming
        // separately could not be told apart.
        vhost::AddRect(group, 60, 40, 10, 5);
        vhost::AddEllipse(group, 30, 30, 80, 0);
        c.addOperators(group);
        vhost::AddFill(group);
        std::vector<PointArray> built;
        AddRectContour(built, Affine2D{}, 10, 5, 60, 40, 0);
        AddEllipseContour(built, Affine2D{}, 80, 0, 30, 30);
        std::vector<ShapeContour> want;
        // Both primitives are closed outlines, hence the 1. The points are moved out of built,
        // which is not used again.
        for (PointArray& p : built) want.push_back(ShapeContour{std::move(p), 1});
        c.expected(&want);

        const ReadResult r = Read();
        ASSERT_EQ(r.paints.size(), 1u);
        size_t k = 0;
        for (const ShapeContour& w : want) {
            // Six numbers are three points, the least that encloses an area. Shorter outlines are
            // left out of the fill, so k advances only for those kept and can fall behind the
            // position in want.
            if (w.points.size() < 6) continue;  // too short to fill
            ASSERT_LT(k, r.paints[0].polylines.size());
            ExpectSamePoints(r.paints[0].polylines[k++], w.points, 0, 0, "outline");
        }
        // Catches extra polylines in the paint, which the loop over want would not notice.
        EXPECT_EQ(k, r.paints[0].polylines.size());
        EXPECT_EQ(r.stats.shapes, 2);  // counted before the operators
    }
}

// ---- Repeater -----------------------------------------------------------------------------

TEST_F(ShapeReaderTest, RepeaterCopiesAreTheShapeMovedWithOpacitiesFromStartToEnd) {
    vhost::AddRect(group, 10, 10, 5, 5);
    vhost::AddFill(group);
    Property* rep = vhost::AddRepeater(group, 3, 0);
    // The repeater has its own transform group, separate from the group's transform set below. Its
    // position is left at the default, which is the step of 100 used in the checks.
    Property* rt = rep->Child("ADBE Vector Repeater Transform");
    rt->Child("ADBE Vector Repeater Start Opacity")->track.SetConstant(20);
    rt->Child("ADBE Vector Repeater End Opacity")->track.SetConstant(80);
    Transform(group)->Child("ADBE Vector Group Opacity")->track.SetConstant(50);
    const ReadResult r = Read();
    ASSERT_EQ(r.paints.size(), 3u);
    // The middle copy lies halfway between start and end: 20 + (80 - 20) / 2 = 50 percent, and
    // half of that is 0.25.
    const double opacity[] = {0.1, 0.25, 0.4};  // group opacity 0.5 times 20, 50, 80 percent
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(r.paints[k].opacity, opacity[k], 1e-12);
        ExpectSamePoints(r.paints[k].polylines.at(0), r.paints[0].polylines.at(0), 100.0 * k, 0,
                         "copy " + std::to_string(k));
    }
    EXPECT_EQ(r.stats.shapes, 1);  // counted before the copies
}

TEST_F(ShapeReaderTest, RepeaterCountsIndicesAndInvisibleCopies) {
    const struct {
        const char* name;
        // The opacities are percentages, while the expected ones below are fractions already
        // multiplied by the group's opacity of 1.
        double copies, offset, start, end;
        std::vector<double> shifts;     // x of each copy drawn, in units of the step (100)
        std::vector<double> opacities;  // of each copy drawn
    } cases[] = {
        {"copies 2.4 round to 2", 2.4, 0, 100, 50, {0, 1}, {1.0, 0.5}},
        {"copies 0 give one copy at the end opacity", 0, 0, 100, 30, {0}, {0.3}},
        {"offset -1.5 gives indices -2, -1, 0", 3, -1.5, 100, 100, {-2, -1, 0}, {1, 1, 1}},
        {"offset 0.5 rounds away from zero", 2, 0.5, 100, 100, {1, 2}, {1, 1}},
        {"copies at 0.002 or below are skipped", 3, 0, 0, 0.4, {2}, {0.004}},
    };
    // In the last case the three copies get 0, 0.2 and 0.4 percent, that is 0, 0.002 and 0.004.
    // Only the third is above the limit, so a single shift of 2 is expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->properties.children.clear();
        group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
        vhost::AddRect(group, 10, 10, 5, 5);
        vhost::AddFill(group);
        vhost::AddStroke(group, 1);
        Property* rt = vhost::AddRepeater(group, c.copies, c.offset)->Child("ADBE Vector Repeater Transform");
        rt->Child("ADBE Vector Repeater Start Opacity")->track.SetConstant(c.start);
        rt->Child("ADBE Vector Repeater End Opacity")->track.SetConstant(c.end);
        const ReadResult r = Read();
        ASSERT_EQ(r.paints.size(), 2 * c.shifts.size());  // a fill and a stroke per copy drawn
        for (size_t k = 0; k < c.shifts.size(); ++k) {
            // Paints come copy by copy, fill before stroke, so copy k owns entries 2k and 2k + 1.
            const ShapePaint& fill = r.paints[2 * k];
            EXPECT_NEAR(fill.opacity, c.opacities[k], 1e-12);
            EXPECT_NEAR(r.paints[2 * k + 1].opacity, c.opacities[k], 1e-12);
            // The rectangle is 10 wide around x = 5, so its first corner is at x = 0 and the
            // coordinate is the shift itself.
            EXPECT_NEAR(fill.polylines.at(0)[0], 100 * c.shifts[k], 1e-9) << "copy " << k;
        }
    }
    // Copies 500 are held at 200; a later repeater replaces an earlier one.
    layer->properties.children.clear();
    group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
    vhost::AddRect(group, 10, 10, 5, 5);
    vhost::AddFill(group);
    // If the two repeaters were combined, more than 200 paints would come out; if the first one
    // won, there would be 7.
    vhost::AddRepeater(group, 7);
    vhost::AddRepeater(group, 500);
    EXPECT_EQ(Read().paints.size(), 200u);
}

// ---- Host failures, missing suites, hostile values -----------------------------------------

TEST_F(ShapeReaderTest, FailingHostCallsSkipWhatTheyCannotReachAndLeakNothing) {
    vhost::AddRect(group, 10, 10, 5, 5);
    vhost::AddEllipse(group, 10, 10, 30, 5);
    vhost::AddFill(group);
    // A failure may name a call alone, or a call and a match name so that only that stream fails.
    // Two polylines mean that both the rectangle and the ellipse were reached.
    const struct {
        const char* failing;
        size_t polylines;  // in the fill paint
    } cases[] = {
        {"AEGP_GetNewStreamRefByIndex ADBE Vector Shape - Rect", 1},  // that item is skipped
        {"AEGP_GetNewStreamRefByIndex ADBE Vector Transform Group", 2},  // identity and opacity 1
        {"AEGP_GetNewStreamValue", 2},  // every property keeps its default
        {"AEGP_GetDynamicStreamFlags", 2},  // eyes count as on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        host.FailCall(c.failing);
        const ReadResult r = Read();
        host.ClearFailures();
        ASSERT_EQ(r.paints.size(), 1u);
        EXPECT_EQ(r.paints[0].polylines.size(), c.polylines);
        // Checked inside the loop so that a leak is reported under the case that caused it, not
        // only at TearDown.
        EXPECT_EQ(host.OpenObjects(), 0);
    }
    // The items' count or their names unreadable: nothing is read, nothing leaks.
    for (const char* failing : {"AEGP_GetNumStreamsInGroup", "AEGP_GetMatchName"}) {
        SCOPED_TRACE(failing);
        // Opened before the failure is set, because OpenTop finds a child by its match name and
        // expects that to succeed.
        const AEGP_StreamRefH g = OpenTop(suites, 0);
        host.FailCall(failing);
        ReadResult r;
        ReadShapeGroup(suites, kPlugin, g, kTime0, Affine2D{}, 1.0, r.paints, r.stats, 0);
        host.ClearFailures();
        suites.Get<AEGP_StreamSuite11>()->AEGP_DisposeStream(g);
        EXPECT_TRUE(r.paints.empty());
        EXPECT_EQ(r.stats.shapes, 0);
        EXPECT_EQ(host.OpenObjects(), 0);
    }
}

// A suite the host withholds ends the read with 516; the streams the reader
// held open at that moment (the group's contents, the path item) are disposed.
TEST_F(ShapeReaderTest, AMissingSuiteStopsTheReadAndStrandsNoStream) {
    // The items sit one group further down, so an error has to unwind through two levels of the
    // reader, each with streams of its own.
    Property* inner = vhost::AddShapeGroup(group);
    vhost::AddRect(inner, 10, 10);
    vhost::AddPath(inner, {{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}}, false});
    vhost::AddFill(inner);
    for (const auto& [suite, version] : {std::pair<const char*, int32_t>{kAEGPMaskOutlineSuite, 5},
                                         {kAEGPDynamicStreamSuite, 5},
                                         {kAEGPStreamSuite, 11}}) {
        SCOPED_TRACE(suite);
        const AEGP_StreamRefH g = OpenTop(suites, 0);
        host.Withhold(suite, version);
        // A new handler has acquired nothing yet and so meets the withheld suite, whereas the
        // fixture's handler has already used the stream suites to open g. It is built outside the
        // try, so only errors from the read are caught.
        AEGP_SuiteHandler fresh(host.BasicSuite());
        ReadResult r;
        try {
            ReadShapeGroup(fresh, kPlugin, g, kTime0, Affine2D{}, 1.0, r.paints, r.stats, 0);
            ADD_FAILURE() << "no error";
        } catch (const MissingSuiteError& e) {
            EXPECT_EQ(e.code, PF_Err_BAD_CALLBACK_PARAM);
        }
        host.RestoreSuites();
        // Holds even for the outline suite, where the rectangle was read before the path failed:
        // paints are added only after a group's items have been gone through.
        EXPECT_TRUE(r.paints.empty());
        EXPECT_EQ(host.OpenObjects(), 1);  // only the group, which stays the caller's
        suites.Get<AEGP_StreamSuite11>()->AEGP_DisposeStream(g);
    }
}

TEST_F(ShapeReaderTest, HostileValuesStayDefined) {
    constexpr double kHuge = 1e300;
    // Nesting deeper than nine levels stops at nine.
    Property* g = group;
    // Builds twelve filled groups, one inside the other, with an empty one at the bottom. Depths 0
    // to 8 are read, which gives nine groups with one fill each.
    for (int i = 0; i < 12; ++i) {
        vhost::AddRect(g, 10, 10);
        vhost::AddFill(g);
        g = vhost::AddShapeGroup(g);
    }
    ReadResult r = Read();
    EXPECT_EQ(r.stats.groups, 9);
    EXPECT_EQ(r.paints.size(), 9u);

    // Huge but finite values: a stroke wider than any world, offsets and
    // counts beyond every limit, scales that overflow to infinity.
    layer->properties.children.clear();
    group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
    vhost::AddRect(group, 10, 10);
    vhost::AddStroke(group, kHuge, 100, kHuge);
    vhost::AddFill(group, kHuge, kHuge);
    Property* rt = vhost::AddRepeater(group, kHuge, kHuge)->Child("ADBE Vector Repeater Transform");
    // One step scales by 1e298, so two steps already exceed the range of a double. The paints are
    // only counted here, not rasterised.
    rt->Child("ADBE Vector Repeater Scale")->track.SetConstant(kHuge, kHuge);
    r = Read();
    EXPECT_EQ(r.paints.size(), 400u);  // 200 copies, each a fill and a stroke
    layer->properties.children.clear();
    group = vhost::AddShapeGroup(vhost::ShapeContents(layer));
    vhost::AddRect(group, 10, 10);
    vhost::AddFill(group);
    vhost::AddRepeater(group, 3, -kHuge);
    r = Read();
    ASSERT_EQ(r.paints.size(), 3u);  // all three 400 steps back
    // The rectangle is centred on 0, so its first corner is at x = -5, and 400 steps of 100 to the
    // left put it at -40005.
    EXPECT_NEAR(r.paints[0].polylines.at(0)[0], -40005, 1e-6);
}

// Operators that multiply points (zigzag, twist) in a chain, on 200 repeated
// copies, would ask for tens of gigabytes; the read stops at its point budget.
TEST_F(ShapeReaderTest, PointMultiplyingChainsStopAtTheReadBudget) {
    // Every ridge is a corner for the next zigzag: 4, 100, 2500, ... points.
    vhost::AddRect(group, 100, 100);
    // 24 ridges turn each side into 25 pieces, so every pass multiplies the points by 25. Five
    // passes on four corners would give 39,062,500 points before the twist, the stroke or any
    // copy.
    for (int i = 0; i < 5; ++i) vhost::AddZigzag(group, 5, 24);
    vhost::AddTwist(group, 30);
    vhost::AddStroke(group, 3);
    vhost::AddFill(group);
    vhost::AddRepeater(group, 200);
    const ReadResult r = Read();
    EXPECT_LE(r.stats.points, kShapeReadPointBudget);
    // The line above checks the reader's own count, this one the points really handed back, so a
    // count that missed some output would still be noticed.
    EXPECT_LE(PaintPoints(r.paints), kShapeReadPointBudget);
    EXPECT_FALSE(r.paints.empty());  // what fits is drawn
    // Without a limit, 200 copies with a fill and a stroke each would give 400 paints. Fewer than
    // 200 shows that the budget cut the read short.
    EXPECT_LT(r.paints.size(), 200u);
}

}  // namespace
