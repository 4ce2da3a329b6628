// Whether a share answers now, and with which access; failures sorted into four classes.
#pragma once
#include <optional>
#include <string>

#include "framework/json.hpp"

namespace velmar::smb {

struct SmbConnectivityResult {
  std::string status;
  std::optional<std::string> code;
  std::optional<std::string> access;
  Json to_json() const;
};

SmbConnectivityResult connectivity_ok(std::string access);
SmbConnectivityResult connectivity_error(std::string code);

// "invalid_address", "share_not_found", "credentials_required" or "network_unreachable".
std::string classify_smb_error(const std::string& message);

}  // namespace velmar::smb
