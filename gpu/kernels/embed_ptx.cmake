# Writes OUTPUT, a C++ source that embeds the text of INPUT as a
# zero-terminated byte array behind EmbeddedPtx() (gpu/kernels/embedded_ptx.h).
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from the PTX module by embed_ptx.cmake; do not edit.
#include \"gpu/kernels/embedded_ptx.h\"

namespace {
const unsigned char kPtx[] = {
${bytes}0x00};
}  // namespace

std::string_view EmbeddedPtx() { return {reinterpret_cast<const char*>(kPtx), sizeof kPtx - 1}; }
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
