// The suites the host offers, by name and version.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/pf_effect.h"

namespace vhost {

std::map<std::pair<std::string, int32_t>, const void*> MakeSuiteTable();
const SPBasicSuite* HostBasicSuite();

}  // namespace vhost
