// The link effect through the real entry point: its parameter list, and its
// frames as the host runs them, where the layer either passes through
// unchanged or is hidden, and every checkout is given back.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_smart_render.h"
#include "tests/host/plugin_fixture.h"

namespace {

using vhost::RunSmartFrame;
using vhost::SmartFrameRequest;
using vhost::SmartFrameResult;

constexpr PF_ParamIndex kHide = 7;

class LinkEffectTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        vhost::FailLayerCheckout(-1);
        host.Send(link, PF_Cmd_GLOBAL_SETUP);
        setup = host.Send(link, PF_Cmd_PARAMS_SETUP);
        ASSERT_EQ(setup.err, PF_Err_NONE);
        inst = host.AddInstance(link, shape);
        ASSERT_EQ(inst->params.size(), 9u);
        // What lies under the link effect: an uneven ramp, partly transparent.
        beneath.width = 7;
        beneath.height = 5;
        for (A_long y = 0; y < beneath.height; ++y)
            for (A_long x = 0; x < beneath.width; ++x)
                for (float v : {0.2f + 0.1f * static_cast<float>(y), static_cast<float>(x) / 6.0f,
                                static_cast<float>(y) / 4.0f, 0.37f})
                    beneath.argb.push_back(v);
    }
    void TearDown() override {
        vhost::FailLayerCheckout(-1);
        PluginTest::TearDown();
    }

    SmartFrameResult Frame(A_short depth) {
        SmartFrameRequest req;
        req.preDataValues = 0;  // the link effect's block is one byte
        req.rect = kRequest;
        req.bitdepth = depth;
        req.beneath = &beneath;
        return RunSmartFrame(host, link, inst, req);
    }

    // The input pixels of kResult as the host stores them at a depth: an
    // unchanged layer renders exactly these bytes.
    std::vector<uint8_t> InputBytes(A_short depth) const {
        std::vector<uint8_t> bytes;
        for (A_long y = kResult.top; y < kResult.bottom; ++y)
            for (A_long x = kResult.left; x < kResult.right; ++x)
                for (size_t c = 0; c < 4; ++c) {
                    const size_t at = static_cast<size_t>(y * beneath.width + x);
                    const float v = beneath.argb[4 * at + c];
                    if (depth == 8) {
                        bytes.push_back(static_cast<uint8_t>(std::lround(v * 255.0)));
                    } else if (depth == 16) {
                        const auto u = static_cast<uint16_t>(std::lround(v * 32768.0));
                        const auto* p = reinterpret_cast<const uint8_t*>(&u);
                        bytes.insert(bytes.end(), p, p + 2);
                    } else {
                        const auto* p = reinterpret_cast<const uint8_t*>(&v);
                        bytes.insert(bytes.end(), p, p + 4);
                    }
                }
        return bytes;
    }

    static void ExpectBalanced(const SmartFrameResult& r) {
        EXPECT_EQ(r.openAfterPre, 0);
        EXPECT_EQ(r.openAfterRender, 0);
        EXPECT_EQ(r.layersHeldAfterRender, 0);
        EXPECT_TRUE(r.refusedPixelCheckouts.empty());
    }

    // Reaches past the input's right and bottom edges.
    static constexpr PF_Rect kRequest{2, 1, 40, 40};
    static constexpr PF_Rect kResult{2, 1, 7, 5};

    vhost::CommandResult setup;
    vhost::EffectInstance* inst = nullptr;
    vhost::FloatWorld beneath;
};

TEST_F(LinkEffectTest, ParameterListKeepsItsDiskIdsAndCutsLongNames) {
    struct Row {
        PF_ParamType type;
        const char* name;
        A_long id;
        A_long flags;
        const char* label;
    };
    const Row rows[] = {
        {PF_Param_BUTTON, "Glass settings are on the adjus", 1, PF_ParamFlag_SUPERVISE,
         "Open Vorel controls"},
        {PF_Param_GROUP_START, "Manage this glass", 7, 0, nullptr},
        {PF_Param_BUTTON, "Shape + adjustment layer togeth", 3, PF_ParamFlag_SUPERVISE,
         "Duplicate this glass"},
        {PF_Param_BUTTON, "Leaves only your original layer", 4, PF_ParamFlag_SUPERVISE,
         "Remove this glass"},
        {PF_Param_GROUP_END, "", 8, 0, nullptr},
        {PF_Param_GROUP_START, "Advanced", 9, 0, nullptr},
        {PF_Param_CHECKBOX, "Hide this layer", 2, 0, ""},
        {PF_Param_GROUP_END, "", 10, 0, nullptr},
    };
    const std::vector<PF_ParamDef>& defs = host.ParamDefs(link);
    ASSERT_EQ(defs.size(), 9u);
    EXPECT_EQ(setup.out.num_params, 9);
    for (size_t i = 0; i < 8; ++i) {
        const PF_ParamDef& d = defs[i + 1];
        const Row& row = rows[i];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(d.param_type, row.type);
        EXPECT_STREQ(d.name, row.name);
        EXPECT_EQ(d.uu.id, row.id);
        EXPECT_EQ(d.flags, row.flags);
        EXPECT_EQ(d.ui_flags, 0);
        if (row.type == PF_Param_BUTTON) {
            EXPECT_STREQ(d.u.button_d.namesptr, row.label);
        }
        if (row.type == PF_Param_CHECKBOX) {
            EXPECT_EQ(d.u.bd.value, 1);
            EXPECT_EQ(d.u.bd.dephault, 1);
            EXPECT_STREQ(d.u.bd.nameptr, row.label);
        }
    }
}

TEST_F(LinkEffectTest, HiddenLayerIsTransparentAtEveryDepth) {
    for (A_short depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        host.ClearCalls();
        const SmartFrameResult r = Frame(depth);
        EXPECT_EQ(r.preErr, PF_Err_NONE);
        EXPECT_EQ(r.renderErr, PF_Err_NONE);
        ExpectBalanced(r);
        // The host hands out a cleared output, so the fill itself must show.
        EXPECT_TRUE(host.Called("PF_FILL"));
        EXPECT_FALSE(host.Called("PF_COPY"));
        const size_t bytes = static_cast<size_t>(5 * 4 * 4 * (depth / 8));
        ASSERT_EQ(r.outputBytes.size(), bytes);
        EXPECT_EQ(r.outputBytes, std::vector<uint8_t>(bytes, 0));
    }
}

// Off, or the switch cannot be read: the layer renders unchanged.
TEST_F(LinkEffectTest, VisibleLayerPassesThroughUnchanged) {
    struct Row {
        A_short depth;
        bool unreadable;
    };
    // The unreadable rows come last: they take the switch away for good.
    for (const Row row :
         {Row{8, false}, Row{16, false}, Row{32, false}, Row{8, true}, Row{32, true}}) {
        SCOPED_TRACE(std::to_string(row.depth) + (row.unreadable ? " unreadable" : " off"));
        if (row.unreadable)
            inst->params.resize(kHide);  // the host refuses the checkout of the switch
        else
            inst->params[kHide].u.bd.value = 0;
        host.ClearCalls();
        const SmartFrameResult r = Frame(row.depth);
        EXPECT_EQ(r.renderErr, PF_Err_NONE);
        ExpectBalanced(r);
        EXPECT_FALSE(host.Called("PF_FILL"));
        EXPECT_EQ(r.outputBytes, InputBytes(row.depth));
    }
}

TEST_F(LinkEffectTest, PreRenderAsksForTheRequestAndReturnsTheInputArea) {
    const SmartFrameResult r = Frame(16);
    ASSERT_EQ(r.preCheckouts.size(), 1u);
    const vhost::LayerCheckoutRecord& in = r.preCheckouts[0];
    EXPECT_EQ(in.index, 0);
    EXPECT_EQ(in.id, 0);
    EXPECT_EQ(std::memcmp(&in.request.rect, &kRequest, sizeof kRequest), 0);
    EXPECT_EQ(in.request.channel_mask, 0xF);
    EXPECT_EQ(std::memcmp(&r.pre.result_rect, &kResult, sizeof kResult), 0);
    EXPECT_EQ(std::memcmp(&r.pre.max_result_rect, &in.result.max_result_rect, sizeof kResult), 0);
    EXPECT_TRUE(r.deleteCalled);
    EXPECT_EQ(r.pixelCheckouts, std::vector<A_long>{0});
}

// Without the input the pre-render leaves its output as the host preset it,
// and the render does not ask for pixels it was never promised.
TEST_F(LinkEffectTest, FailedInputCheckoutLeavesThePreRenderAlone) {
    vhost::FailLayerCheckout(0);
    const SmartFrameResult r = Frame(8);
    EXPECT_EQ(r.preErr, PF_Err_NONE);
    EXPECT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_EQ(r.pre.result_rect.right, 0);
    EXPECT_EQ(r.pre.max_result_rect.right, 0);
    EXPECT_EQ(r.pre.pre_render_data, nullptr);
    EXPECT_EQ(r.pre.delete_pre_render_data_func, nullptr);
    EXPECT_TRUE(r.pixelCheckouts.empty());
    ExpectBalanced(r);
}

// A suite the host lacks ends the render with its error, the input given back.
TEST_F(LinkEffectTest, MissingSuiteEndsTheRenderAndGivesTheInputBack) {
    host.Withhold("PF Fill Matte Suite", 2);
    SmartFrameResult r = Frame(8);
    EXPECT_EQ(r.renderErr, PF_Err_BAD_CALLBACK_PARAM);
    ExpectBalanced(r);

    host.RestoreSuites();
    host.Withhold("PF World Transform Suite", 1);
    inst->params[kHide].u.bd.value = 0;
    r = Frame(8);
    EXPECT_EQ(r.renderErr, PF_Err_BAD_CALLBACK_PARAM);
    ExpectBalanced(r);
    host.RestoreSuites();
}

TEST_F(LinkEffectTest, EveryOtherCommandAnswersNothing) {
    for (PF_Cmd cmd : {PF_Cmd_ABOUT, PF_Cmd_SEQUENCE_SETUP, PF_Cmd_SEQUENCE_SETDOWN, PF_Cmd_RENDER,
                       PF_Cmd_FRAME_SETUP, PF_Cmd_UPDATE_PARAMS_UI, PF_Cmd_QUERY_DYNAMIC_FLAGS,
                       PF_Cmd_SMART_RENDER_GPU, PF_Cmd_GPU_DEVICE_SETUP,
                       // the frame commands without their records
                       PF_Cmd_SMART_PRE_RENDER, PF_Cmd_SMART_RENDER, PF_Cmd_USER_CHANGED_PARAM}) {
        SCOPED_TRACE(cmd);
        const vhost::CommandResult r = host.Send(link, cmd, inst);
        EXPECT_EQ(r.err, PF_Err_NONE);
        EXPECT_EQ(r.out.sequence_data, nullptr);
        EXPECT_EQ(r.out.out_flags, 0);
        EXPECT_EQ(r.out.return_msg[0], '\0');
    }
}

}  // namespace
