// The `vorel render` command: renders a scene (or the built-in one) to PNG,
// one frame or a numbered sequence, at a project depth of 8, 16 or 32 bits.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "host/scene.h"

namespace vhost {

// Where the time of a run went, summed over its frames (benchmarks): the glass
// effect's own calls, writing the files (the layers are composited row by row
// as the PNG writer asks for the rows), and the frames as a whole; the rest of
// the whole is the host's layer work.
struct RenderTimes {
    double effectMs = 0.0;
    double writeMs = 0.0;
    double totalMs = 0.0;
    int frames = 0;
};

struct RenderOptions {
    std::string scenePath;  // empty: the built-in scene
    std::string output;
    int firstFrame = 0, lastFrame = 0;
    bool sequence = false;  // --frames given: numbered files
    int bpc = 8;            // project depth: 8, 16 or 32
    int pngBits = 8;        // 8 or 16 bits per channel in the file
    int threads = 0;        // 0: one per hardware thread
    int jobs = 1;           // frames rendered at the same time
    RenderTimes* times = nullptr;  // filled when given
    // GPU frames of this framework (none: the processor); the application's
    // device of it is set up for every glass effect of the scene.
    PF_GPU_Framework gpu = PF_GPU_Framework_NONE;
    std::string cudaDriver;  // --cuda-driver: the library, or "stand-in"; the caller maps it
    // --resolution: the composition renders at 1/downsample of its size (1
    // full, 2 half, 3 third, 4 quarter), as a host's Resolution menu sets it.
    int downsample = 1;
};

// Parses the command's arguments (after "render"); false with a reason.
bool ParseRenderArgs(const std::vector<std::string>& args, RenderOptions* options, std::string* error);

// How many frames render at once: --jobs, no more than there are frames,
// and no more than the scene's budget holds beside its images (one at
// least), when a frame is heavy. A note for the user when --jobs was
// lowered, else note is left as it was.
int FramesAtOnce(const Scene& scene, const RenderOptions& options, std::string* note);

// Runs the command: 0 when every frame was written, 2 for a bad scene or
// arguments, 1 when rendering or writing failed. Nothing is left under a
// final file name that was not completely written.
int RunRender(Host& host, const RenderOptions& options);

// The frames a scene has: 0 .. FrameCount - 1.
int FrameCount(const Scene& scene);

// The file name of one frame: "#" runs in the name are replaced by the frame
// number padded to their length, otherwise _NNNN goes before the extension.
std::string FrameFileName(const std::string& output, int frame);

}  // namespace vhost
