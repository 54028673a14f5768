// Read-only questions about the effect's layers, asked of the host's project.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "host/host.h"
#include "shell/host_layer_queries.h"
#include "shell/sequence_data.h"
#include "shell/thread_scratch.h"

namespace {

// Each test gets its own simulated host with one comp, an adjustment layer that carries the
// effect, and a second layer for it to refer to. Tests change layers, choices or time directly on
// these objects and then ask the queries through `in`.
class LayerQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        comp = host.project.AddComp("Comp 1");
        own = host.project.AddLayer(comp, "Adjustment", AEGP_LayerFlag_ADJUSTMENT_LAYER);
        shape = host.project.AddLayer(comp, "Shape", AEGP_LayerFlag_VIDEO_ACTIVE);
        instance = host.AddInstance(0, own);
        // Parameters up to index 90, with 3, 4, 27 and 90 as layer parameters.
        instance->params.resize(91);
        for (int i : {3, 4, 27, 90}) instance->params[static_cast<size_t>(i)].param_type = PF_Param_LAYER;
        in = host.MakeInData(instance);
    }
    // Whatever a query opens on the host must be closed again by the end of the test. This also
    // covers the tests that make a host call fail, so early exits have to release what they hold.
    void TearDown() override { EXPECT_EQ(host.OpenObjects(), 0); }

    vhost::Host host;
    vhost::Comp* comp = nullptr;
    vhost::Layer* own = nullptr;
    vhost::Layer* shape = nullptr;
    vhost::EffectInstance* instance = nullptr;
    PF_InData in{};
};

// The results are the value times 64 and times 640, rounded to the nearest integer. For example
// -1.0078125 * 64 = -64.5 becomes -65, and 0.0078125 * 64 = 0.5 becomes 1, while the same inputs
// times 640 are exactly -645 and 5. NaN gives 0, and values beyond the int32 range stop at its
// ends.
TEST(FixedPointTest, RoundsHalvesAwayFromZeroAndSaturates) {
    struct Case {
        double value;
        int32_t at64, at640;
    } cases[] = {
        {-1.0, -64, -640}, {-1.0078125, -65, -645}, {0.0078125, 1, 5}, {100.0, 6400, 64000},
        {0.0, 0, 0},       {NAN, 0, 0},             {1e300, INT32_MAX, INT32_MAX},
        {-1e300, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FixedPoint64(c.value), c.at64) << c.value;
        EXPECT_EQ(FixedPoint640(c.value), c.at640) << c.value;
    }
}

TEST_F(LayerQueryTest, OwnIdsAndLayerKinds) {
    AEGP_ItemIDVal item = -1;
    AEGP_LayerIDVal layer = -1;
    EXPECT_TRUE(GetOwnCompAndLayerIds(&in, &item, &layer));
    EXPECT_EQ(item, comp->itemId);
    EXPECT_EQ(layer, own->id);
    EXPECT_EQ(GetOwnLayerId(&in), own->id);
    EXPECT_TRUE(IsAdjustmentLayer(&in));
    EXPECT_FALSE(IsPlainLayer(&in));
    EXPECT_FALSE(IsOtherLayer(&in, own->id));
    EXPECT_TRUE(IsOtherLayer(&in, shape->id));
    // Id 0 means no layer, so it does not count as another layer even though it differs from the
    // own id.
    EXPECT_FALSE(IsOtherLayer(&in, 0));

    own->flags = AEGP_LayerFlag_COLLAPSE;
    EXPECT_FALSE(IsPlainLayer(&in));
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE;
    EXPECT_TRUE(IsPlainLayer(&in));

    // Both ids still hold good values from the first call, so the zeros below show that a failure
    // clears the outputs instead of leaving them stale.
    host.FailCall("AEGP_GetItemID");
    EXPECT_FALSE(GetOwnCompAndLayerIds(&in, &item, &layer));
    EXPECT_EQ(item, 0);
    EXPECT_EQ(layer, 0);
}

TEST_F(LayerQueryTest, LayerParameterChoicesAndTheirCache) {
    instance->layerChoices[90] = shape->id;
    EXPECT_EQ(LayerParamLayerId(&in, 90), shape->id);
    EXPECT_EQ(LayerParamLayerId(&in, 3), 0);
    EXPECT_EQ(LayerParamLayerId(&in, 500), 0);  // no such parameter

    // The cache answers only once a pre-render stored the ids, and only for its four indices.
    PF_OutData out{};
    // The handle made here belongs to the test from now on and is disposed of at its end, or
    // TearDown would find it still open.
    ASSERT_EQ(SequenceSetup(&in, &out), 0);
    in.sequence_data = out.sequence_data;
    EXPECT_EQ(CachedLayerParamId(&in, 90), 0);
    {
        // The inner block ends the lock before the cached ids are read back.
        SequenceDataLock lock(&in);
        lock.get()->cachedShapeLayerId = 7;
        lock.get()->cachedBgLayerId = 5;
        lock.get()->layerIdsValid = 1;
    }
    // Index 90 answers from the shape id and index 3 from the background id. Index 5 is not a
    // cached index and gives 0 although the cache is valid.
    EXPECT_EQ(CachedLayerParamId(&in, 90), 7);
    EXPECT_EQ(CachedLayerParamId(&in, 3), 5);
    EXPECT_EQ(CachedLayerParamId(&in, 5), 0);
    host.DisposeHandle(in.sequence_data);
}

// Position, scale in percent and rotation in degrees go through different factors: 10.5 * 64 = 672
// and -3.25 * 64 = -208, but 50 * 640 = 32000 and -45 * 640 = -28800.
TEST_F(LayerQueryTest, TransformKeyOfAnotherLayer) {
    shape->transform.position.SetConstant(10.5, -3.25);
    shape->transform.scale.SetConstant(50, 200);
    shape->transform.rotation.SetConstant(-45);
    int32_t px, py, sx, sy, rot;
    EXPECT_EQ(GetLayerTransformKey(&in, shape->id, &px, &py, &sx, &sy, &rot), 0);
    EXPECT_EQ(px, 672);
    EXPECT_EQ(py, -208);
    EXPECT_EQ(sx, 32000);
    EXPECT_EQ(sy, 128000);
    EXPECT_EQ(rot, -28800);

    // Layer 0 and unknown layers give the starting values.
    for (AEGP_LayerIDVal id : {0, 99}) {
        EXPECT_EQ(GetLayerTransformKey(&in, id, &px, &py, &sx, &sy, &rot), 0);
        EXPECT_EQ(px, 0);
        EXPECT_EQ(py, 0);
        // The starting scale of 1000 differs from a real 100 percent, which would be 100 * 640 =
        // 64000.
        EXPECT_EQ(sx, 1000);
        EXPECT_EQ(sy, 1000);
        EXPECT_EQ(rot, 0);
    }
}

TEST_F(LayerQueryTest, ScaleThatCannotBeReadCountsAsOneHundredPercent) {
    shape->transform.position.SetConstant(1, 1);
    shape->transform.scale.SetConstant(50, 50);
    // Only the scale read fails. Position still arrives as 1 * 64, and scale becomes 100 * 640 =
    // 64000 rather than the 32000 that the layer's 50 percent would give.
    host.FailCall("AEGP_GetNewLayerStream 2");
    int32_t px, py, sx, sy, rot;
    EXPECT_EQ(GetLayerTransformKey(&in, shape->id, &px, &py, &sx, &sy, &rot), 0);
    EXPECT_EQ(px, 64);
    EXPECT_EQ(sx, 64000);
    EXPECT_EQ(sy, 64000);
}

TEST_F(LayerQueryTest, AnchorOffsetAndRotationFollowTime) {
    own->transform.anchor.SetConstant(50, 40);
    own->transform.position.AddKey(0, 100, 100);
    own->transform.position.AddKey(1, 200, 300);
    own->transform.rotation.AddKey(0, 0);
    own->transform.rotation.AddKey(1, 90);
    in.current_time = 12;  // half a second at 24 per second
    in.time_scale = 24;
    double x = 0, y = 0;
    EXPECT_TRUE(GetOwnLayerAnchor(&in, &x, &y));
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 40);
    EXPECT_TRUE(GetOwnLayerOffset(&in, &x, &y));
    // The offset is position minus anchor. Halfway between the keys the position is (150, 200),
    // which leaves (100, 160).
    EXPECT_DOUBLE_EQ(x, 150 - 50);
    EXPECT_DOUBLE_EQ(y, 200 - 40);
    // Rotation is returned in radians, so the 45 degrees reached halfway are multiplied by pi /
    // 180.
    EXPECT_DOUBLE_EQ(GetGlassRotation(&in), 45 * 0.017453292519943295);

    // Parameter 90 naming another layer of the comp takes that layer's rotation.
    shape->transform.rotation.SetConstant(-30);
    instance->layerChoices[90] = shape->id;
    EXPECT_DOUBLE_EQ(GetGlassRotation(&in), -30 * 0.017453292519943295);
    instance->layerChoices[90] = 42;  // not in the comp: own layer again
    EXPECT_DOUBLE_EQ(GetGlassRotation(&in), 45 * 0.017453292519943295);
    // Starting at 1 shows that the outputs are set to 0 even when the call returns false.
    double gx = 1, gy = 1;
    EXPECT_FALSE(GetGlassLayerOffset(&in, &gx, &gy));
    EXPECT_EQ(gx, 0);
    EXPECT_EQ(gy, 0);
}

TEST_F(LayerQueryTest, RotationIsRememberedPerRenderSerialAndEffect) {
    own->transform.rotation.SetConstant(90);
    ThreadScratch& scratch = CurrentThreadScratch();
    scratch.renderSerial = 1;
    const double first = GetGlassRotationCached(&in);
    own->transform.rotation.SetConstant(10);
    // The layer already stands at 10 degrees, so getting the first value back proves that it came
    // from the scratch and was not read again.
    EXPECT_EQ(GetGlassRotationCached(&in), first);  // same render, same effect
    scratch.renderSerial = 2;
    EXPECT_DOUBLE_EQ(GetGlassRotationCached(&in), 10 * 0.017453292519943295);
    own->transform.rotation.SetConstant(20);
    PF_InData other = in;
    // The serial is still 2, so only the different effect reference can force the new read.
    other.effect_ref = reinterpret_cast<PF_ProgPtr>(host.AddInstance(0, own));
    EXPECT_DOUBLE_EQ(GetGlassRotationCached(&other), 20 * 0.017453292519943295);
    scratch.renderSerial = 0;  // outside a render nothing is remembered
    own->transform.rotation.SetConstant(30);
    EXPECT_DOUBLE_EQ(GetGlassRotationCached(&in), 30 * 0.017453292519943295);
}

TEST_F(LayerQueryTest, ConcurrentThreadsRegisterThePlugInOnce) {
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, so each thread writes its own element
    // and nothing is reallocated.
    std::vector<AEGP_PluginID> ids(16, 0);
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            // All threads spin here until the flag is set, so that their first calls overlap as
            // much as possible.
            while (go.load() == 0) {
            }
            EnsureAegpPluginId(&in, &ids[static_cast<size_t>(t)]);
        });
    go.store(1);
    for (auto& th : threads) th.join();
    for (AEGP_PluginID id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_NE(ids[0], 0);
    int registrations = 0;
    for (const std::string& c : host.Calls()) registrations += c == "AEGP_RegisterWithAEGP";
    EXPECT_EQ(registrations, 1);
}

TEST_F(LayerQueryTest, AFailedRegistrationIsNotCached) {
    AEGP_PluginID id = 0;
    host.FailCall("AEGP_RegisterWithAEGP");
    EXPECT_NE(EnsureAegpPluginId(&in, &id), 0);
    EXPECT_EQ(CachedAegpPluginId(), 0);
    host.ClearFailures();
    EXPECT_EQ(EnsureAegpPluginId(&in, &id), 0);
    EXPECT_NE(id, 0);
    // A null in_data is refused even though an id is already cached at this point.
    EXPECT_EQ(EnsureAegpPluginId(nullptr, &id), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
