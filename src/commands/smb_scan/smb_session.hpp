// Opening an SMB session to a share: the share address, the attempt order, the failure texts.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <variant>

#include "commands/smb_scan/smb_state.hpp"
#include "lib/app_error.hpp"

namespace velmar::smb {

class WorkerClient;

inline constexpr const char* kLogTarget = "velmar::commands::smb_scan";
inline constexpr const char* kErrorContext = "smb_scan";

struct UncShare {
  std::string host;
  std::string share;
};

// Parses "\\host\share". Answers the parse error text on failure. The host must be a plain name,
// an IPv4 address or an IPv6 address (bare or in brackets), and the share a single name, because
// both end up in an smb:// address.
std::variant<UncShare, std::string> parse_unc(const std::string& text);
std::string unc_text(const std::string& host, const std::string& share);

// The credentials with their share address checked: the one place the address is parsed.
CheckedCredentials check_credentials(SmbCredentials credentials);

// A logged-on session (a worker process holding it). Throws AppError (context "smb_scan") saying
// why not.
boost::asio::awaitable<std::shared_ptr<WorkerClient>> connect_smb(CheckedCredentials credentials);

}  // namespace velmar::smb
