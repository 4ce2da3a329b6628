// Named arguments of a call, converted to the handler's types with the texts the interface expects.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/acl.hpp"
#include "framework/host.hpp"
#include "framework/json.hpp"

namespace velmar::fw {

// A conversion that failed; what() is the JSON reader's message.
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The call is refused before its handler runs; value is what the page receives.
struct CommandFailure : std::exception {
  explicit CommandFailure(Json v) : value(std::move(v)), text(value.is_string() ? value.get<std::string>() : value.dump()) {}
  const char* what() const noexcept override { return text.c_str(); }
  Json value;
  std::string text;
};

[[noreturn]] inline void fail(std::string text) { throw CommandFailure(Json(std::move(text))); }

// "invalid type: string \"x\", expected f64": how a value is named in conversion errors.
std::string describe_json_value(const Json& v);
[[noreturn]] void conversion_failed(const Json& v, std::string_view expected);

// Converters: specialise for a record type to accept it as an argument.
template <class T, class = void>
struct ArgConvert;

template <>
struct ArgConvert<std::string> {
  static std::string from(const Json& v) {
    if (!v.is_string()) conversion_failed(v, "a string");
    return v.get<std::string>();
  }
};
template <>
struct ArgConvert<bool> {
  static bool from(const Json& v) {
    if (!v.is_boolean()) conversion_failed(v, "a boolean");
    return v.get<bool>();
  }
};
template <>
struct ArgConvert<double> {
  static double from(const Json& v) {
    if (!v.is_number()) conversion_failed(v, "f64");
    return v.get<double>();
  }
};
template <>
struct ArgConvert<float> {
  static float from(const Json& v) {
    if (!v.is_number()) conversion_failed(v, "f32");
    const double d = v.get<double>();
    // Narrowing a number beyond the float range is undefined; such a number is refused.
    if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())))
      throw ConversionError("invalid value: floating point `" + v.dump() + "`, expected a 32-bit float");
    return static_cast<float>(d);
  }
};
template <>
struct ArgConvert<Json> {
  static Json from(const Json& v) { return v; }
};


template <class T>
struct ArgConvert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T from(const Json& v) {
    constexpr bool is_unsigned = std::is_unsigned_v<T>;
    std::string expected = (is_unsigned ? "u" : "i") + std::to_string(sizeof(T) * 8);
    if constexpr (std::is_same_v<T, std::size_t>) expected = "usize";
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw ConversionError("invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        throw ConversionError("invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
      return static_cast<T>(n);
    }
    conversion_failed(v, expected);
  }
};

template <class T>
struct ArgConvert<std::vector<T>> {
  static std::vector<T> from(const Json& v) {
    if (!v.is_array()) conversion_failed(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(ArgConvert<T>::from(item));
    return out;
  }
};

template <class T>
struct ArgConvert<std::optional<T>> {
  static std::optional<T> from(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return ArgConvert<T>::from(v);
  }
};

// Reads a required field of a record argument (a TrackItem inside "tracks", say).
template <class T>
T field(const Json& object, const char* key) {
  if (!object.is_object()) conversion_failed(object, "a map");
  auto it = object.find(key);
  if (it == object.end()) throw ConversionError(std::string("missing field `") + key + "`");
  return ArgConvert<T>::from(*it);
}
template <class T>
std::optional<T> optional_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return ArgConvert<T>::from(*it);
}

// The arguments of one call.
class CommandArgs {
 public:
  CommandArgs(std::string command, Json args, std::optional<Bytes> bytes, Host* host)
      : command_(std::move(command)), args_(std::move(args)), bytes_(std::move(bytes)), host_(host) {}

  const std::string& command() const { return command_; }
  // The scopes of the grant that admitted the call (facility commands check paths and URLs against them).
  const Admission& admission() const { return admission_; }
  void set_admission(Admission a) { admission_ = std::move(a); }
  Host* host() const { return host_; }
  const std::optional<Bytes>& bytes() const { return bytes_; }
  const Json& raw() const { return args_; }

  template <class T>
  T required(std::string_view key) const {
    const Json* v = lookup(key);
    if (!v) invalid(key, "command " + command_ + " missing required key " + std::string(key));
    try {
      return ArgConvert<T>::from(*v);
    } catch (const ConversionError& e) {
      invalid(key, e.what());
    }
  }

  // Absent and null both arrive as nothing.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    try {
      return ArgConvert<T>::from(*v);
    } catch (const ConversionError& e) {
      invalid(key, e.what());
    }
  }

  // A progress channel passed by the page under key.
  Channel channel(std::string_view key) const;

  [[noreturn]] void invalid(std::string_view key, const std::string& why) const;

 private:
  const Json* lookup(std::string_view key) const;

  std::string command_;
  Json args_;
  std::optional<Bytes> bytes_;
  Host* host_;
  Admission admission_;
};

}  // namespace velmar::fw
