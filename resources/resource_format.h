// Layout of the resources the library carries for the host, readable from the
// file without running plug-in code. All integers are little-endian.
//
// Container (ELF section kResourceSection):
//   "VRSC", u32 count, then count entries of
//   { type[4], u32 id, u32 language, u32 offset from the container start, u32 size },
//   then the resource bytes, each starting on a multiple of four.
//
// PiPL resource: u16 version (0), u32 property count, then each property as
//   { vendor[4] "8BIM", key[4], u32 id (0), u32 length, value padded with zero
//     bytes to a multiple of four }.
// Strings are length-prefixed (one length byte) except the entry point, which is
// zero-terminated; 32-bit values are stored as they are.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kResourceSection[] = ".vorel_rsrc";
inline constexpr char kResourceMagic[4] = {'V', 'R', 'S', 'C'};
inline constexpr size_t kResourceEntryBytes = 20;
inline constexpr size_t kResourceHeaderBytes = 8;
