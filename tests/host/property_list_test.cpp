// The property lists, as a host reads them from the file, and the exports.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "plugin_fixture.h"

namespace {

using namespace std::string_literals;

// Builds one property: the tag 8BIM, the four-character key, four zero bytes, the value's length
// as four little-endian bytes, then the value. No padding is added here, so callers pad the value
// themselves: a length byte, "Vorel" and two NULs make 8 bytes, giving 08 00 00 00. Values with
// NUL bytes need the s suffix, since a plain literal would be cut at the first one.
std::string Prop(const std::string& key, const std::string& value) {
    const uint32_t n = static_cast<uint32_t>(value.size());
    return "8BIM"s + key + "\0\0\0\0"s + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} +
           value;
}

// The main effect's list, written out by hand from its layout.
std::string ExpectedMainList() {
    // After two zero bytes, 0c 00 00 00 is the little-endian count of the twelve properties that
    // follow, so adding or removing one changes it too. The match name's length \x0a is a literal
    // of its own because a hex escape takes every hex digit after it and would swallow the "ADBE".
    return "\x00\x00\x0c\x00\x00\x00"s + Prop("kind", "eFKT") + Prop("name", "\x05Vorel\0\0"s) +
           Prop("catg", "\x07quilbar") + Prop("8664", "EffectMain\0\0"s) +
           Prop("ePVR", "\x00\x00\x02\x00"s) + Prop("eSVR", "\x1d\x00\x0d\x00"s) +
           Prop("eVER", "\x5f\x36\x08\x00"s) + Prop("eINF", "\0\0\0\0"s) +
           Prop("eGLO", "\x04\x04\x00\x06"s) + Prop("eGL2", "\x01\x14\x20\x3a"s) +
           Prop("eMNA", "\x0a" "ADBE Vorel\0"s) + Prop("aeFL", "\x08\0\0\0"s);
}

TEST(PropertyListTest, MainListIsLaidOutByteForByte) {
    std::vector<vhost::Resource> resources;
    std::string error;
    ASSERT_TRUE(vhost::ReadResources(VOREL_PLUGIN_FILE, &resources, &error)) << error;
    // Stops the test here on a mismatch, as resources[0] is read next.
    ASSERT_EQ(resources.size(), 3u);
    const vhost::Resource& r = resources[0];
    EXPECT_STREQ(r.type, "PIPL");
    EXPECT_EQ(r.id, 16000u);
    EXPECT_EQ(r.language, 1033u);
    const std::string expected = ExpectedMainList();
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), expected);
}

TEST(PropertyListTest, ThreeEffectsWithTheirNamesAndFlags) {
    std::vector<vhost::EffectInfo> effects;
    std::string error;
    ASSERT_TRUE(vhost::ReadEffects(VOREL_PLUGIN_FILE, &effects, &error)) << error;
    ASSERT_EQ(effects.size(), 3u);
    struct Row {
        uint32_t id;
        const char *name, *category, *entry, *match;
        uint32_t flags, flags2;
    };
    // Rows stand in resource order, since the loop pairs them with the effects by index. The flags
    // are the list's bytes read as little-endian: 04 04 00 06 gives 0x06000404.
    const Row rows[] = {
        {16000, "Vorel", "quilbar", "EffectMain", "ADBE Vorel", 0x06000404, 0x3A201401},
        {16001, "Vorel Adjustment", "quilbar", "EffectMainAdj", "ADBE Vorel Adjustment",
         0x06000404, 0x3A201401},
        {16002, "Vorel Link (opens the glass settings)", "Obsolete", "EffectMainLink",
         "ADBE Vorel Link", 0x02200400, 0x08001400},
    };
    for (size_t i = 0; i < 3; ++i) {
        const vhost::EffectInfo& e = effects[i];
        EXPECT_EQ(e.resourceId, rows[i].id);
        EXPECT_EQ(e.kind, "eFKT");
        EXPECT_EQ(e.name, rows[i].name);
        EXPECT_EQ(e.category, rows[i].category);
        EXPECT_EQ(e.entryPoint, rows[i].entry);
        EXPECT_EQ(e.matchName, rows[i].match);
        EXPECT_EQ(e.version, 0x0008365Fu);
        EXPECT_EQ(e.piplVersion, 0x00020000u);
        // The bytes 1d 00 0d 00 hold 29 in the low half and 13 in the high half.
        EXPECT_EQ(e.specVersion, (13u << 16) | 29u);
        EXPECT_EQ(e.infoFlags, 0u);
        EXPECT_EQ(e.reservedInfo, 8u);
        EXPECT_EQ(e.outFlags, rows[i].flags);
        EXPECT_EQ(e.outFlags2, rows[i].flags2);
    }
}

// Defined function and object symbols the library exports.
std::set<std::string> ExportedSymbols(const char* path) {
    std::set<std::string> names;
    // libelf requires this call before elf_begin, which fails without it.
    elf_version(EV_CURRENT);
    const int fd = open(path, O_RDONLY);
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        gelf_getshdr(scn, &sh);
        // The dynamic symbol table holds what the loader can see; names found only in the full
        // symbol table don't count as exports.
        if (sh.sh_type != SHT_DYNSYM) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
            GElf_Sym sym;
            gelf_getsym(data, static_cast<int>(i), &sym);
            const int bind = GELF_ST_BIND(sym.st_info);
            // Undefined entries are imports. Weak symbols are kept, so an inline function or
            // template instance that leaks out of the library shows up in the set.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            // sh_link is the index of the string table section that holds these names. The set
            // stores copies, which outlive elf_end.
            names.insert(elf_strptr(elf, sh.sh_link, sym.st_name));
        }
    }
    elf_end(elf);
    close(fd);
    return names;
}

TEST(PropertyListTest, LibraryExportsExactlyTheThreeEntryPoints) {
    const std::set<std::string> expected = {"EffectMain", "EffectMainAdj", "EffectMainLink"};
    // Comparing whole sets fails on an extra export as well as on a missing one.
    EXPECT_EQ(ExportedSymbols(VOREL_PLUGIN_FILE), expected);
}

TEST(PropertyListTest, BrokenOrMissingLibraryGivesAReason) {
    vhost::Host host;
    std::string error;
    EXPECT_FALSE(host.Load(host.Root() + "/nothing-here.so", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    const std::string junk = host.Root() + "/junk.so";
    FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a library at all", f);
    std::fclose(f);
    // The file exists and opens, so this load reaches a different refusal from the missing path
    // above.
    EXPECT_FALSE(host.Load(junk, &error));
    EXPECT_NE(error.find("not a plug-in library"), std::string::npos) << error;
    EXPECT_TRUE(host.Effects().empty());
}

}  // namespace
