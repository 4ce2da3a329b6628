/*
 * Reads a dotted three-number version and refuses text left over after it.
 */
#include "framework/app_context.hpp"

#include <cstdio>
#include <stdexcept>

namespace velmar::fw {

SemVer parse_semver(const std::string& text) {
  SemVer v;
  char dot1 = 0, dot2 = 0;
  int consumed = 0;
  // %n stores the characters read and is not counted among the 5 fields: "1.2.3-beta" fills all
  // five, but consumed is 5 of 10, so it throws.
  if (std::sscanf(text.c_str(), "%u%c%u%c%u%n", &v.major, &dot1, &v.minor, &dot2, &v.patch, &consumed) != 5 ||
      dot1 != '.' || dot2 != '.' || static_cast<std::size_t>(consumed) != text.size())
    throw std::runtime_error("invalid version: " + text);
  return v;
}

}  // namespace velmar::fw
