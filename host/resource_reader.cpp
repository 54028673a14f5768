/*
 * Takes a library from file to effect list in three steps, each of which stops at the first
 * failure and leaves a one-line reason in error. libelf finds the named section and its bytes are
 * copied out, the directory at its start is split into resources that own their bytes, and each
 * "PIPL" resource is decoded property by property. Offsets and lengths from the file are checked
 * against the bytes that remain before they are used. No state is kept between calls.
 */
#include "host/resource_reader.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>

#include "host/file_io.h"
#include "resources/resource_format.h"

namespace vhost {
namespace {

// Assembles the value byte by byte, lowest first, so neither the machine's byte order nor the
// alignment of p matters: 10 02 00 00 in hex gives 0x210, or 528. The caller must have checked
// that four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool SectionBytes(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    // libelf requires this version handshake before its other calls.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        *error = "cannot initialise the ELF reader";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + ShortName(path) + ": " + std::strerror(errno);
        return false;
    }
    bool found = false;
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    size_t names = 0;
    // The kind test turns away files libelf can open that are not ELF objects, such as archives.
    // The index stored in names is the string table the section names are looked up in below.
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || elf_getshdrstrndx(elf, &names) != 0) {
        *error = ShortName(path) + " is not a plug-in library";
    } else {
        for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr && !found;
             scn = elf_nextscn(elf, scn)) {
            GElf_Shdr header;
            if (gelf_getshdr(scn, &header) == nullptr) continue;
            const char* name = elf_strptr(elf, names, header.sh_name);
            if (name == nullptr || std::strcmp(name, kResourceSection) != 0) continue;
            Elf_Data* data = elf_getdata(scn, nullptr);
            if (data == nullptr || data->d_buf == nullptr) break;
            const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
            // Copied because the data buffer belongs to the ELF handle and goes with elf_end.
            out->assign(bytes, bytes + data->d_size);
            found = true;
        }
        if (!found) *error = ShortName(path) + " carries no effect resources";
    }
    // The handle reads through fd, so it is ended before the descriptor is closed.
    if (elf != nullptr) elf_end(elf);
    close(fd);
    return found;
}

}  // namespace

bool ReadResources(const std::string& path, std::vector<Resource>* out, std::string* error) {
    std::vector<uint8_t> section;
    if (!SectionBytes(path, &section, error)) return false;
    const size_t size = section.size();
    if (size < kResourceHeaderBytes || std::memcmp(section.data(), kResourceMagic, 4) != 0) {
        *error = ShortName(path) + ": damaged resource section";
        return false;
    }
    const uint64_t count = ReadU32(section.data() + 4);
    // Keeps the whole directory inside the section, so the loop can read every entry without a
    // further check.
    if (count > (size - kResourceHeaderBytes) / kResourceEntryBytes) {
        *error = ShortName(path) + ": damaged resource directory";
        return false;
    }
    out->clear();
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = section.data() + kResourceHeaderBytes + i * kResourceEntryBytes;
        Resource r{};
        std::memcpy(r.type, e, 4);
        r.type[4] = '\0';
        r.id = ReadU32(e + 4);
        r.language = ReadU32(e + 8);
        const uint64_t offset = ReadU32(e + 12);
        const uint64_t length = ReadU32(e + 16);
        // Offsets count from the start of the section. Subtracting only after offset is known to
        // fit keeps the difference from wrapping: with size 100 and offset 90, a length of 10
        // passes and 11 fails.
        if (offset > size || length > size - offset) {
            *error = ShortName(path) + ": resource outside its section";
            return false;
        }
        r.bytes.assign(section.begin() + static_cast<ptrdiff_t>(offset),
                       section.begin() + static_cast<ptrdiff_t>(offset + length));
        out->push_back(std::move(r));
    }
    return true;
}

// Fills a local EffectInfo and moves it to out at the end, so a malformed list leaves out
// untouched. Properties that are absent keep their defaults.
bool ParsePipl(const Resource& resource, EffectInfo* out, std::string* error) {
    const std::vector<uint8_t>& b = resource.bytes;
    if (b.size() < 6 || b[0] != 0 || b[1] != 0) {
        *error = "damaged property list";
        return false;
    }
    const uint32_t count = ReadU32(b.data() + 2);
    size_t at = 6;
    EffectInfo info;
    info.resourceId = resource.id;
    for (uint32_t i = 0; i < count; ++i) {
        // at never passes the end of the list, so this subtraction cannot wrap. A property is a
        // 16-byte header and its data: a first one with 8 data bytes moves at from 6 to 22, then
        // to 30.
        if (b.size() - at < 16 || std::memcmp(b.data() + at, "8BIM", 4) != 0) {
            *error = "damaged property header";
            return false;
        }
        const std::string key(reinterpret_cast<const char*>(b.data() + at + 4), 4);
        const uint32_t length = ReadU32(b.data() + at + 12);
        at += 16;
        if (length > b.size() - at || length % 4 != 0) {
            *error = "property " + key + " runs past the list";
            return false;
        }
        const uint8_t* v = b.data() + at;
        // The first byte counts the characters after it and must fit with them: in 4 bytes a count
        // of 3 passes and 4 fails. Bytes left over are ignored.
        auto pascal = [&](std::string* s) {
            if (length == 0 || v[0] + 1u > length) return false;
            s->assign(reinterpret_cast<const char*>(v + 1), v[0]);
            return true;
        };
        auto u32 = [&](uint32_t* x) {
            if (length < 4) return false;
            *x = ReadU32(v);
            return true;
        };
        bool ok = true;
        // A key not listed here leaves ok true and is skipped by its length.
        if (key == "kind") {
            ok = length >= 4;
            if (ok) info.kind.assign(reinterpret_cast<const char*>(v), 4);
        } else if (key == "name") {
            ok = pascal(&info.name);
        } else if (key == "catg") {
            ok = pascal(&info.category);
        } else if (key == "eMNA") {
            ok = pascal(&info.matchName);
        } else if (key == "8664") {
            // The NUL must lie within the property, since the assign below reads up to it.
            const void* nul = std::memchr(v, 0, length);
            ok = nul != nullptr;
            if (ok) info.entryPoint.assign(reinterpret_cast<const char*>(v));
        } else if (key == "ePVR") {
            ok = u32(&info.piplVersion);
        } else if (key == "eSVR") {
            ok = u32(&info.specVersion);
        } else if (key == "eVER") {
            ok = u32(&info.version);
        } else if (key == "eINF") {
            ok = u32(&info.infoFlags);
        } else if (key == "eGLO") {
            ok = u32(&info.outFlags);
        } else if (key == "eGL2") {
            ok = u32(&info.outFlags2);
        } else if (key == "aeFL") {
            ok = u32(&info.reservedInfo);
        }
        if (!ok) {
            *error = "damaged property " + key;
            return false;
        }
        at += length;
    }
    *out = std::move(info);
    return true;
}

// One malformed list fails the whole library, and so does having no "PIPL" resource.
bool ReadEffects(const std::string& path, std::vector<EffectInfo>* out, std::string* error) {
    std::vector<Resource> resources;
    if (!ReadResources(path, &resources, error)) return false;
    out->clear();
    for (const Resource& r : resources) {
        if (std::strcmp(r.type, "PIPL") != 0) continue;
        EffectInfo info;
        if (!ParsePipl(r, &info, error)) {
            *error = ShortName(path) + ": " + *error;
            return false;
        }
        out->push_back(std::move(info));
    }
    if (out->empty()) {
        *error = ShortName(path) + " declares no effects";
        return false;
    }
    return true;
}

}  // namespace vhost
