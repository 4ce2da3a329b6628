// JSON as the interface sees it: key order kept, as handlers build their answers.
#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace velmar {
using Json = nlohmann::ordered_json;

// No call of the interface and no record another device sends nests anywhere near this deep;
// deeper text is refused before it is parsed into values that every later copy and print walks
// recursively (a body of 60,000 brackets would otherwise run a thread's stack out).
inline constexpr int kMaxJsonNesting = 256;

// JSON text from outside the native core: a call's arguments, a request body. Throws
// std::exception with a text when it does not parse or nests deeper than kMaxJsonNesting.
Json parse_bounded_json(std::string_view text);

// A 32-bit float as the JSON number a person would write (0.1f -> 0.1, not 0.10000000149011612).
double shortest_double(float value);
}  // namespace velmar
