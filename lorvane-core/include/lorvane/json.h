#pragma once

// The core's JSON value: nlohmann's json keeps object members in a std::map,
// so every object is written with its members sorted by name, byte by byte.
#include <nlohmann/json.hpp>

namespace lorvane {

using Json = nlohmann::json;

} // namespace lorvane
