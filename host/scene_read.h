// Reading a scene's JSON: objects keep the order the file gives their keys,
// every value is judged where it is read, and a fault ends the load with one
// line that says where in the scene it lies. A key the host would not use is
// a fault too: nothing a user writes is dropped in silence.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vhost::scenejson {

using Json = nlohmann::ordered_json;

struct SceneError {
    std::string text;
};

[[noreturn]] void Fail(const std::string& text);

// Parses scene text. A key given twice in one object, which the JSON reader
// would take silently (the last one winning), ends the load with the key and
// where it stands; so does a NUL byte, where the reader would stop reading as
// at the end of the text. An object keeps its keys in file order and finds
// them by walking them, so no object may hold more keys than a scene ever
// needs: a file of endless keys ends here instead of taking quadratic time. Nesting
// deeper than any scene needs ends here too, before the tree grows deep: every
// later walk of it would cost stack.
constexpr int kMaxSceneDepth = 64;
Json ParseScene(const std::string& text);

// A member of an object, or the fallback when it has none: read in place,
// never copied, whatever it holds.
const Json& Member(const Json& object, const char* key, const Json& fallback);
const Json& EmptyObject();
const Json& EmptyArray();

// A name as it appears in a message: quoted, and cut when it is long.
std::string Quoted(const std::string& name);

// A finite number.
double Number(const Json& v, const std::string& where);
// A finite number in [lo, hi].
double NumberIn(const Json& v, double lo, double hi, const std::string& where);
// [x, y], each finite and within ±limit.
void Pair(const Json& v, double limit, const std::string& where, double* x, double* y);
bool Bool(const Json& v, const std::string& where);
// A choice by its 1-based number or its name.
int Choice(const Json& v, const std::vector<const char*>& names, const std::string& where);
// Fails unless v is an object whose keys are all among `known`.
void OnlyKeys(const Json& v, std::initializer_list<const char*> known, const std::string& where);

}  // namespace vhost::scenejson
