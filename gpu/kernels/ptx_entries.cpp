/*
 * Scans PTX text for kernel entries, reduces each parameter list to a string of letters and
 * compares those strings with the kernel table. ReadPtxEntries does the scan through NextWord and
 * ParamLetter; CheckPtxEntries takes its list and builds the expected letters with PtxParamsOf.
 * Both sides end in the same small alphabet, so a plain string comparison settles whether they
 * agree.
 */
#include "gpu/kernels/ptx_entries.h"

#include <cctype>

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Leaves at on the space, comma or parenthesis that ended the word. The result is empty at the end
// of the text or when a comma or parenthesis comes first, and it is a view that must not outlive
// text.
std::string_view NextWord(std::string_view text, size_t& at) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !IsSpace(text[at]) && text[at] != ',' && text[at] != ')' && text[at] != '(')
        ++at;
    return text.substr(start, at - start);
}

char ParamLetter(std::string_view type) {
    if (type == ".u64" || type == ".b64" || type == ".s64") return 'p';
    if (type == ".u32" || type == ".s32" || type == ".b32") return 'i';
    if (type == ".f32") return 'f';
    // PtxParamsOf never produces this letter, so an entry with such a parameter cannot match the
    // table.
    return '?';
}

}  // namespace

std::vector<PtxEntry> ReadPtxEntries(std::string_view ptx) {
    std::vector<PtxEntry> entries;
    size_t at = 0;
    while ((at = ptx.find(".entry", at)) != std::string_view::npos) {
        at += 6;
        // The space test rejects longer words that merely begin with ".entry".
        if (at >= ptx.size() || !IsSpace(ptx[at])) continue;
        PtxEntry entry;
        entry.name = std::string(NextWord(ptx, at));
        while (at < ptx.size() && IsSpace(ptx[at])) ++at;
        if (entry.name.empty() || at >= ptx.size() || ptx[at] != '(') break;
        const size_t close = ptx.find(')', at);
        if (close == std::string_view::npos) break;
        // Each parameter: ".param" [".align N"] type name, separated by commas.
        const std::string_view list = ptx.substr(at + 1, close - at - 1);
        size_t from = 0;
        while (from < list.size()) {
            size_t comma = list.find(',', from);
            if (comma == std::string_view::npos) comma = list.size();
            const std::string_view one = list.substr(from, comma - from);
            size_t word_at = 0;
            // A piece without ".param" adds no letter, so an empty list gives empty params.
            if (NextWord(one, word_at) == ".param") {
                std::string_view type = NextWord(one, word_at);
                if (type == ".align") {
                    NextWord(one, word_at);
                    type = "";  // an aggregate: none of the table's letters
                }
                entry.params += ParamLetter(type);
            }
            from = comma + 1;
        }
        entries.push_back(std::move(entry));
        at = close;
    }
    return entries;
}

std::string PtxParamsOf(const KernelInfo& kernel) {
    std::string params;
    for (const char* letter = kernel.signature; *letter != '\0'; ++letter)
        params += IsBufferLetter(*letter) ? 'p' : (*letter == 'f' ? 'f' : 'i');
    return params;
}

std::string CheckPtxEntries(const std::vector<PtxEntry>& entries, bool requireAll) {
    std::vector<bool> seen(kKernelCount, false);
    for (const PtxEntry& entry : entries) {
        const int index = FindKernel(entry.name);
        // Must return before index is used on seen and the table below.
        if (index < 0) return "entry " + entry.name + " is not in the kernel table";
        if (seen[index]) return "entry " + entry.name + " comes twice";
        seen[index] = true;
        const std::string expected = PtxParamsOf(kKernelTable[index]);
        if (entry.params != expected)
            return "entry " + entry.name + " has parameters " + entry.params + ", the table " + expected;
    }
    if (requireAll)
        for (int i = 0; i < kKernelCount; ++i)
            if (!seen[i]) return std::string("kernel ") + kKernelTable[i].name + " is missing";
    return "";
}
