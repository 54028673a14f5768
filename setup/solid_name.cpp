/*
 * Builds the name in one pass: the prefix, as much of the host's name as fits, or the fallback
 * written over the prefix from the start.
 */
#include "setup/solid_name.h"

namespace {

constexpr char kPrefix[] = "Vorel Adj - ";
constexpr char kAlone[] = "Vorel Adjustment";
constexpr int kPrefixMaxUnits = 15;

// Adds no terminator; the caller writes the zero at the returned length.
int CopyAscii(const char* text, int limit, A_UTF16Char* out) {
    int n = 0;
    for (; text[n] != '\0' && n < limit; ++n) out[n] = static_cast<A_UTF16Char>(text[n]);
    return n;
}

bool IsHighSurrogate(A_UTF16Char u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(A_UTF16Char u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

int AdjustmentSolidName(const A_UTF16Char* host_name, int host_units, A_UTF16Char* out) {
    int n = CopyAscii(kPrefix, kPrefixMaxUnits, out);
    int copied = 0;
    while (host_name != nullptr && copied < host_units && copied < kSolidNameHostUnits &&
           n < kSolidNameMaxUnits && host_name[copied] != 0)
        out[n++] = host_name[copied++];
    // A cut between the two halves of a pair would leave half a character.
    if (copied > 0 && copied < host_units && IsHighSurrogate(host_name[copied - 1]) &&
        IsLowSurrogate(host_name[copied])) {
        // With a pair at units 23 and 24 of a 30-unit name, 23 units stay and the result is 12 +
        // 23 = 35 long.
        --copied;
        --n;
    }
    if (copied == 0) n = CopyAscii(kAlone, kSolidNameMaxUnits, out);
    out[n] = 0;
    return n;
}
