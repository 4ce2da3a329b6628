// Argument conversion: the texts the interface receives for every kind of bad argument.
#include <gtest/gtest.h>

#include "framework/args.hpp"

using velmar::Json;
using namespace velmar::fw;

namespace {

// Returns the text of a CommandFailure. If nothing is thrown, the placeholder result makes the
// comparison fail visibly instead of passing; other exception types are not caught and fail the
// test.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandFailure& f) {
    return f.text;
  }
  return "(no failure)";
}

// The nullopt marks a call without a bytes payload. The default command name "seek" is the one
// that appears in the expected texts of the table below.
CommandArgs args_of(const char* json, const char* command = "seek") { return CommandArgs(command, Json::parse(json), std::nullopt, nullptr); }

}  // namespace

TEST(Args, ConvertsWellTypedValues) {
  auto a = args_of(R"({"position": 12.5, "index": 3, "name": "x", "autoPlay": true, "port": null})");
  EXPECT_DOUBLE_EQ(a.required<double>("position"), 12.5);
  EXPECT_EQ(a.required<std::uint32_t>("index"), 3u);
  EXPECT_EQ(a.required<std::string>("name"), "x");
  EXPECT_TRUE(a.required<bool>("autoPlay"));
  EXPECT_FALSE(a.optional<std::uint16_t>("port").has_value());  // null is absent
  EXPECT_FALSE(a.optional<std::uint16_t>("missing").has_value());
  // The conversion works in this direction only: a fraction such as 44.5 is refused for an integer
  // type, as the table below shows.
  EXPECT_DOUBLE_EQ(a.required<double>("index"), 3.0);  // an integer is a valid float
}

TEST(Args, RefusalTexts) {
  struct Case {
    const char* json;
    // The callable has a fixed parameter type, but the lambdas in the table take "auto&", so the
    // type of "a" is dependent and "a.template" is needed before the explicit template argument.
    std::function<void(const CommandArgs&)> read;
    const char* expected;
  };
  // A number of the right kind but out of range is an "invalid value", while another JSON kind is
  // an "invalid type". For u16 the range is 0 to 65535, so -1 and 65536 are the nearest misses on
  // each side. An optional read forgives only a missing or null key, not a bad value.
  const Case cases[] = {
      {R"({"position": "ten"})", [](auto& a) { a.template required<double>("position"); },
       "invalid args `position` for command `seek`: invalid type: string \"ten\", expected f64"},
      {R"({})", [](auto& a) { a.template required<double>("position"); },
       "invalid args `position` for command `seek`: command seek missing required key position"},
      {R"({"port": -1})", [](auto& a) { a.template optional<std::uint16_t>("port"); },
       "invalid args `port` for command `seek`: invalid value: integer `-1`, expected u16"},
      {R"({"port": 65536})", [](auto& a) { a.template optional<std::uint16_t>("port"); },
       "invalid args `port` for command `seek`: invalid value: integer `65536`, expected u16"},
      {R"({"port": 44.5})", [](auto& a) { a.template optional<std::uint16_t>("port"); },
       "invalid args `port` for command `seek`: invalid type: floating point `44.5`, expected u16"},
      {R"({"autoPlay": 1})", [](auto& a) { a.template required<bool>("autoPlay"); },
       "invalid args `autoPlay` for command `seek`: invalid type: integer `1`, expected a boolean"},
      {R"({"tracks": {}})", [](auto& a) { a.template required<std::vector<std::string>>("tracks"); },
       "invalid args `tracks` for command `seek`: invalid type: map, expected a sequence"},
      {R"({"onEvent": 5})", [](auto& a) { a.channel("onEvent"); },
       "invalid args `onEvent` for command `seek`: invalid type: integer `5`, expected a channel"},
  };
  for (const auto& c : cases) {
    auto a = args_of(c.json);
    EXPECT_EQ(failure_of([&] { c.read(a); }), c.expected) << c.json;
  }
}

TEST(Args, BytesPayloadWhereANamedValueIsNeeded) {
  // The JSON object is empty and the payload is bytes, so the refusal names the bytes payload
  // instead of reporting a missing key.
  CommandArgs a("process_query", Json::object(), velmar::fw::Bytes{1, 2, 3}, nullptr);
  EXPECT_EQ(failure_of([&] { a.required<std::string>("input"); }),
            "invalid args `input` for command `process_query`: command process_query expected a value for key input "
            "but the IPC call used a bytes payload");
}

TEST(Args, ShortestFloat) {
  // Widening 0.1f to double directly would print as 0.10000000149011612. The helper picks the
  // double with the shortest text that still names the same float.
  EXPECT_EQ(Json(velmar::shortest_double(0.1f)).dump(), "0.1");
  // A whole number keeps its ".0", so it still reads as a float in the JSON.
  EXPECT_EQ(Json(velmar::shortest_double(-40.0f)).dump(), "-40.0");
}
