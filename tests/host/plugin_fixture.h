// A host with the real plug-in library loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/host.h"

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(VOREL_PLUGIN_FILE, &error)) << error;
        main = host.FindEffect("ADBE Vorel");
        adj = host.FindEffect("ADBE Vorel Adjustment");
        link = host.FindEffect("ADBE Vorel Link");
        ASSERT_GE(main, 0);
        ASSERT_GE(adj, 0);
        ASSERT_GE(link, 0);
        comp = host.project.AddComp("Comp 1");
        shape = host.project.AddLayer(comp, "Shape Layer 1", AEGP_LayerFlag_VIDEO_ACTIVE);
    }
    // Whatever a command took from the host it gave back: suites, streams,
    // effect references, stream values and parameter checkouts.
    void TearDown() override {
        EXPECT_EQ(host.SuitesHeld(), 0);
        EXPECT_EQ(host.OpenObjects(), 0);
    }

    vhost::Host host;
    int main = -1, adj = -1, link = -1;
    vhost::Comp* comp = nullptr;
    vhost::Layer* shape = nullptr;
};
