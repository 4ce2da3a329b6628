// A thin layer over libsmbclient: one logged-on share per object. libsmbclient is not safe across
// threads, so an object is used by one thread of one process (the SMB worker) only.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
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

// A failed call of the library: the phase it failed in and its errno; what() is error_text().
class Error : public std::runtime_error {
 public:
  Error(int err, Phase phase, const std::string& host)
      : std::runtime_error(error_text(err, phase, host)), errno_(err), phase_(phase) {}
  int error_number() const { return errno_; }
  Phase phase() const { return phase_; }

 private:
  int errno_;
  Phase phase_;
};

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

  // One logon attempt with exactly these credentials (no silent anonymous retry). Throws Error.
  static std::unique_ptr<Share> connect(const Logon& logon);

  // Directory of the share by its relative path ("" is the root), "/" between segments: the
  // entries without "." and "..". Throws Error in phase OpenDir or ReadDir.
  std::vector<DirEntry> list(const std::string& rel_path);

  // What tells one state of a file from another, as the server reports it: a file replaced under
  // its name has another file id, one rewritten in place at another length its new size
  // (write and change time stay as they were while a handle of the file is open).
  struct FileState {
    std::uint64_t file_id = 0;
    std::uint64_t size = 0;
    std::int64_t write_ns = 0;
    std::int64_t change_ns = 0;
    bool operator==(const FileState&) const = default;
  };
  struct OpenFile {
    int handle = -1;
    std::uint64_t size = 0;
    FileState state;  // of the file the handle reads, when it was opened
  };
  // Opens a file for reading. Throws Error in phase OpenFile.
  OpenFile open(const std::string& rel_path);
  // The state of whatever file the path names now, without opening it for reading (cheaper than an
  // open: the server only looks the name up). Throws Error in phase OpenFile.
  FileState state_of(const std::string& rel_path);
  // Reads up to len bytes at offset; 0 at the end of the file. Throws Error in phase Read.
  std::size_t read(int handle, std::uint64_t offset, void* buf, std::size_t len);
  void close(int handle);

 private:
  struct Impl;
  explicit Share(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a host is an IPv6 address, bare ("::1") or in the brackets of an address ("[::1]").
bool is_ipv6_literal(std::string_view host);

// smb://host/share/seg/seg with every segment percent-encoded: libsmbclient decodes the URL once.
// An IPv6 host is written in the form the library takes for one (see server_name in the source).
std::string share_url(const std::string& host, const std::string& share, const std::string& rel_path);

}  // namespace velmar::smbclient
