#include "host/scene_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "host/file_io.h"

namespace vhost::scenejson {

void Fail(const std::string& text) { throw SceneError{text}; }

namespace {

// An object or array being read, and where in it the reader is.
struct OpenValue {
    bool object = false;
    size_t elements = 0;                  // of an array, begun so far
    std::string key;                      // of an object, the member being read
    std::unordered_set<std::string> keys;  // of an object, every key it gave
};

// Where the innermost open value lies, as a path from the scene's top:
// layers[2].effects[0].params.
std::string PathOf(const std::vector<OpenValue>& open) {
    std::string path;
    for (size_t i = 0; i + 1 < open.size(); ++i) {
        if (open[i].object) {
            if (!path.empty()) path += '.';
            path += open[i].key;
        } else {
            path += '[' + std::to_string(open[i].elements - 1) + ']';
        }
    }
    return path.empty() ? "the scene" : path;
}

}  // namespace

Json ParseScene(const std::string& text) {
    // The reader stops at a NUL byte as at the end of the text, and would drop
    // what follows unread; JSON has no place for one.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const size_t lineStart = text.rfind('\n', nul) + 1;  // 0 on the first line
        Fail("not a valid scene: a NUL byte at line " +
             std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n')) +
             ", column " + std::to_string(nul - lineStart + 1));
    }
    constexpr size_t kMaxKeys = 512;  // an effect's parameters are the most a scene names in one object
    std::vector<OpenValue> open;
    return Json::parse(text, [&open](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth > kMaxSceneDepth)
            Fail("the scene is nested deeper than " + std::to_string(kMaxSceneDepth) + " levels");
        using Event = Json::parse_event_t;
        const bool begins = event == Event::object_start || event == Event::array_start || event == Event::value;
        if (begins && !open.empty() && !open.back().object) ++open.back().elements;
        if (event == Event::object_start || event == Event::array_start)
            open.push_back(OpenValue{event == Event::object_start, 0, {}, {}});
        if ((event == Event::object_end || event == Event::array_end) && !open.empty()) open.pop_back();
        if (event == Event::key && !open.empty()) {
            OpenValue& object = open.back();
            // A key given twice would be taken silently, the last one winning.
            object.key = parsed.get<std::string>();
            if (!object.keys.insert(object.key).second)
                Fail(PathOf(open) + ": " + Quoted(object.key) + " is given twice");
            if (object.keys.size() > kMaxKeys)
                Fail("an object holds more than " + std::to_string(kMaxKeys) + " keys");
        }
        return true;
    });
}

const Json& Member(const Json& object, const char* key, const Json& fallback) {
    const auto it = object.find(key);
    return it != object.end() ? *it : fallback;
}

const Json& EmptyObject() {
    static const Json empty = Json::object();
    return empty;
}

const Json& EmptyArray() {
    static const Json empty = Json::array();
    return empty;
}

std::string Quoted(const std::string& name) {
    // Built by appending: GCC 12 reports a false -Wrestrict for a short
    // literal joined in front at higher optimisation levels.
    std::string text(1, '"');
    text += ShortName(name);
    text += '"';
    return text;
}

double Number(const Json& v, const std::string& where) {
    if (!v.is_number()) Fail(where + ": expected a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) Fail(where + ": expected a finite number");
    return d;
}

namespace {

// The shortest text that reads back as the number: 3, not 3.0.
std::string Shortest(double d) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, d);
    return std::string(text, r.ptr);
}

}  // namespace

double NumberIn(const Json& v, double lo, double hi, const std::string& where) {
    const double d = Number(v, where);
    if (d < lo || d > hi) Fail(where + ": " + v.dump() + " is out of range " + Shortest(lo) + ".." + Shortest(hi));
    return d;
}

void Pair(const Json& v, double limit, const std::string& where, double* x, double* y) {
    if (!v.is_array() || v.size() != 2) Fail(where + ": expected [x, y]");
    *x = NumberIn(v[0], -limit, limit, where);
    *y = NumberIn(v[1], -limit, limit, where);
}

bool Bool(const Json& v, const std::string& where) {
    if (!v.is_boolean()) Fail(where + ": expected true or false");
    return v.get<bool>();
}

int Choice(const Json& v, const std::vector<const char*>& names, const std::string& where) {
    const int count = static_cast<int>(names.size());
    if (v.is_number_integer()) {
        // Judged before narrowing, so that a huge number cannot wrap into range.
        const double n = v.get<double>();
        if (n < 1 || n > count) Fail(where + ": " + v.dump() + " is out of range 1.." + std::to_string(count));
        return static_cast<int>(n);
    }
    if (v.is_string()) {
        int n = 1;
        for (const char* name : names) {
            if (v.get<std::string>() == name) return n;
            ++n;
        }
    }
    std::string all;
    for (const char* name : names) all += std::string(all.empty() ? "" : ", ") + "\"" + name + "\"";
    Fail(where + ": expected one of " + all);
}

void OnlyKeys(const Json& v, std::initializer_list<const char*> known, const std::string& where) {
    if (!v.is_object()) Fail(where + ": expected an object");
    for (auto it = v.begin(); it != v.end(); ++it) {
        bool found = false;
        for (const char* k : known) found = found || it.key() == k;
        if (!found) Fail(where + ": unknown key \"" + it.key() + "\"");
    }
}

}  // namespace vhost::scenejson
