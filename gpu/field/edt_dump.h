// The developer dump of the padded pipeline: while "Vorel_EdtDump_On.txt" is
// in the temporary folder, the first six builds write their glass alpha and
// their dome as raw planes there and log a line for each.
#pragma once

#include <cstdint>

// The dump number of this build, or -1 when it is not dumped. Downloads the
// glass (float4, pitch in pixels), writes its alpha and logs the input line.
int32_t EdtDumpInput(uint64_t glass, int32_t w, int32_t h, int32_t pitch, float blurRadius, int32_t pad, int32_t n);
// Downloads the dome (w x h f32), writes it and logs the output line.
void EdtDumpOutput(int32_t number, uint64_t field, int32_t w, int32_t h, float maxD, uint32_t cut);
