/*
 * Turns arguments that cannot be used into the error the page receives. The converters call
 * conversion_failed, whose ConversionError knows neither key nor command; required and optional in
 * CommandArgs catch it and hand its text to invalid, which adds both and throws CommandFailure.
 * Typed reads start at lookup, and so does channel, which parses its value here without a
 * converter.
 */
#include "framework/args.hpp"

#include <charconv>

namespace velmar::fw {

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void conversion_failed(const Json& v, std::string_view expected) {
  // Fractional and negative numbers where an unsigned integer is wanted read as "invalid type/value".
  throw ConversionError("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}

const Json* CommandArgs::lookup(std::string_view key) const {
  // Checked before anything else, so a call with a bytes payload is refused even when the key is
  // optional.
  if (bytes_) invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
  // Arguments that are null or an array count as lacking the key: required then refuses the call,
  // optional returns nothing.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  if (it == args_.end()) return nullptr;
  // Points into args_, so the result must not outlive this object.
  return &*it;
}

void CommandArgs::invalid(std::string_view key, const std::string& why) const {
  throw CommandFailure(Json("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why));
}

Channel CommandArgs::channel(std::string_view key) const {
  const Json* v = lookup(key);
  if (!v) invalid(key, "command " + command_ + " missing required key " + std::string(key));
  // The page passes a channel as the text "__CHANNEL__:<id>".
  static constexpr std::string_view prefix = "__CHANNEL__:";
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s.rfind(prefix, 0) == 0) {
      std::uint64_t id = 0;
      auto first = s.data() + prefix.size(), last = s.data() + s.size();
      auto [p, ec] = std::from_chars(first, last, id);
      // The whole rest must be digits that fit 64 bits: "__CHANNEL__:7" gives id 7, while
      // "__CHANNEL__:", "__CHANNEL__:7x" and "__CHANNEL__:-7" end in the refusal below.
      if (ec == std::errc() && p == last && first != last) return Channel(host_, id);
    }
  }
  invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a channel");
}

}  // namespace velmar::fw
