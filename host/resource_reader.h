// Reads the effects a plug-in library declares from its property lists,
// straight from the file, without loading or running it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vhost {

struct Resource {
    char type[5];
    uint32_t id;
    uint32_t language;
    std::vector<uint8_t> bytes;
};

struct EffectInfo {
    uint32_t resourceId = 0;
    std::string kind;
    std::string name;
    std::string category;
    std::string entryPoint;
    std::string matchName;
    uint32_t piplVersion = 0;
    uint32_t specVersion = 0;
    uint32_t version = 0;
    uint32_t infoFlags = 0;
    uint32_t outFlags = 0;
    uint32_t outFlags2 = 0;
    uint32_t reservedInfo = 0;
};

// The resources of the library at path; false with a one-line reason when the
// file is missing, not a library or carries no well-formed resources.
bool ReadResources(const std::string& path, std::vector<Resource>* out, std::string* error);

// Decodes one property list; false with a reason when it is malformed.
bool ParsePipl(const Resource& resource, EffectInfo* out, std::string* error);

// Both steps: every effect the library declares.
bool ReadEffects(const std::string& path, std::vector<EffectInfo>* out, std::string* error);

}  // namespace vhost
