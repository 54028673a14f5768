#include "host/scene_read.h"

#include <charconv>
#include <cmath>

#include "host/file_io.h"

namespace vhost::scenejson {

void Fail(const std::string& text) { throw SceneError{text}; }

Json ParseScene(const std::string& text) {
    constexpr int kMaxKeys = 512;  // an effect's parameters are the most a scene names in one object
    std::vector<int> keys;         // per open object
    return Json::parse(text, [&keys](int depth, Json::parse_event_t event, Json&) {
        if (depth > kMaxSceneDepth)
            Fail("the scene is nested deeper than " + std::to_string(kMaxSceneDepth) + " levels");
        if (event == Json::parse_event_t::object_start) keys.push_back(0);
        if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == Json::parse_event_t::key && !keys.empty() && ++keys.back() > kMaxKeys)
            Fail("an object holds more than " + std::to_string(kMaxKeys) + " keys");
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
