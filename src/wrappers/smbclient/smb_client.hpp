// A thin layer over libsmbclient: one logged-on share per object. libsmbclient is not safe across
// threads, so an object is used by one thread of one process (the SMB worker) only.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::smbclient {

// What an operation was doing when it failed: libsmbclient reports only errno, and the same errno
// means different things during a logon and during a file operation.
enum class Phase { Logon, OpenDir, ReadDir, OpenFile, Read };

// A failure text built from errno and the phase. Refusals by the server carry the NT status name
// and code ("Logon Failure (0xc000006d)"), which is what callers classify.
std::string error_text(int err, Phase phase, const std::string& host);

// Where libsmbclient's own log lines go: by default into the program's log (held at WARN there).
// An SMB worker passes them on to the program instead, which writes them into its log.
using LogSink = void (*)(int samba_level, std::string_view message);
void set_log_sink(LogSink sink);

struct Logon {
  std::string host;
  std::string share;
  std::optional<std::uint16_t> port;
  std::string username;
  std::string password;
  int timeout_ms = 0;
};

struct DirEntry {
  std::string name;  // UTF-8 as the library decoded it
  bool is_dir = false;
};

class Share {
 public:
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // One logon attempt with exactly these credentials (no silent anonymous retry). On failure
  // answers nothing and sets error.
  static std::unique_ptr<Share> connect(const Logon& logon, std::string& error);

  // Directory of the share by its relative path ("" is the root), "/" between segments.
  // Answers the entries without "." and "..", or nothing with error set.
  std::optional<std::vector<DirEntry>> list(const std::string& rel_path, std::string& error, bool& open_failed);

  // Opens a file for reading; answers a handle and its size.
  std::optional<int> open(const std::string& rel_path, std::uint64_t& size, std::string& error);
  // Reads up to len bytes at offset; 0 at the end of the file; -1 with error set.
  long read(int handle, std::uint64_t offset, void* buf, std::size_t len, std::string& error);
  void close(int handle);

 private:
  struct Impl;
  explicit Share(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// smb://host/share/seg/seg with every segment percent-encoded: libsmbclient decodes the URL once.
std::string share_url(const std::string& host, const std::string& share, const std::string& rel_path);

}  // namespace velmar::smbclient
