// JSON as the interface sees it: key order kept, as handlers build their answers.
#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace velmar {
using Json = nlohmann::ordered_json;

// No call of the interface nests its arguments anywhere near this deep; deeper text is refused
// before it is parsed into values that every later copy and print would walk recursively.
inline constexpr int kMaxCallNesting = 256;

// The JSON text of a call's arguments. Throws std::exception with a text when it does not parse or
// nests deeper than kMaxCallNesting.
Json parse_call_json(std::string_view text);

// A 32-bit float as the JSON number a person would write (0.1f -> 0.1, not 0.10000000149011612).
double shortest_double(float value);
}  // namespace velmar
