/*
 * Sorts an SMB error text into a class by searching it for known phrases and status codes, and
 * builds results that carry either an access or a code, which the JSON form writes with null for
 * the other.
 */
#include "commands/smb_scan/smb_connectivity.hpp"

#include <array>
#include <utility>

namespace velmar::smb {

Json SmbConnectivityResult::to_json() const {
  Json j = Json::object();
  j["status"] = status;
  j["code"] = code ? Json(*code) : Json(nullptr);
  j["access"] = access ? Json(*access) : Json(nullptr);
  return j;
}

SmbConnectivityResult connectivity_ok(std::string access) { return {"ok", std::nullopt, std::move(access)}; }
SmbConnectivityResult connectivity_error(std::string code) { return {"error", std::move(code), std::nullopt}; }

std::string classify_smb_error(const std::string& message) {
  // The phrases are ASCII: ASCII upper-casing plus the two letters outside ASCII whose capitals are
  // ASCII (dotless i and long s) finds them exactly where full Unicode upper-casing would.
  std::string upper;
  upper.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Each of the two letters is two bytes in UTF-8 and becomes one, so the extra ++i steps over
    // the second byte.
    if (i + 1 < message.size() && message.compare(i, 2, "\xC4\xB1") == 0) c = 'I', ++i;
    else if (i + 1 < message.size() && message.compare(i, 2, "\xC5\xBF") == 0) c = 'S', ++i;
    upper.push_back(c);
  }
  // The codes have a capital X because the text is upper-cased first: 0xc000006d is found as
  // 0XC000006D.
  static constexpr std::array<std::pair<const char*, const char*>, 9> kPhrases = {{
      {"INVALID UNC", "invalid_address"},
      {"0XC000000D", "invalid_address"},
      {"BAD NETWORK NAME", "share_not_found"},
      {"0XC00000CC", "share_not_found"},
      {"LOGON FAILURE", "credentials_required"},
      {"0XC000006D", "credentials_required"},
      {"ACCESS DENIED", "credentials_required"},
      {"0XC0000022", "credentials_required"},
      {"SSPI", "credentials_required"},
  }};
  // The first row found decides: a text with both BAD NETWORK NAME and ACCESS DENIED is
  // share_not_found.
  for (const auto& [phrase, cls] : kPhrases)
    if (upper.find(phrase) != std::string::npos) return cls;
  return "network_unreachable";
}

}  // namespace velmar::smb
