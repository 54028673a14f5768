#include "shell/preset_file.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/name_start.h"
#include "platform/win32.h"
#include "shell/param_index.h"
#include "shell/param_table.h"
#include "shell/param_values.h"

namespace {

constexpr char kHeaderStem[] = "VOREL_PRESET ";

void AppendInt(std::string* out, long long value) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, value);
    out->append(text, r.ptr);
}

// "%.10g" without the locale.
void AppendDouble(std::string* out, double value) {
    char text[48];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 10);
    out->append(text, r.ptr);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void SkipBlanks(std::string_view s, size_t* at) {
    while (*at < s.size() && IsBlank(s[*at])) ++*at;
}

// An integer as "%d" reads it; false when there is none or it does not fit.
bool ParseInt(std::string_view s, size_t* at, int* out) {
    SkipBlanks(s, at);
    size_t i = *at;
    if (i < s.size() && s[i] == '+') ++i;
    long long v = 0;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (r.ec != std::errc() || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    *at = static_cast<size_t>(r.ptr - s.data());
    return true;
}

// A number as "%lf" reads it, with '.' as the decimal mark.
bool ParseDouble(std::string_view s, size_t* at, double* out) {
    SkipBlanks(s, at);
    size_t i = *at;
    if (i < s.size() && s[i] == '+') ++i;
    double v = 0;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        *out = HUGE_VAL;  // beyond a double: skipped as non-finite
        return true;
    }
    if (r.ec != std::errc()) return false;
    *out = v;
    return true;
}

bool KindMatchesLetter(ParamKind kind, char letter) {
    switch (kind) {
        case ParamKind_FloatSlider: return letter == 'F';
        case ParamKind_Popup: return letter == 'P';
        case ParamKind_Checkbox: return letter == 'B';
        case ParamKind_Angle: return letter == 'A';
        default: return false;  // layers, colours, points, groups and buttons never come from a file
    }
}

double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Truncation toward zero within [lo, hi], without an out-of-range conversion.
A_long TruncClamp(double v, double lo, double hi) {
    return static_cast<A_long>(std::trunc(Clamp(v, lo, hi)));
}

}  // namespace

std::string FormatPresetText(PF_ParamDef* const params[]) {
    std::string text = "VOREL_PRESET 16\r\n";
    for (int i = 1; i < ParamCount; ++i) {
        const ParamRow* row = FindParamRow(i);
        const PF_ParamDef* p = ParamOfType(params, i, ParamTypeOfKind(row->kind));
        if (p == nullptr) continue;
        long long whole = 0;
        char letter = 0;
        switch (row->kind) {
            case ParamKind_Angle: letter = 'A'; whole = p->u.ad.value; break;
            case ParamKind_Checkbox: letter = 'B'; whole = p->u.bd.value; break;
            case ParamKind_Popup: letter = 'P'; whole = p->u.pd.value; break;
            case ParamKind_FloatSlider: letter = 'F'; break;
            default: continue;
        }
        AppendInt(&text, i);
        text.push_back(' ');
        text.push_back(letter);
        text.push_back(' ');
        if (letter == 'F')
            AppendDouble(&text, p->u.fs_d.value);
        else
            AppendInt(&text, whole);
        text.append("\r\n");
    }
    return text;
}

int PresetVersionOfHeader(std::string_view line) {
    static constexpr int kLongForms[] = {16, 15, 14, 13, 12, 11, 10};
    for (int v : kLongForms) {
        char want[20];
        std::snprintf(want, sizeof want, "%s%d", kHeaderStem, v);
        if (line.size() >= 15 && line.compare(0, 15, want) == 0) return v;
    }
    for (int v : {9, 8}) {
        char want[20];
        std::snprintf(want, sizeof want, "%s%d", kHeaderStem, v);
        if (line.size() >= 14 && line.compare(0, 14, want) == 0) return v;
    }
    return 0;
}

bool RemapPresetIndex(int version, int index, double value, int* outIndex, bool* fromChoice) {
    *fromChoice = false;
    int i = index;
    bool choiceNow = false;
    // Each older list inserted or moved controls; the steps undo them oldest first.
    if (version <= 8) {
        if (i >= 92 && i <= 102) i += 3;
        else if (i >= 104 && i <= 106) i += 5;
        else if (i >= 107 && i <= 109) i -= 15;
        else if (i == 115 || i == 116) i -= 9;
    } else if (version == 9) {
        if (i >= 107 && i <= 109) i += 2;
        else if (i == 115 || i == 116) i -= 9;
    }
    if (version <= 10) {
        if (i >= 119 && i <= 121) return false;
        if (i == 122) i = 106;
        else if (i >= 106 && i <= 118) i += 1;
    } else if (version == 11) {
        if (i >= 106 && i <= 108) return false;
        if (i == 109) {
            i = 106;
            choiceNow = true;
        } else if (i >= 110 && i <= 122) {
            i -= 3;
        }
    }
    if (!choiceNow && version <= 12 && i >= 107) i += 1;
    if (version <= 13) {
        if (i == 106) {
            // The old outline light was a choice; only "3" survives, as the
            // checkbox-like value 1 at 106 once the later steps are done.
            const double t = std::trunc(value);
            if (t == 2) i = 106;
            else if (t == 3) i = 107;
            else return false;
            *fromChoice = true;
        } else if (i >= 107) {
            i += 1;
        }
    }
    if (version <= 14) {
        if (i == 106) return false;
        if (i >= 107) i -= 1;
    }
    if (version <= 15 && i >= 116) i += 1;
    if (i < 1 || i >= ParamCount) return false;  // beyond the current list
    *outIndex = i;
    return true;
}

bool ApplyPresetLine(PF_ParamDef* const params[], int version, std::string_view line) {
    size_t at = 0;
    int index = 0;
    double value = 0;
    if (!ParseInt(line, &at, &index)) return false;
    SkipBlanks(line, &at);
    if (at >= line.size()) return false;
    char letter = line[at++];
    if (!ParseDouble(line, &at, &value)) return false;
    if (index < 1 || index >= ParamCount) return false;
    if (!std::isfinite(value)) return false;

    int target = 0;
    bool fromChoice = false;
    if (!RemapPresetIndex(version, index, value, &target, &fromChoice)) return false;
    if (fromChoice) {
        letter = 'B';
        value = 1;
    }
    const ParamRow* row = FindParamRow(target);
    if (row == nullptr) return false;
    // The old choice rule names the angle at 106 with a checkbox letter; that
    // one pairing is how older files were always read.
    const bool choiceIntoAngle =
        fromChoice && target == ParamOutlineEdgeLightAngle && row->kind == ParamKind_Angle;
    if (!choiceIntoAngle && !KindMatchesLetter(row->kind, letter)) return false;
    PF_ParamDef* p = ParamOfType(params, target, ParamTypeOfKind(row->kind));
    if (p == nullptr) return false;

    switch (row->kind) {
        case ParamKind_FloatSlider:
            p->u.fs_d.value = Clamp(value, row->range.validMin, row->range.validMax);
            break;
        case ParamKind_Popup: {
            const double choices = row->choices > 0 ? row->choices : 1;
            if (target == ParamSpecularColorMode) {
                const double t = std::trunc(value);
                p->u.pd.value = (t >= 1 && t <= 3) ? static_cast<A_long>(t) : 1;
            } else {
                p->u.pd.value = TruncClamp(value, 1, choices);
            }
            break;
        }
        case ParamKind_Checkbox: p->u.bd.value = TruncClamp(value, 0, 1); break;
        case ParamKind_Angle: p->u.ad.value = TruncClamp(value, -2147483648.0, 2147483647.0); break;
        default: return false;
    }
    p->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
    return true;
}

namespace {

// The next line of text at *at, without its line break (and a CR before it);
// false at the end. A line longer than kPresetLineMax is reported as overlong.
bool NextLine(std::string_view text, size_t* at, std::string_view* line, bool* overlong) {
    if (*at >= text.size()) return false;
    size_t end = text.find('\n', *at);
    if (end == std::string_view::npos) end = text.size();
    *line = text.substr(*at, end - *at);
    *at = end + 1;
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    *overlong = line->size() > kPresetLineMax;
    return true;
}

// The whole file, unless it holds more than kPresetMaxBytes (refused before
// a byte is read when its size says so, and held to the cap as it is read).
enum class ReadResult { Read, Unreadable, TooLarge };
ReadResult ReadPresetText(const char* fileName, std::string* text) {
    const HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReadResult::Unreadable;
    ReadResult result = ReadResult::Read;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && static_cast<uint64_t>(size.QuadPart) > kPresetMaxBytes)
        result = ReadResult::TooLarge;
    char buffer[4096];
    DWORD got = 0;
    while (result == ReadResult::Read && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (text->size() + got > kPresetMaxBytes) result = ReadResult::TooLarge;
        else text->append(buffer, got);
    }
    CloseHandle(file);
    return result;
}

}  // namespace

bool LoadPresetFile(PF_ParamDef* const params[], const char* fileName, char* message, size_t capacity) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    std::string text;
    const ReadResult read = ReadPresetText(fileName, &text);
    if (read == ReadResult::TooLarge && message != nullptr && capacity > 0)
        std::snprintf(message, capacity, "Vorel: the preset file is larger than %zu bytes; nothing was loaded",
                      kPresetMaxBytes);
    if (read != ReadResult::Read) return false;
    size_t at = 0;
    std::string_view line;
    bool overlong = false;
    bool setAny = false;
    // The header is judged on its first characters only.
    const int version = NextLine(text, &at, &line, &overlong) ? PresetVersionOfHeader(line) : 0;
    if (version != 0) {
        while (NextLine(text, &at, &line, &overlong))
            if (!overlong && ApplyPresetLine(params, version, line)) setAny = true;
    }
    return setAny;
}

namespace {

// The longest name a folder takes, in bytes: 255 characters on Windows, each
// of one byte or more.
constexpr size_t kNameMax = 255;

// A fresh file beside the preset, made exclusively: an existing name (a link
// planted by someone else included) is never opened, another name is tried.
// A long name leaves room for the suffix by taking only its start.
HANDLE CreateTempBeside(const char* fileName, std::string* tempName) {
    static std::atomic<unsigned> serial{0};
    const std::string path(fileName);
    const size_t slash = path.find_last_of("\\/");
    const size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".~%08llx%04x.tmp",
                      static_cast<unsigned long long>(GetTickCount64()) & 0xFFFFFFFFull,
                      serial.fetch_add(1) & 0xFFFFu);
        *tempName = path.substr(0, baseAt) + NameStart(path.substr(baseAt), kNameMax - std::strlen(suffix)) + suffix;
        const HANDLE file = CreateFileA(tempName->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// The text goes to a fresh file that replaces the preset only once it is
// whole: a full disk or a failed write leaves the user's old preset as it was.
bool WritePresetFile(PF_ParamDef* const params[], const char* fileName, char* message,
                     size_t capacity) {
    const std::string text = FormatPresetText(params);
    const DWORD attributes = GetFileAttributesA(fileName);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        std::snprintf(message, capacity, "Vorel: could not write the preset file: it is a folder, device or link");
        return false;
    }
    std::string tempName;
    const HANDLE file = CreateTempBeside(fileName, &tempName);
    if (file == INVALID_HANDLE_VALUE) {
        std::snprintf(message, capacity, "Vorel: could not open the preset file for writing (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        return false;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written,
                                 nullptr) &&
                       written == text.size() && FlushFileBuffers(file);
    const DWORD writeError = wrote ? 0 : GetLastError();
    const bool closed = CloseHandle(file) != FALSE;
    const DWORD closeError = closed ? 0 : GetLastError();
    // A preset written over keeps what the system keeps of a file (its
    // permissions: a private preset stays private); a new one, or one
    // removed meanwhile, is moved into place.
    bool moved = false;
    if (wrote && closed) {
        const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
        moved = existed && ReplaceFileA(fileName, tempName.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                        nullptr, nullptr);
        if (!moved && (!existed || GetLastError() == ERROR_FILE_NOT_FOUND))
            moved = MoveFileExA(tempName.c_str(), fileName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    const DWORD moveError = moved ? 0 : GetLastError();
    if (moved) return true;
    DeleteFileA(tempName.c_str());
    if (!wrote) {
        std::snprintf(message, capacity, "Vorel: could not write the preset file (error %lu)",
                      static_cast<unsigned long>(writeError));
    } else if (!closed) {
        std::snprintf(message, capacity, "Vorel: could not finish writing the preset file (error %lu)",
                      static_cast<unsigned long>(closeError));
    } else {
        std::snprintf(message, capacity, "Vorel: could not replace the preset file (error %lu)",
                      static_cast<unsigned long>(moveError));
    }
    return false;
}
