/*
 * Checks a share address and opens a worker session on it. check_credentials joins host and share
 * into one UNC text, lets parse_unc take it apart again, and records a parse error instead of
 * throwing. That error surfaces in connect_smb, before a worker is spawned; otherwise the worker
 * logs on, and its failures become AppError.
 */
#include "commands/smb_scan/smb_session.hpp"

#include <boost/asio/this_coro.hpp>

#include "commands/smb_scan/worker_client.hpp"
#include "wrappers/smbclient/smb_client.hpp"

namespace velmar::smb {

namespace {

// Bytes from 0x80 up pass, so non-ASCII UTF-8 names are accepted.
bool valid_host_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c >= 0x80;
}

}  // namespace

std::string unc_text(const std::string& host, const std::string& share) { return "\\\\" + host + "\\" + share; }

std::variant<UncShare, std::string> parse_unc(const std::string& text) {
  if (text.rfind("\\\\", 0) != 0) return std::string("a share address begins with two backslashes");
  auto rest = text.substr(2);
  auto sep = rest.find('\\');
  if (sep == std::string::npos) return std::string("no share name after the server name");
  // The first backslash ends the host and the share keeps the rest: "\\nas\a\b" gives share "a\b",
  // which the loop below refuses.
  UncShare out{rest.substr(0, sep), rest.substr(sep + 1)};
  if (out.host.empty()) return std::string("empty server name");
  if (!smbclient::is_ipv6_literal(out.host))
    for (unsigned char c : out.host)
      if (!valid_host_char(c)) return "invalid character in server name '" + out.host + "'";
  if (out.share.empty()) return std::string("empty share name");
  for (char c : out.share)
    if (c == '\\' || c == '/' || c == '\0') return "invalid character in share name '" + out.share + "'";
  return out;
}

CheckedCredentials check_credentials(SmbCredentials credentials) {
  CheckedCredentials checked{std::move(credentials), std::nullopt};
  auto parsed = parse_unc(unc_text(checked.credentials.host, checked.credentials.share));
  if (auto* err = std::get_if<std::string>(&parsed)) checked.address_error = std::move(*err);
  return checked;
}

boost::asio::awaitable<std::shared_ptr<WorkerClient>> connect_smb(CheckedCredentials checked) {
  if (checked.address_error) throw make_app_error("Invalid UNC path: " + *checked.address_error, kErrorContext);
  // Refers into the by-value parameter, which lives in the coroutine frame and so outlasts the
  // co_await.
  const SmbCredentials& credentials = checked.credentials;
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<WorkerClient> worker;
  try {
    worker = WorkerClient::spawn(executor);
    ConnectRequest request{credentials.host, credentials.share, credentials.username, credentials.password,
                           credentials.port};
    co_await worker->connect(std::move(request));
  } catch (const WorkerGone& e) {
    throw make_app_error(std::string("SMB connect failed: ") + e.what(), kErrorContext);
  } catch (const WorkerRefusal& e) {
    // Passed on without a prefix, unlike WorkerGone; check_smb_connectivity classifies this
    // message text.
    throw make_app_error(e.what(), kErrorContext);
  }
  co_return worker;
}

}  // namespace velmar::smb
