// The files an SMB worker keeps open for a moment after a request is done with them. The tag reader
// asks for one file by many small byte ranges, and a renderer seeking asks again and again: each
// request would otherwise pay an open, a size query and a close on the server before its read.
// A kept file is handed out again only after the server has said by name that it is still the
// file the handle reads, and that check rests on the file id and the size: a file replaced under
// its name has another id, one rewritten in place at another length shows its new size, and one
// rewritten in place at the same length is the file the handle reads, new bytes and all. Write and
// change times are compared too but prove nothing here: the server holds them as they were while a
// handle of the file (ours) is open. The handle itself shows none of this (after a move-away and a
// new file under the name it still reports one link and the old size), so the look is by name.
// The cache belongs to one worker, so to one logon: new credentials mean new workers, and the
// kept files of the old ones close with their session.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "wrappers/smbclient/smb_client.hpp"

namespace velmar::smb {

class KeptFiles {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough for the burst of one tag read or one seek, short enough that a kept handle (which
  // may keep other clients from deleting or renaming the file) never outlasts what the user did.
  static constexpr std::chrono::milliseconds kKeepFor{2000};
  // More than the handful of files one session reads at a time.
  static constexpr std::size_t kMaxKept = 4;

  // The kept file of this path, when it is still the file that the path names on the server.
  // Anything else kept for the path is closed. Never throws: a failed check is a miss. Without
  // `check`, the caller has the name looked at elsewhere and compares the file's state itself.
  std::optional<smbclient::Share::OpenFile> take(smbclient::Share& share, const std::string& path,
                                                 bool check = true);
  // Keeps an open file that a request is done with, closing the oldest beyond the limit.
  void keep(smbclient::Share& share, std::string path, smbclient::Share::OpenFile file);
  // Closes what has been kept for its time; answers how long until the next one is due.
  std::optional<Clock::duration> close_expired(smbclient::Share& share);
  // Forgets everything without closing it (the session that holds the handles is ending).
  void forget() { kept_.clear(); }

 private:
  struct Kept {
    std::string path;
    smbclient::Share::OpenFile file;
    Clock::time_point until;
  };
  std::vector<Kept> kept_;  // oldest first
};

}  // namespace velmar::smb
