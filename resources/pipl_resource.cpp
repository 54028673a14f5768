// Builds the property lists from kPiplEffects at compile time and places them
// in the resource section, where a host reads them without loading the library.
#include <array>
#include <cstddef>
#include <cstdint>

#include "resources/pipl_table.h"
#include "resources/resource_format.h"

namespace {

// Room for the whole container. Because it is built in a constant expression, writing past this
// size stops the build instead of corrupting memory, so raise it when the table outgrows it.
constexpr size_t kCapacity = 2048;

// Appends at size, low byte first whatever the build machine's byte order. PutU32At overwrites
// bytes already written and leaves size alone, which is how lengths and offsets are filled in
// afterwards.
struct ByteWriter {
    std::array<uint8_t, kCapacity> bytes{};
    size_t size = 0;

    constexpr void U8(uint8_t v) { bytes[size++] = v; }
    constexpr void U16(uint32_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    constexpr void U32(uint32_t v) {
        U16(v & 0xFFFFu);
        U16(v >> 16);
    }
    constexpr void Tag(const char* four) {
        for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(four[i]));
    }
    constexpr void PadTo4(size_t start) {
        while ((size - start) % 4 != 0) U8(0);
    }
    constexpr void PutU32At(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// A hand-written loop, as std::strlen is not guaranteed to work in constant expressions.
constexpr size_t Length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Property header; returns where the length goes so the value can be measured.
constexpr size_t BeginProperty(ByteWriter& w, const char* key) {
    w.Tag("8BIM");
    w.Tag(key);
    w.U32(0);
    const size_t lengthAt = w.size;
    w.U32(0);
    return lengthAt;
}
constexpr void EndProperty(ByteWriter& w, size_t lengthAt) {
    // The value begins after the four length bytes, so padding is measured from there and is
    // counted in the stored length. The name "Vorel" takes 1 + 5 = 6 bytes, is padded to 8, and 8
    // is stored.
    w.PadTo4(lengthAt + 4);
    w.PutU32At(lengthAt, static_cast<uint32_t>(w.size - (lengthAt + 4)));
}
constexpr void PascalProperty(ByteWriter& w, const char* key, const char* text) {
    const size_t at = BeginProperty(w, key);
    const size_t n = Length(text);
    // A single length byte limits the text to 255 characters.
    w.U8(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) w.U8(static_cast<uint8_t>(text[i]));
    EndProperty(w, at);
}
constexpr void CStringProperty(ByteWriter& w, const char* key, const char* text) {
    const size_t at = BeginProperty(w, key);
    // The loop runs to n inclusive so that the terminating zero is written too.
    for (size_t i = 0, n = Length(text); i <= n; ++i) w.U8(static_cast<uint8_t>(text[i]));
    EndProperty(w, at);
}
constexpr void TagProperty(ByteWriter& w, const char* key, const char* value) {
    const size_t at = BeginProperty(w, key);
    w.Tag(value);
    EndProperty(w, at);
}
constexpr void U32Property(ByteWriter& w, const char* key, uint32_t value) {
    const size_t at = BeginProperty(w, key);
    w.U32(value);
    EndProperty(w, at);
}

constexpr void WritePipl(ByteWriter& w, const PiplEffect& e) {
    w.U16(0);
    // Must equal the number of properties written below; change both together.
    w.U32(12);
    TagProperty(w, "kind", "eFKT");
    PascalProperty(w, "name", e.name);
    PascalProperty(w, "catg", e.category);
    CStringProperty(w, "8664", e.entryPoint);
    U32Property(w, "ePVR", kPiplVersion);
    U32Property(w, "eSVR", kPiplSpecVersion);
    U32Property(w, "eVER", kVersionWord);
    U32Property(w, "eINF", 0);
    U32Property(w, "eGLO", e.outFlags);
    U32Property(w, "eGL2", e.outFlags2);
    PascalProperty(w, "eMNA", e.matchName);
    U32Property(w, "aeFL", kPiplReservedInfo);
}

constexpr ByteWriter BuildContainer() {
    ByteWriter w;
    constexpr size_t count = std::size(kPiplEffects);
    for (int i = 0; i < 4; ++i) w.U8(static_cast<uint8_t>(kResourceMagic[i]));
    w.U32(count);
    const size_t entries = w.size;
    // Reserves the entry table, since offsets and sizes are known only after each resource is
    // written. Three entries take 60 bytes after the 8 header bytes, so the first resource starts
    // at 68.
    for (size_t i = 0; i < count * kResourceEntryBytes; ++i) w.U8(0);
    for (size_t i = 0; i < count; ++i) {
        // Aligned from the container start. The 6 byte resource header followed by properties in
        // multiples of four ends two bytes off, so this adds two zeros between resources; they
        // belong to neither entry's size.
        w.PadTo4(0);
        const size_t start = w.size;
        WritePipl(w, kPiplEffects[i]);
        const size_t at = entries + i * kResourceEntryBytes;
        const char type[4] = {'P', 'I', 'P', 'L'};
        for (int k = 0; k < 4; ++k) w.bytes[at + k] = static_cast<uint8_t>(type[k]);
        w.PutU32At(at + 4, kPiplEffects[i].resourceId);
        w.PutU32At(at + 8, kPiplLanguage);
        w.PutU32At(at + 12, static_cast<uint32_t>(start));
        w.PutU32At(at + 16, static_cast<uint32_t>(w.size - start));
    }
    return w;
}

// Kept as a constant so that its size can serve as a template argument below.
constexpr ByteWriter kBuilt = BuildContainer();

template <size_t N>
constexpr std::array<uint8_t, N> Trimmed() {
    // Copies just the used bytes, so the section does not carry the unused rest of the 2048.
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = kBuilt.bytes[i];
    return out;
}

}  // namespace

// Kept by the linker: nothing in the library reads it, the host does.
extern const std::array<uint8_t, kBuilt.size> g_resourceSection;
// The name must match kResourceSection. The extern declaration above gives the array external
// linkage, which constexpr alone would not.
[[gnu::used, gnu::section(".vorel_rsrc")]] constexpr std::array<uint8_t, kBuilt.size>
    g_resourceSection = Trimmed<kBuilt.size>();
