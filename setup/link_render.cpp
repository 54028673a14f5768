/*
 * Shows or blanks the link effect's layer in the two steps of a smart render. The pre-render
 * checks the input out, passes its rectangles on and leaves a marker block; the render fetches the
 * pixels only when it finds that block, then either fills the output with transparent pixels or
 * copies the input into it. The input is checked out even for a hidden layer, because the checkbox
 * is not read until the render.
 */
#include "setup/link_render.h"

#include <cstdint>
#include <cstdlib>

#include "platform/suite_handler.h"
#include "render/pre_render.h"
#include "setup/link_params.h"

namespace {

// The host matches pixels to a checkout by this id, so pre-render, render and check-in must all
// use the same one.
constexpr A_long kInputCheckoutId = 0;

// The input's pixels for one render; given back however the render ends,
// including a suite that turns out to be missing.
struct InputPixels {
    const PF_InData* in_data = nullptr;
    const PF_SmartRenderCallbacks* cb = nullptr;
    PF_EffectWorld* world = nullptr;
    // True only after a successful checkout; while it is false the destructor does not touch the
    // pointers, which may still be null.
    bool held = false;

    InputPixels() = default;
    InputPixels(const InputPixels&) = delete;
    InputPixels& operator=(const InputPixels&) = delete;
    ~InputPixels() {
        if (held && cb->checkin_layer_pixels != nullptr)
            cb->checkin_layer_pixels(in_data->effect_ref, kInputCheckoutId);
    }
};

// The checkbox, checked out and straight back in; false when it cannot be read.
bool ReadHideThisLayer(const PF_InData* in_data) {
    // A checkbox that cannot be read counts as off, so the layer is shown, not hidden.
    if (in_data->inter.checkout_param == nullptr) return false;
    PF_ParamDef def{};
    if (in_data->inter.checkout_param(in_data->effect_ref, LinkParamHideThisLayer,
                                      in_data->current_time, in_data->time_step,
                                      in_data->time_scale, &def) != PF_Err_NONE)
        return false;
    // Taken before the check-in, after which the definition's contents are no longer ours to read.
    const bool hide = def.u.bd.value != 0;
    if (in_data->inter.checkin_param != nullptr)
        in_data->inter.checkin_param(in_data->effect_ref, &def);
    return hide;
}

}  // namespace

void LinkPreRender(const PF_InData* in_data, PF_PreRenderExtra* extra) {
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr ||
        extra->output == nullptr || extra->cb == nullptr || extra->cb->checkout_layer == nullptr)
        return;
    PF_RenderRequest request = extra->input->output_request;
    PF_CheckoutResult result{};
    if (extra->cb->checkout_layer(in_data->effect_ref, LinkParamInput, kInputCheckoutId, &request,
                                  in_data->current_time, in_data->time_step, in_data->time_scale,
                                  &result) != PF_Err_NONE)
        return;
    PF_PreRenderOutput* out = extra->output;
    // The area is the input's in both states of the checkbox, so hiding the layer does not shrink
    // its bounds.
    out->result_rect = result.result_rect;
    out->max_result_rect = result.max_result_rect;
    out->solid = result.solid != 0 ? 1 : 0;
    // The block is freed by the same function as the glass effects' blocks.
    if (auto* block = static_cast<uint8_t*>(std::malloc(1))) {
        *block = 1;
        // Set as a pair: the block tells the render about the checkout, and the function lets the
        // host free it.
        out->pre_render_data = block;
        out->delete_pre_render_data_func = FreePreRenderData;
    }
}

void LinkSmartRender(const PF_InData* in_data, PF_SmartRenderExtra* extra) {
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->cb == nullptr)
        return;
    const PF_SmartRenderCallbacks* cb = extra->cb;
    InputPixels input;
    input.in_data = in_data;
    input.cb = cb;
    // Without the block the pre-render did not check the input out, and the
    // host has no pixels to give.
    if (extra->input->pre_render_data != nullptr && cb->checkout_layer_pixels != nullptr)
        input.held = cb->checkout_layer_pixels(in_data->effect_ref, kInputCheckoutId,
                                               &input.world) == PF_Err_NONE;
    // Makes a null world the one sign of missing input, whatever a failed checkout wrote there.
    if (!input.held) input.world = nullptr;

    PF_EffectWorld* output = nullptr;
    if (cb->checkout_output == nullptr ||
        cb->checkout_output(in_data->effect_ref, &output) != PF_Err_NONE)
        output = nullptr;

    const bool hide = ReadHideThisLayer(in_data);
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    if (hide) {
        if (output != nullptr) {
            const PF_Pixel transparent{0, 0, 0, 0};
            // The null rectangle means the whole output is filled.
            suites.Get<PF_FillMatteSuite2>()->fill(in_data->effect_ref, &transparent, nullptr,
                                                   output);
        }
    } else if (input.world != nullptr && output != nullptr) {
        // Null rectangles copy the full area; with input or output missing, nothing is written at
        // all.
        suites.Get<PF_WorldTransformSuite1>()->copy(in_data->effect_ref, input.world, output,
                                                    nullptr, nullptr);
    }
}
