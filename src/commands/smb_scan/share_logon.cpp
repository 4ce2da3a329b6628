/*
 * Connects to a share and hands back the outcome as a value: the share or the failure text, with
 * the log lines gathered on the way. A request with a user name gets one attempt with its own
 * password, one without goes through a fixed table of names without a password until one connects.
 */
#include "commands/smb_scan/share_logon.hpp"

namespace velmar::smb {

ShareLogon log_on_share(const ConnectRequest& request) {
  ShareLogon out;
  smbclient::Logon logon;
  logon.host = request.host;
  logon.share = request.share;
  logon.port = request.port;
  if (!request.username.empty()) {
    out.log.push_back("SMB connect_smb: Attempting share_connect to \\\\" + logon.host + "\\" + logon.share +
                      " with username '" + request.username + "'");
    logon.username = request.username;
    logon.password = request.password;
    try {
      out.share = smbclient::Share::connect(logon);
    } catch (const smbclient::Error& e) {
      out.failure = std::string("SMB connect failed: ") + e.what();
    }
    // A named user who is refused ends here too, with no fallback to Guest.
    return out;
  }
  struct Attempt {
    const char* user;
    const char* before;
    const char* after;
  };
  static constexpr Attempt kAttempts[] = {{"Guest", "SMB connect_smb: Attempting Guest...", "Guest failed: "},
                                          {"anonymous", "SMB connect_smb: Attempting anonymous...", "Anonymous failed: "},
                                          {"", "SMB connect_smb: Attempting empty...", nullptr}};
  std::string error;
  for (const auto& a : kAttempts) {
    out.log.push_back(a.before);
    logon.username = a.user;
    logon.password.clear();
    try {
      out.share = smbclient::Share::connect(logon);
      return out;
    } catch (const smbclient::Error& e) {
      error = e.what();
    }
    // The last row has no text for this: its error goes into the failure text below, so three
    // failures leave five log lines.
    if (a.after) out.log.push_back(std::string(a.after) + error);
  }
  out.failure = "All anonymous SMB connect attempts failed. Last error: " + error;
  return out;
}

FileState protocol_state(const smbclient::Share::FileState& s) {
  return FileState{s.file_id, s.size, s.write_ns, s.change_ns};
}

}  // namespace velmar::smb
