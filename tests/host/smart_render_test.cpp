// Smart pre-render and smart render through the real entry points, as the
// host runs them for one frame: the rectangles asked of each layer, the
// pre-render block, the GUID mix-in, and every checkout given back.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/host_smart_render.h"
#include "render/pre_render.h"
#include "shell/param_index.h"
#include "tests/host/plugin_fixture.h"

namespace {

using vhost::RunSmartFrame;
using vhost::SmartFrameRequest;
using vhost::SmartFrameResult;

// Runs frames through RunSmartFrame against a project set up afresh for the test. A test makes an
// effect instance with Fresh, sets its parameters and layer choices directly, runs one or more
// frames and ends with Finish. What happened is then read from three places: the SmartFrameResult,
// the text files the plug-in leaves in the host's temp folder, and the recorded host calls.
class SmartFrameTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // The forced checkout failure is set through a free function, not through the fixture's
        // host, so it is reset here before the first command. -1 stands for no parameter; the
        // tests pass a parameter index to make that one layer fail.
        vhost::FailLayerCheckout(-1);
        // Both effects get global setup before parameter setup. The ASSERT leaves SetUp at once
        // when the parameters could not be registered, before a layer is made.
        for (int e : {main, adj}) {
            host.Send(e, PF_Cmd_GLOBAL_SETUP);
            ASSERT_EQ(host.Send(e, PF_Cmd_PARAMS_SETUP).err, PF_Err_NONE);
        }
        // The three solids differ in size on purpose: 200 x 100, 300 x 300 and 64 x 64. A size
        // found in a rectangle or in the diagnostic file therefore tells which layer the pixels
        // came from. Keep the sizes distinct when changing them.
        red = host.project.AddSolid("Red", PF_Pixel8{255, 255, 0, 0}, 200, 100);
        blue = host.project.AddSolid("Blue", PF_Pixel8{255, 0, 0, 255}, 300, 300);
        green = host.project.AddSolid("Green", PF_Pixel8{255, 0, 255, 0}, 64, 64);
        own = host.project.AddLayer(comp, "Own", AEGP_LayerFlag_VIDEO_ACTIVE, red);
        other = host.project.AddLayer(comp, "Other", AEGP_LayerFlag_VIDEO_ACTIVE, blue);
        third = host.project.AddLayer(comp, "Third", AEGP_LayerFlag_VIDEO_ACTIVE, green);
    }
    void TearDown() override {
        // Reset here too, because a failed ASSERT ends a test early and the setting would
        // otherwise outlive it.
        vhost::FailLayerCheckout(-1);
        PluginTest::TearDown();
    }
    // Adds an instance of the effect to the layer and sends sequence setup, so the instance is
    // ready for a frame. Finish sends the matching setdown and belongs after the last frame of
    // that instance.
    vhost::EffectInstance* Fresh(int effect, vhost::Layer* layer) {
        vhost::EffectInstance* inst = host.AddInstance(effect, layer);
        host.Send(effect, PF_Cmd_SEQUENCE_SETUP, inst);
        return inst;
    }
    void Finish(int effect, vhost::EffectInstance* inst) {
        host.Send(effect, PF_Cmd_SEQUENCE_SETDOWN, inst);
    }
    // Writes the value straight into the instance's parameter. No user-changed command goes out,
    // so the effect's reactions to a user's edit do not run and the frame sees exactly this value
    // beside the others.
    static void SetFloat(vhost::EffectInstance* inst, int i, double v) {
        inst->params[static_cast<size_t>(i)].u.fs_d.value = v;
    }
    static void SetPopup(vhost::EffectInstance* inst, int i, A_long v) {
        inst->params[static_cast<size_t>(i)].u.pd.value = v;
    }
    // Finds the first pre-render checkout recorded for a parameter, or gives null when that layer
    // was not asked for. The pointer leads into r.preCheckouts, so the result must stay alive and
    // unchanged while it is used.
    static const vhost::LayerCheckoutRecord* Checkout(const SmartFrameResult& r, PF_ParamIndex index) {
        for (const auto& c : r.preCheckouts)
            if (c.index == index) return &c;
        return nullptr;
    }
    static bool Has(const std::vector<A_long>& v, A_long id) {
        return std::find(v.begin(), v.end(), id) != v.end();
    }
    // A file that is missing gives an empty string, not an error. A search in it then fails, and
    // the test's message shows that nothing was written.
    std::string ReadTemp(const std::string& name) {
        std::ifstream f(host.TempFolder() + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The temporary stream is closed at the end of the statement, so the marker is complete on
    // disk before the next line runs a frame.
    void Touch(const std::string& name) { std::ofstream(host.TempFolder() + "/" + name) << "1"; }
    // States the ownership rule for a whole frame: no checkout open after pre-render or after
    // render, no layer still held, and the delete call made. The checks are EXPECTs, so one
    // failure does not hide the others. Use it for frames that were also rendered; a test with
    // render set to false checks openAfterPre itself.
    static void ExpectBalanced(const SmartFrameResult& r) {
        EXPECT_EQ(r.openAfterPre, 0);
        EXPECT_EQ(r.openAfterRender, 0);
        EXPECT_EQ(r.layersHeldAfterRender, 0);
        EXPECT_TRUE(r.deleteCalled);
    }

    // Set from what the host's project returns in SetUp. The fixture never deletes them.
    vhost::Item* red = nullptr;
    vhost::Item* blue = nullptr;
    vhost::Item* green = nullptr;
    vhost::Layer* own = nullptr;
    vhost::Layer* other = nullptr;
    vhost::Layer* third = nullptr;
};

// Two growths are told apart here: padBase widens the request to the input, pad widens the result.
// Without a drop shadow they differ: the input is asked for from -512 to 612 in height, but the
// result reaches only from -16 to 216 in width. With a shadow, 512 is still enough at spread 250
// and distance 208, and one more unit of distance gives 513 while the input request stays at 512.
TEST_F(SmartFrameTest, PadGrowsTheInputRequestAndTheResult) {
    struct Row {
        double drop, spread, thick, dist;
        int32_t padBase, pad;
    };
    const Row rows[] = {
        {0, 50, 100, 70, 512, 16},
        {20, 50, 100, 70, 512, 512},
        {20, 250, 100, 208, 512, 512},
        {20, 250, 100, 209, 512, 513},
    };
    for (const Row& row : rows) {
        // A new instance for each row, so no value or cached state of the row before can hide a
        // wrong pad.
        vhost::EffectInstance* inst = Fresh(main, own);
        SetFloat(inst, ParamDropShadow, row.drop);
        SetFloat(inst, ParamShadowSpread, row.spread);
        SetFloat(inst, ParamThickness, row.thick);
        SetFloat(inst, ParamShadowDistance, row.dist);
        SmartFrameRequest req;
        req.rect = {0, 0, 200, 100};
        // Pre-render alone is enough, since the checks below read the rectangles, the flags and
        // the pre-render block.
        req.render = false;
        SmartFrameResult r = RunSmartFrame(host, main, inst, req);
        EXPECT_EQ(r.preErr, PF_Err_NONE);
        const auto* in = Checkout(r, ParamInputLayer);
        // Must be an ASSERT: the next lines read through the pointer.
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->request.rect.left, -row.padBase);
        EXPECT_EQ(in->request.rect.bottom, 100 + row.padBase);
        // The request asks the host to keep the colour of pixels whose alpha is zero, which it may
        // otherwise drop.
        EXPECT_EQ(in->request.preserve_rgb_of_zero_alpha, 1);
        // The input's result is the whole solid; the result grows by the pad.
        EXPECT_EQ(r.pre.result_rect.left, -row.pad) << row.dist;
        EXPECT_EQ(r.pre.result_rect.right, 200 + row.pad) << row.dist;
        EXPECT_EQ(r.pre.max_result_rect.top, -row.pad);
        // The result is larger than the requested 200 x 100, and this flag is how an effect
        // announces that to the host.
        EXPECT_NE(r.pre.flags & PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS, 0);
        // The block is seen as 23 32-bit words. The size is asserted first because words 14 and 22
        // are read by position; a field added to or moved in the block shifts these numbers. Word
        // 22 is the set of kChecked bits for the layers that were checked out.
        ASSERT_EQ(r.preData.size(), 23u);
        EXPECT_EQ(r.preData[14], -row.padBase);  // requestRect.left
        EXPECT_EQ(r.preData[22], kCheckedInput);
        EXPECT_EQ(r.openAfterPre, 0);
        Finish(main, inst);
    }
}

// Ties three views of a frame together: the bits in the pre-render block, the checkouts recorded
// in pre-render and the pixels taken in smart render. The comparisons work both ways, so a
// checkout too many fails just like a missing one.
TEST_F(SmartFrameTest, LayerCheckoutsFollowTheLayerParameters) {
    struct Row {
        // bg, env and bump are positions in the ids table below: 0 is no layer, 2 is the 300 x 300
        // layer, 3 the 64 x 64 one. The row {2, 3, 0, 1} thus chooses a background and a different
        // environment, no bump layer and Bump Map 1, and expects the input, background and
        // environment bits.
        int32_t bg, env, bump;
        A_long bumpMode;
        int32_t flags;
    };
    const Row rows[] = {
        {0, 0, 0, 1, kCheckedInput},
        {2, 2, 0, 1, kCheckedInput | kCheckedBackground},  // same layer: background only
        {2, 3, 0, 1, kCheckedInput | kCheckedBackground | kCheckedEnvironment},
        {0, 0, 3, 3, kCheckedInput | kCheckedBump},
        {0, 0, 3, 2, kCheckedInput},  // Bump Map other than 3: no Bump Layer
    };
    for (const Row& row : rows) {
        vhost::EffectInstance* inst = Fresh(main, own);
        const int32_t ids[4] = {0, own->id, other->id, third->id};
        // Layer choices are kept beside the parameter values in the instance, by parameter index,
        // and hold a layer id. An id of 0 means that nothing is chosen.
        inst->layerChoices[ParamBackgroundLayer] = ids[row.bg];
        inst->layerChoices[ParamEnvironmentMap] = ids[row.env];
        inst->layerChoices[ParamBumpLayer] = ids[row.bump];
        SetPopup(inst, ParamBumpMap, row.bumpMode);
        SmartFrameRequest req;
        req.rect = {0, 0, 200, 100};
        SmartFrameResult r = RunSmartFrame(host, main, inst, req);
        ASSERT_EQ(r.preData.size(), 23u);
        // On failure the four row values are printed without separators, so 2301 names the third
        // row.
        EXPECT_EQ(r.preData[22], row.flags) << row.bg << row.env << row.bump << row.bumpMode;
        EXPECT_EQ(Checkout(r, ParamBackgroundLayer) != nullptr, (row.flags & kCheckedBackground) != 0);
        EXPECT_EQ(Checkout(r, ParamEnvironmentMap) != nullptr, (row.flags & kCheckedEnvironment) != 0);
        EXPECT_EQ(Checkout(r, ParamBumpLayer) != nullptr, (row.flags & kCheckedBump) != 0);
        // Rows without a background have no record to look at, and the line above has already
        // checked that it is rightly absent.
        if (const auto* bg = Checkout(r, ParamBackgroundLayer)) {
            // Mapped into the other layer's space, grown, aligned and capped
            // (the numbers are checked in the direct tests); it holds the request.
            const PF_Rect b = bg->request.rect;
            EXPECT_LE(b.left, 0);
            EXPECT_LE(b.top, 0);
            EXPECT_GE(b.right, 200);
            EXPECT_GE(b.bottom, 100);
            EXPECT_LE(b.right - b.left, 1600 + 64);
        }
        if (const auto* env = Checkout(r, ParamEnvironmentMap)) {
            // The environment is asked for as a square reaching 384 pixels from the middle of the
            // 200 x 100 frame, which is (100, 50). Its left edge is therefore -284 and its bottom
            // edge 434.
            EXPECT_EQ(env->request.rect.left, 100 - 384);
            EXPECT_EQ(env->request.rect.bottom, 50 + 384);
        }
        // Smart render takes exactly what pre-render asked for, and gives it all back.
        EXPECT_EQ(r.renderErr, PF_Err_NONE);
        EXPECT_TRUE(Has(r.pixelCheckouts, ParamInputLayer));
        EXPECT_EQ(Has(r.pixelCheckouts, ParamBackgroundLayer), (row.flags & kCheckedBackground) != 0);
        EXPECT_EQ(Has(r.pixelCheckouts, ParamEnvironmentMap), (row.flags & kCheckedEnvironment) != 0);
        EXPECT_EQ(Has(r.pixelCheckouts, ParamBumpLayer), (row.flags & kCheckedBump) != 0);
        // Checked apart from pixelCheckouts, so that asking for a layer the host then refuses also
        // fails the test.
        EXPECT_TRUE(r.refusedPixelCheckouts.empty());
        ExpectBalanced(r);
        Finish(main, inst);
    }
}

// Follows one refused layer through both commands. Pre-render leaves the background bit clear
// although a layer is chosen, and smart render must then skip that layer itself. The trace line
// proves that it was skipped for this reason and not because no background was wanted.
TEST_F(SmartFrameTest, ARefusedPreRenderCheckoutIsNeverAskedForInSmartRender) {
    Touch("Vorel_SingleLayer.txt");  // the trace is on when the marker exists at its first line
    vhost::EffectInstance* inst = Fresh(main, own);
    inst->layerChoices[ParamBackgroundLayer] = other->id;
    // Only the background fails; the input's checkout still succeeds, which is why preErr stays at
    // none.
    vhost::FailLayerCheckout(ParamBackgroundLayer);
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    SmartFrameResult r = RunSmartFrame(host, main, inst, req);
    EXPECT_EQ(r.preErr, PF_Err_NONE);  // only the input's error fails the command
    EXPECT_EQ(r.preData[22], kCheckedInput);
    // The layer must be in neither list: not taken, and not asked for and refused.
    EXPECT_FALSE(Has(r.pixelCheckouts, ParamBackgroundLayer));
    EXPECT_TRUE(r.refusedPixelCheckouts.empty());
    ExpectBalanced(r);
    const std::string trace = ReadTemp("Vorel_SL_Trace.txt");
    EXPECT_NE(trace.find("B1614: blocked checkout of a layer PreRender did not request (idx=3)"),
              std::string::npos)
        << trace;
    Finish(main, inst);
}

TEST_F(SmartFrameTest, GlassShapeLayerReplacesTheInputInTheTwoLayerSetup) {
    // The assignment replaces the flags as a whole, so the video bit has to be named again beside
    // the adjustment bit.
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER;
    vhost::EffectInstance* inst = Fresh(adj, own);
    inst->layerChoices[ParamGlassShapeLayerAdjLayer] = third->id;
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    // The diagnostic file is written while the frame runs, so the frame has to come before
    // ReadTemp.
    ExpectBalanced(RunSmartFrame(host, adj, inst, req));
    const std::string diag = ReadTemp("Vorel_Diag.txt");
    // The glass is the 64 x 64 shape layer; the kept input serves as the background.
    EXPECT_NE(diag.find("glass: 64x64"), std::string::npos) << diag;
    // hasBG=1 together with smartBg=0 tells that there is a background, but not one from the
    // Background Layer parameter; its 200 x 100 size on the next line shows that it is the input.
    EXPECT_NE(diag.find("hasBG=1 smartBg=0"), std::string::npos) << diag;
    EXPECT_NE(diag.find("bg: 200x100"), std::string::npos) << diag;
    Finish(adj, inst);
}

// The counterpart of the two-layer test: no glass shape layer is chosen, so the glass has the
// input's 200 x 100 size. The 300 x 300 background choice must leave no mark, which wantBgPixels=0
// confirms.
TEST_F(SmartFrameTest, OneLayerSetupKeepsTheInputAsGlassAndBackground) {
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER;
    vhost::EffectInstance* inst = Fresh(adj, own);
    inst->layerChoices[ParamBackgroundLayer] = other->id;  // ignored by the adjustment effect
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    ExpectBalanced(RunSmartFrame(host, adj, inst, req));
    const std::string diag = ReadTemp("Vorel_Diag.txt");
    EXPECT_NE(diag.find("glass: 200x100"), std::string::npos) << diag;
    EXPECT_NE(diag.find("hasBG=1 smartBg=0"), std::string::npos) << diag;
    EXPECT_NE(diag.find("wantBgPixels=0"), std::string::npos) << diag;
    Finish(adj, inst);
}

// Joins two edge cases: a request with no area and an input that cannot be checked out. The
// rectangle {10, 20, 10, 20} is widened by one pixel to the right and bottom and becomes {10, 20,
// 11, 21}, so the result is never empty. The block is still handed over in full, and smart render
// can run on it despite the pre-render error.
TEST_F(SmartFrameTest, EmptyRequestWithoutInputGivesAOnePixelResultAndAnEmptyFrame) {
    vhost::EffectInstance* inst = Fresh(main, own);
    vhost::FailLayerCheckout(ParamInputLayer);
    SmartFrameRequest req;
    req.rect = {10, 20, 10, 20};
    SmartFrameResult r = RunSmartFrame(host, main, inst, req);
    // Unlike a refused background, a refused input does fail the command.
    EXPECT_NE(r.preErr, PF_Err_NONE);
    EXPECT_EQ(r.pre.result_rect.left, 10);
    EXPECT_EQ(r.pre.result_rect.top, 20);
    EXPECT_EQ(r.pre.result_rect.right, 11);
    EXPECT_EQ(r.pre.result_rect.bottom, 21);
    EXPECT_EQ(r.pre.max_result_rect.right, 11);
    ASSERT_EQ(r.preData.size(), 23u);
    EXPECT_EQ(r.preData[13], 0);  // no input max rectangle
    EXPECT_EQ(r.preData[22] & kCheckedInput, 0);
    // Smart render leaves the input alone and exits with a cleared output.
    EXPECT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_FALSE(Has(r.pixelCheckouts, ParamInputLayer));
    ExpectBalanced(r);
    Finish(main, inst);
}

TEST_F(SmartFrameTest, NoFrameworkMakesAGpuRenderPossibleWhileNoBackEndBinds) {
    for (PF_GPU_Framework fw : {PF_GPU_Framework_NONE, PF_GPU_Framework_OPENCL, PF_GPU_Framework_METAL,
                                PF_GPU_Framework_CUDA, PF_GPU_Framework_DIRECTX}) {
        vhost::EffectInstance* inst = Fresh(main, own);
        SmartFrameRequest req;
        req.rect = {0, 0, 200, 100};
        // The framework is what the host offers for the frame. Pre-render answers with a flag, and
        // with no back end bound that flag must stay off for each of the five values, NONE
        // included.
        req.whatGpu = fw;
        req.render = false;
        SmartFrameResult r = RunSmartFrame(host, main, inst, req);
        EXPECT_EQ(r.pre.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE, 0) << fw;
        Finish(main, inst);
    }
}

// A host that sends a GPU frame anyway gets the failure path: the user is
// told once per distinct failure, the output stays as the host gave it, and
// every checkout goes back. A later CPU frame clears the message.
TEST_F(SmartFrameTest, AGpuFrameWithoutABackEndTellsTheUserOncePerFailure) {
    // One instance serves all the steps, because what is tested is the memory of the last failure
    // between frames. A new instance per step would not show it.
    vhost::EffectInstance* inst = Fresh(main, own);
    auto frame = [&](PF_GPU_Framework fw) {
        SmartFrameRequest req;
        req.rect = {0, 0, 200, 100};
        req.whatGpu = fw;
        return RunSmartFrame(host, main, inst, req);
    };
    struct Step {
        PF_GPU_Framework fw;
        const char* message;  // null: no message
    };
    const char* cuda = "Vorel: CUDA kernel unavailable (stage 0, CUDA error 0). Try toggling GPU acceleration, "
                       "or set Mercury Software Only.";
    const char* dx = "Vorel: this frame rendered on the CPU (no supported GPU path for the current Mercury "
                     "setting).";
    // A failure is compared with the last one told, not with all earlier ones. CUDA speaks, then
    // is silent; DirectX is a different failure and speaks; CUDA differs from DirectX and speaks
    // again. The CPU frame shows no message, yet does not make the CUDA failure new: the last step
    // expects silence.
    const Step steps[] = {{PF_GPU_Framework_CUDA, cuda},     {PF_GPU_Framework_CUDA, nullptr},
                          {PF_GPU_Framework_DIRECTX, dx},    {PF_GPU_Framework_CUDA, cuda},
                          {PF_GPU_Framework_NONE, nullptr},  {PF_GPU_Framework_CUDA, nullptr}};
    for (const Step& step : steps) {
        const SmartFrameResult r = frame(step.fw);
        EXPECT_EQ(r.renderErr, PF_Err_NONE) << step.fw;
        ExpectBalanced(r);
        const bool flagged = (r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
        EXPECT_EQ(flagged, step.message != nullptr) << step.fw;
        // A silent step needs an empty message as well as a clear flag, so that old text does not
        // linger in the output block.
        EXPECT_STREQ(r.out.return_msg, step.message != nullptr ? step.message : "") << step.fw;
        // The CPU frame is left out, since it really renders into the output. For the GPU frames
        // the host hands over zeroed bytes, so counting the zeros shows whether something was
        // written.
        if (step.fw != PF_GPU_Framework_NONE) {
            ASSERT_FALSE(r.outputBytes.empty());
            EXPECT_EQ(std::count(r.outputBytes.begin(), r.outputBytes.end(), 0),
                      static_cast<std::ptrdiff_t>(r.outputBytes.size()));  // as the host gave it
        }
    }
    Finish(main, inst);
}

TEST_F(SmartFrameTest, GuidMixInCarriesTheLayerPlacement) {
    vhost::EffectInstance* inst = Fresh(main, own);
    // Both parameters point at the same layer on purpose, so the second placement must equal the
    // first, word for word.
    inst->layerChoices[ParamBackgroundLayer] = other->id;
    inst->layerChoices[ParamEnvironmentMap] = other->id;
    other->transform.position.SetConstant(150, 75);
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    req.render = false;
    SmartFrameResult r = RunSmartFrame(host, main, inst, req);
    // 92 bytes are 23 words of 4 bytes. The size is asserted before the copy, which would
    // otherwise read past a shorter buffer.
    ASSERT_EQ(r.guid.size(), 92u);
    int32_t block[23];
    // Copied out because the mix-in is a run of bytes, which need not be aligned for 32-bit reads.
    std::memcpy(block, r.guid.data(), sizeof block);
    EXPECT_EQ(block[0], other->id);
    EXPECT_EQ(block[1], other->id);
    // A position of 150 becomes 150 * 64 = 9600. Placements are compared as whole numbers, and
    // words 2 to 6 belong to the background layer, 7 to 11 to the environment.
    EXPECT_EQ(block[2], 150 * 64);  // position in 1/64 pixel
    for (int i = 0; i < 5; ++i) EXPECT_EQ(block[7 + i], block[2 + i]);  // same layer: a copy
    EXPECT_EQ(block[14], 0);
    EXPECT_EQ(block[15], 0);  // no glass shape layer: the defaults
    EXPECT_EQ(block[17], 1000);
    Finish(main, inst);
}

// Runs the adjustment effect through three setups in turn on the same layer: alone, with a glass
// shape layer, and on a layer that is no adjustment layer. The request is shared; the instances
// are not, so a setup does not inherit state from the one before.
TEST_F(SmartFrameTest, AdjustmentEffectsBalanceEveryCheckout) {
    // One-layer setup: the effect on an adjustment layer without a glass shape layer.
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER;
    vhost::EffectInstance* self = Fresh(adj, own);
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    SmartFrameResult r = RunSmartFrame(host, adj, self, req);
    EXPECT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_TRUE(Has(r.pixelCheckouts, ParamInputLayer));
    EXPECT_FALSE(Has(r.pixelCheckouts, ParamBackgroundLayer));  // ignored in the adjustment effect
    ExpectBalanced(r);
    Finish(adj, self);

    // Two-layer setup: the glass shape layer is substituted for the input.
    vhost::EffectInstance* pair = Fresh(adj, own);
    pair->layerChoices[ParamGlassShapeLayerAdjLayer] = third->id;
    // A background is chosen here so that its absence from the pixel checkouts below means
    // something.
    pair->layerChoices[ParamBackgroundLayer] = other->id;
    r = RunSmartFrame(host, adj, pair, req);
    ASSERT_EQ(r.preData.size(), 23u);
    EXPECT_NE(r.preData[22] & kCheckedGlassShape, 0);
    EXPECT_EQ(r.preData[0], 1);  // the glass bounds from the shape layer
    EXPECT_EQ(r.preData[3], 64);  // its 64 x 64 solid, in the effect layer's space
    EXPECT_TRUE(Has(r.pixelCheckouts, ParamGlassShapeLayerAdjLayer));
    EXPECT_FALSE(Has(r.pixelCheckouts, ParamBackgroundLayer));
    ExpectBalanced(r);
    Finish(adj, pair);

    // The adjustment effect on a plain layer: an automatic setup request, the input as the glass.
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE;
    vhost::EffectInstance* plain = Fresh(adj, own);
    r = RunSmartFrame(host, adj, plain, req);
    EXPECT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_FALSE(Has(r.pixelCheckouts, ParamGlassShapeLayerAdjLayer));
    ExpectBalanced(r);
    Finish(adj, plain);
}

TEST_F(SmartFrameTest, DiagnosticSnapshotIsWrittenOnTheFirstFrame) {
    vhost::EffectInstance* inst = Fresh(main, own);
    inst->layerChoices[ParamBackgroundLayer] = other->id;
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    SmartFrameResult r = RunSmartFrame(host, main, inst, req);
    ExpectBalanced(r);
    const std::string diag = ReadTemp("Vorel_Diag.txt");
    // rfind with position 0 can match only at the start, so this asks whether the file begins with
    // the build line.
    EXPECT_EQ(diag.rfind("BUILD=1631\n", 0), 0u) << diag;
    EXPECT_NE(diag.find("hasBG=1 smartBg=1"), std::string::npos) << diag;
    EXPECT_NE(diag.find("*** branch=BG\n"), std::string::npos) << diag;
    EXPECT_NE(diag.find("pixel_format=0x00000001"), std::string::npos) << diag;
    // Unchanged values: the file is not written again.
    std::filesystem::remove(host.TempFolder() + "/Vorel_Diag.txt");
    // Same instance, same request, same values. The file was removed just before, so its absence
    // afterwards shows that this frame did not write it.
    RunSmartFrame(host, main, inst, req);
    EXPECT_FALSE(std::filesystem::exists(host.TempFolder() + "/Vorel_Diag.txt"));
    // A change of the studio reflection writes it again.
    SetFloat(inst, ParamStudioReflection, 12);
    RunSmartFrame(host, main, inst, req);
    EXPECT_TRUE(std::filesystem::exists(host.TempFolder() + "/Vorel_Diag.txt"));
    Finish(main, inst);
}

// The diagnostic file's name is taken by a link to another file. Writing through the link would
// replace the word in the target, so finding it unchanged shows that the link was not followed.
// The frame itself must still come out balanced.
TEST_F(SmartFrameTest, DiagnosticSnapshotNeverFollowsASymbolicLink) {
    const std::string target = host.TempFolder() + "/elsewhere.txt";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, host.TempFolder() + "/Vorel_Diag.txt");
    vhost::EffectInstance* inst = Fresh(main, own);
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    ExpectBalanced(RunSmartFrame(host, main, inst, req));
    std::ifstream f(target);
    std::string content;
    std::getline(f, content);
    EXPECT_EQ(content, "keep");
    Finish(main, inst);
}

// The probes look at their markers once per process; ctest runs every test
// in a process of its own.
TEST_F(SmartFrameTest, AdjSelfProbeRestoresTheAdjustmentFlagOnEveryPath) {
    // Both markers are made before the first frame, since the probes look for them once. The first
    // belongs to the plain render, the second to the render with the adjustment flag cleared.
    Touch("Vorel_AdjSelf.txt");
    Touch("Vorel_AdjSelf2.txt");
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER;
    // The second render fails after the flag was cleared.
    host.FailCallAfter("AEGP_RenderAndCheckoutLayerFrame", 1);
    // The failure armed above lets one call through. The log must therefore hold RESULT=OK for the
    // first render and RESULT2=RENDER_FAILED for the second.
    vhost::EffectInstance* inst = Fresh(adj, own);
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    SmartFrameResult r = RunSmartFrame(host, adj, inst, req);
    // Cleared before the second frame, so that a missing log there comes from the once-per-process
    // rule and not from a failing host call.
    host.ClearFailures();
    ExpectBalanced(r);
    EXPECT_NE(own->flags & AEGP_LayerFlag_ADJUSTMENT_LAYER, 0);
    // Without this check the flag test above would also pass if the probe had never touched the
    // flag.
    EXPECT_TRUE(host.Called("AEGP_SetLayerFlag"));
    const std::string log = ReadTemp("Vorel_AdjSelf_Log.txt");
    EXPECT_NE(log.find("RESULT=OK"), std::string::npos) << log;
    EXPECT_NE(log.find("RESULT2=RENDER_FAILED"), std::string::npos) << log;
    // Runs once per process.
    std::filesystem::remove(host.TempFolder() + "/Vorel_AdjSelf_Log.txt");
    ExpectBalanced(RunSmartFrame(host, adj, inst, req));
    EXPECT_FALSE(std::filesystem::exists(host.TempFolder() + "/Vorel_AdjSelf_Log.txt"));
    Finish(adj, inst);
}

// The same probe with both renders succeeding, so the flag has to be put back on the normal way
// out as well as after a failure.
TEST_F(SmartFrameTest, AdjSelfProbeReportsTheShapeAndPutsTheFlagBack) {
    Touch("Vorel_AdjSelf.txt");
    Touch("Vorel_AdjSelf2.txt");
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER;
    vhost::EffectInstance* inst = Fresh(adj, own);
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    ExpectBalanced(RunSmartFrame(host, adj, inst, req));
    EXPECT_NE(own->flags & AEGP_LayerFlag_ADJUSTMENT_LAYER, 0);
    const std::string log = ReadTemp("Vorel_AdjSelf_Log.txt");
    // The host renders the solid whole: still a full composite.
    EXPECT_NE(log.find("RESULT2=STILL_COMPOSITE"), std::string::npos) << log;
    Finish(adj, inst);
}

TEST_F(SmartFrameTest, ProbesWriteNothingWithoutTheirMarkers) {
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER;
    vhost::EffectInstance* inst = Fresh(adj, own);
    // The glass shape layer is chosen so that the shape probe has a layer to measure. The setup
    // then differs from the next test only in when the marker appears.
    inst->layerChoices[ParamGlassShapeLayerAdjLayer] = third->id;
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    // This first frame is where the markers are looked for and found missing; the answer is kept
    // for the rest of the process.
    ExpectBalanced(RunSmartFrame(host, adj, inst, req));
    // A marker made later is not looked at again.
    Touch("Vorel_ShapeFx.txt");
    ExpectBalanced(RunSmartFrame(host, adj, inst, req));
    EXPECT_FALSE(std::filesystem::exists(host.TempFolder() + "/Vorel_ShapeFx_Log.txt"));
    EXPECT_FALSE(std::filesystem::exists(host.TempFolder() + "/Vorel_AdjSelf_Log.txt"));
    Finish(adj, inst);
}

TEST_F(SmartFrameTest, ShapeFxProbeMeasuresTheGlassShapeLayer) {
    Touch("Vorel_ShapeFx.txt");
    own->flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER;
    vhost::EffectInstance* inst = Fresh(adj, own);
    // The probe measures this layer, so the log must show its 64 x 64 size and not the 200 x 100
    // of the layer that carries the effect.
    inst->layerChoices[ParamGlassShapeLayerAdjLayer] = third->id;
    SmartFrameRequest req;
    req.rect = {0, 0, 200, 100};
    ExpectBalanced(RunSmartFrame(host, adj, inst, req));
    const std::string log = ReadTemp("Vorel_ShapeFx_Log.txt");
    EXPECT_NE(log.find("PF checkout : 64x64 origin=0,0 fmt=0"), std::string::npos) << log;
    // The 64 x 64 solid's bounds are not the plain 700 x 420 the probe looks for.
    EXPECT_NE(log.find("RESULT=EFFECTS_INCLUDED"), std::string::npos) << log;
    Finish(adj, inst);
}

}  // namespace
