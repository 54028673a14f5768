// The start of a file name cut to a length, as the writers that make a
// temporary name beside a file cut it to leave room for their suffix: at a
// character boundary of UTF-8 text, so that it stays valid text.
#pragma once

#include <cstddef>
#include <string>

// At most max bytes of name. A character has at most three bytes after its
// first: a longer run of such bytes is no text, and is cut where it stands.
inline std::string NameStart(const std::string& name, size_t max) {
    if (name.size() <= max) return name;
    size_t cut = max;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back) --cut;
    return name.substr(0, cut);
}
