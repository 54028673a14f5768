// The calling thread's record of its last background mapping, kept for the
// diagnostic dump only.
#pragma once

#include <cstdint>

struct BgMapDetails {
    uint8_t valid;
    uint8_t fromStreams;
    uint8_t hostCollapsed;
    double hostPosX, hostPosY;
    double otherPosX, otherPosY;
    double probeX, probeY;        // the mapped point (0, 0)
    double hostTx, hostTy;
    double otherTx, otherTy;
    double composedTx, composedTy;  // translation of the background affine before scaling
    double downsample, downsampleY;
    double scaleX, scaleY;
    int32_t sourceW, sourceH;
    int32_t worldW, worldH;
};
