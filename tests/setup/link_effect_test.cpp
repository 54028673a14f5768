// The link effect's parameter setup when the host refuses a definition, and
// which adjustment layer "Open Vorel controls" finds in a composition.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "setup/request_queues.h"

// Declared here with C linkage, so the name and parameter list must match the effect's entry
// point.
extern "C" PF_Err EffectMainLink(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                                 void*);

namespace {

int g_addCalls = 0;
// Stands in for the host's add_param callback: it accepts two definitions and refuses the third.
PF_Err RefuseThirdParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDef*) {
    return ++g_addCalls == 3 ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
}

TEST(LinkParamsSetup, FirstRefusalEndsTheSetupWithItsError) {
    PF_InData in{};
    in.inter.add_param = RefuseThirdParam;
    PF_OutData out{};
    EXPECT_EQ(EffectMainLink(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr),
              PF_Err_OUT_OF_MEMORY);
    // Exactly three calls: no further parameter is offered after the refusal, and num_params stays
    // at its initial 0, so the host is not told of a partial set.
    EXPECT_EQ(g_addCalls, 3);
    EXPECT_EQ(out.num_params, 0);
}

class LinkControlsSearchTest : public ::testing::Test {
protected:
    // Runs after every test, so a search that stops early or meets a failed call must still give
    // back each object and suite it took.
    void TearDown() override {
        EXPECT_EQ(host.OpenObjects(), 0);
        EXPECT_EQ(host.SuitesHeld(), 0);
    }

    // A fresh composition holding the shape layer with the link effect.
    void NewComp() {
        // Each case gets a composition of its own, so glass layers from earlier cases cannot
        // become candidates.
        comp = host.project.AddComp("Comp " + std::to_string(++comps));
        shape = host.project.AddLayer(comp, "Shape", AEGP_LayerFlag_VIDEO_ACTIVE, nullptr,
                                      AEGP_ObjectType_VECTOR);
        link = host.AddInstance(-1, shape);
        link->matchName = "ADBE Vorel Link";
    }
    // An effect whose parameter 90 names a layer (0 = empty) on a new layer.
    vhost::Layer* AddGlass(AEGP_LayerIDVal names, const char* matchName = "ADBE Vorel Adjustment") {
        vhost::Layer* adj = host.project.AddLayer(comp, "Glass", AEGP_LayerFlag_ADJUSTMENT_LAYER);
        vhost::EffectInstance* e = host.AddInstance(-1, adj);
        e->matchName = matchName;
        // Index 90 must exist before it is filled in, hence 91 entries.
        e->params.resize(91);
        e->params[90].param_type = PF_Param_LAYER;
        e->layerChoices[90] = names;
        return adj;
    }
    AEGP_LayerIDVal Other() { return host.project.AddLayer(comp, "Other", 0)->id; }
    // Parents the new layers to the shape and returns the last one, or null for a count of zero.
    vhost::Layer* AddChildren(int count) {
        vhost::Layer* last = nullptr;
        for (int i = 0; i < count; ++i) {
            last = host.project.AddLayer(comp, "Child", 0);
            last->parent = shape;
        }
        return last;
    }
    // The layer "Open Vorel controls" asks the idle hook to select, or 0.
    AEGP_LayerIDVal Open() {
        // The request is global and would otherwise survive from the previous case, where it could
        // pass for an answer to this one.
        g_glassRequests.select = {};
        PF_InData in = host.MakeInData(link);
        PF_OutData out{};
        PF_UserChangedParamExtra extra{1};
        EXPECT_EQ(
            EffectMainLink(PF_Cmd_USER_CHANGED_PARAM, &in, &out, nullptr, nullptr, &extra), 0);
        // Code 0 means that nothing was requested. Otherwise the request must be of kind 1 and
        // name this composition before its layer id is worth comparing.
        if (g_glassRequests.select.code == 0) return 0;
        EXPECT_EQ(g_glassRequests.select.code, 1);
        EXPECT_EQ(g_glassRequests.select.compItemId, comp->itemId);
        return g_glassRequests.select.layerId;
    }

    vhost::Host host;
    int comps = 0;
    vhost::Comp* comp = nullptr;
    vhost::Layer* shape = nullptr;
    vhost::EffectInstance* link = nullptr;
};

TEST_F(LinkControlsSearchTest, CandidatesAndTargets) {
    struct Case {
        // Shown by the trace when a check fails.
        const char* what;
        // Builds the composition; gives the layer that should open, or null.
        std::function<vhost::Layer*()> build;
    };
    const Case cases[] = {
        {"an empty parameter 90 is still the only glass", [&] { return AddGlass(0); }},
        {"an empty glass and one naming another layer are two candidates",
         [&] {
             // Neither glass names the shape and neither is the only one, so there is no ground to
             // choose and nothing opens.
             AddGlass(0);
             AddGlass(Other());
             return nullptr;
         }},
        {"a glass whose parameter 90 cannot be read is no candidate",
         [&] {
             vhost::Layer* readable = AddGlass(Other());
             AddGlass(shape->id);
             // The glass naming the shape would win if it could be read. With its read failing,
             // the other one is left as the only candidate and opens although it names a different
             // layer.
             host.FailCallAfter("AEGP_GetNewStreamValue", 1);
             return readable;
         }},
        {"another maker's effect naming this layer does not count",
         [&] {
             // This one names the shape but has another match name, so it is passed over and the
             // remaining glass opens as the only candidate.
             AddGlass(shape->id, "ADBE Other Maker");
             return AddGlass(Other());
         }},
        {"the sixteenth child is still listed",
         [&] {
             // Two glasses rule out the choice of an only candidate, so the second can open just
             // because the layer it names is found among the shape's children. A list ending at
             // fifteen would miss it.
             vhost::Layer* sixteenth = AddChildren(16);
             AddGlass(Other());
             return AddGlass(sixteenth->id);
         }},
        {"the first glass that names this layer ends the search",
         [&] {
             vhost::Layer* first = AddGlass(shape->id);
             AddGlass(shape->id);
             return first;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewComp();
        // Done before build, because a case may arm a failure of its own there, and that one has
        // to last until the search.
        host.ClearFailures();
        const vhost::Layer* expected = c.build();
        // Drops the calls made while building, so that the count after the loop holds nothing but
        // the search.
        host.ClearCalls();
        EXPECT_EQ(Open(), expected != nullptr ? expected->id : 0);
    }
    // The search stopped at the first of the two glasses naming this layer.
    int reads = 0;
    // The calls are those of the last case alone, so the case with two glasses naming the shape
    // has to stay last in the table. One stream read means that the second glass was not looked
    // at.
    for (const std::string& call : host.Calls()) reads += call == "AEGP_GetNewEffectStreamByIndex";
    EXPECT_EQ(reads, 1);
}

}  // namespace
