// JSON as the interface sees it: key order kept, as handlers build their answers.
#pragma once
#include <nlohmann/json.hpp>

namespace velmar {
using Json = nlohmann::ordered_json;

// A 32-bit float as the JSON number a person would write (0.1f -> 0.1, not 0.10000000149011612).
double shortest_double(float value);
}  // namespace velmar
