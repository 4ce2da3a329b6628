#include "wrappers/smbclient/smb_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <map>

#include "framework/log.hpp"
#include "wrappers/smbclient/smbc_functions.hpp"

namespace velmar::smbclient {

namespace {

// MD4 of the empty UTF-16 text: the NT hash of an empty password.
constexpr const char* kEmptyPasswordNtHash = "31d6cfe0d16ae931b73c59d7e0c089c0";

struct Credentials {
  std::string username;
  std::string password;
};

void copy_out(char* dst, int len, const std::string& src) {
  if (len <= 0) return;
  std::size_t n = std::min<std::size_t>(src.size(), static_cast<std::size_t>(len - 1));
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void auth_fn(SMBCCTX* ctx, const char*, const char*, char* workgroup, int wglen, char* username, int unlen,
             char* password, int pwlen) {
  auto* creds = static_cast<Credentials*>(smbc().smbc_getOptionUserData(ctx));
  (void)workgroup;
  (void)wglen;
  copy_out(username, unlen, creds->username);
  copy_out(password, pwlen, creds->password);
}

// The address of an IPv6 literal, without the brackets it may come in.
std::optional<in6_addr> ipv6_address(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.find(':') == std::string_view::npos) return std::nullopt;
  in6_addr address{};
  if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return std::nullopt;
  return address;
}

// The server part of an smb:// address. The library reads a ":" there as the start of a port and
// refuses brackets, but takes an IPv6 address in the form Windows gives one in a UNC path: its
// eight groups joined by "-", followed by ".ipv6-literal.net" (a name it never looks up).
std::string server_name(const std::string& host) {
  auto address = ipv6_address(host);
  if (!address) return host;
  std::string out;
  for (int group = 0; group < 8; ++group) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", (address->s6_addr[2 * group] << 8) | address->s6_addr[2 * group + 1]);
    if (group > 0) out.push_back('-');
    out += text;
  }
  return out + ".ipv6-literal.net";
}

bool host_resolves(const std::string& host) {
  if (ipv6_address(host)) return true;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (res) freeaddrinfo(res);
  return rc == 0;
}

std::string percent_encode(const std::string& segment) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

Share::FileState file_state(const struct stat& st) {
  return Share::FileState{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                          nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::atomic<LogSink> log_sink{&velmar::log::write_samba_line};

void log_callback(void*, int level, const char* message) {
  if (message) log_sink.load()(level, message);
}

// The library's level: only what the program's log keeps for it is produced at all (its errors are
// level 0, and every other level goes to debug).
int samba_debug_level() {
  using velmar::log::Level;
  return velmar::log::enabled(Level::Debug, velmar::log::kSmbClientTarget) ? 10 : 0;
}

}  // namespace

void set_log_sink(LogSink sink) { log_sink = sink ? sink : &velmar::log::write_samba_line; }

std::string error_text(int err, Phase phase, const std::string& host) {
  switch (err) {
    case EACCES:
    case EPERM:
      return phase == Phase::Logon ? "Logon Failure (0xc000006d)" : "Access Denied (0xc0000022)";
    case ENOENT:
    case ENODEV:
      return phase == Phase::Logon ? "Bad Network Name (0xc00000cc)" : "Object Name Not Found (0xc0000034)";
    case ENOTDIR: return "Not A Directory (0xc0000103)";
    case EISDIR: return "File Is A Directory (0xc00000ba)";
    case EINVAL:
      // An unresolvable server also ends as EINVAL; that is an unreachable server, not a bad parameter.
      if (phase == Phase::Logon && !host_resolves(host)) return "Failed to resolve host name '" + host + "'";
      return "Invalid Parameter (0xc000000d)";
    case ETIMEDOUT: return "Connection timed out (the server did not answer in time)";
    case ECONNREFUSED: return "Connection refused by " + host;
    default: return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
  }
}

bool is_ipv6_literal(std::string_view host) { return ipv6_address(host).has_value(); }

std::string share_url(const std::string& host, const std::string& share, const std::string& rel_path) {
  std::string url = "smb://" + server_name(host) + "/" + percent_encode(share);
  std::size_t start = 0;
  while (start < rel_path.size()) {
    auto slash = rel_path.find('/', start);
    if (slash == std::string::npos) slash = rel_path.size();
    url += "/" + percent_encode(rel_path.substr(start, slash - start));
    start = slash + 1;
  }
  return url;
}

struct Share::Impl {
  SMBCCTX* ctx = nullptr;
  Credentials creds;
  std::string host, share;
  std::map<int, SMBCFILE*> files;
  int next_handle = 1;

  ~Impl() {
    if (!ctx) return;
    for (auto& [h, f] : files) smbc().smbc_getFunctionClose(ctx)(ctx, f);
    smbc().smbc_free_context(ctx, 1);
  }
};

Share::Share(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Share::~Share() = default;

std::unique_ptr<Share> Share::connect(const Logon& logon) {
  try {
    smbc();
  } catch (const std::runtime_error&) {
    // The library is opened here, at the first logon: without it no share can be reached.
    throw Error(ELIBACC, Phase::Logon, logon.host);
  }
  auto impl = std::make_unique<Impl>();
  impl->creds = Credentials{logon.username, logon.password};
  // The library will not form a logon for a user name with an empty password: it fails inside its
  // own NTLMSSP client (NT_STATUS_WRONG_CREDENTIAL_HANDLE, errno EINVAL) before the server is asked.
  // Given as the empty password's NT hash, the same logon goes out and the server decides.
  const bool empty_password_logon = !logon.username.empty() && logon.password.empty();
  if (empty_password_logon) impl->creds.password = kEmptyPasswordNtHash;
  impl->host = logon.host;
  impl->share = logon.share;
  SMBCCTX* ctx = smbc().smbc_new_context();
  if (!ctx) throw Error(errno, Phase::Logon, logon.host);
  smbc().smbc_setDebug(ctx, samba_debug_level());
  // Before the set-up: the library's own logging set-up never lowers a callback to plain output,
  // so from the first line on its log goes into ours, never onto a worker's protocol socket.
  smbc().smbc_setLogCallback(ctx, nullptr, log_callback);
  smbc().smbc_setOptionUserData(ctx, &impl->creds);
  smbc().smbc_setFunctionAuthDataWithContext(ctx, auth_fn);
  // One attempt is one attempt: no anonymous logon behind the caller's back.
  smbc().smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
  if (empty_password_logon) smbc().smbc_setOptionUseNTHash(ctx, 1);
  // No time limit of ours: the library's own (20 s a request) lets a disk that spins up answer.
  if (logon.port) smbc().smbc_setPort(ctx, *logon.port);
  if (!smbc().smbc_init_context(ctx)) {
    int e = errno;
    smbc().smbc_free_context(ctx, 0);
    throw Error(e, Phase::Logon, logon.host);
  }
  impl->ctx = ctx;
  // Opening the share's root does the whole logon: connect, negotiate, session set-up, tree connect.
  std::string url = share_url(logon.host, logon.share, "");
  errno = 0;
  SMBCFILE* dir = smbc().smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
  if (!dir) throw Error(errno ? errno : EIO, Phase::Logon, logon.host);
  smbc().smbc_getFunctionClosedir(ctx)(ctx, dir);
  return std::unique_ptr<Share>(new Share(std::move(impl)));
}

std::vector<DirEntry> Share::list(const std::string& rel_path) {
  SMBCCTX* ctx = impl_->ctx;
  std::string url = share_url(impl_->host, impl_->share, rel_path);
  errno = 0;
  SMBCFILE* dir = smbc().smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
  if (!dir) throw Error(errno ? errno : EIO, Phase::OpenDir, impl_->host);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    smbc_dirent* e = smbc().smbc_getFunctionReaddir(ctx)(ctx, dir);
    if (!e) {
      if (errno != 0 && errno != ENOENT) {
        const int err = errno;
        smbc().smbc_getFunctionClosedir(ctx)(ctx, dir);
        throw Error(err, Phase::ReadDir, impl_->host);
      }
      break;
    }
    std::string name(e->name, strnlen(e->name, e->namelen ? e->namelen : std::strlen(e->name)));
    if (name == "." || name == "..") continue;
    out.push_back(DirEntry{std::move(name), e->smbc_type == SMBC_DIR});
  }
  smbc().smbc_getFunctionClosedir(ctx)(ctx, dir);  // its outcome does not matter
  return out;
}

Share::OpenFile Share::open(const std::string& rel_path) {
  SMBCCTX* ctx = impl_->ctx;
  std::string url = share_url(impl_->host, impl_->share, rel_path);
  errno = 0;
  SMBCFILE* f = smbc().smbc_getFunctionOpen(ctx)(ctx, url.c_str(), O_RDONLY, 0);
  if (!f) throw Error(errno ? errno : EIO, Phase::OpenFile, impl_->host);
  struct stat st {};
  if (smbc().smbc_getFunctionFstat(ctx)(ctx, f, &st) != 0) {
    const int err = errno ? errno : EIO;
    smbc().smbc_getFunctionClose(ctx)(ctx, f);
    throw Error(err, Phase::OpenFile, impl_->host);
  }
  if (S_ISDIR(st.st_mode)) {
    smbc().smbc_getFunctionClose(ctx)(ctx, f);
    throw Error(EISDIR, Phase::OpenFile, impl_->host);
  }
  int handle = impl_->next_handle++;
  impl_->files[handle] = f;
  return OpenFile{handle, static_cast<std::uint64_t>(st.st_size), file_state(st)};
}

Share::FileState Share::state_of(const std::string& rel_path) {
  SMBCCTX* ctx = impl_->ctx;
  std::string url = share_url(impl_->host, impl_->share, rel_path);
  struct stat st {};
  errno = 0;
  if (smbc().smbc_getFunctionStat(ctx)(ctx, url.c_str(), &st) != 0) throw Error(errno ? errno : EIO, Phase::OpenFile, impl_->host);
  if (S_ISDIR(st.st_mode)) throw Error(EISDIR, Phase::OpenFile, impl_->host);
  return file_state(st);
}

std::size_t Share::read(int handle, std::uint64_t offset, void* buf, std::size_t len) {
  auto it = impl_->files.find(handle);
  if (it == impl_->files.end()) throw Error(EBADF, Phase::Read, impl_->host);
  SMBCCTX* ctx = impl_->ctx;
  errno = 0;
  if (smbc().smbc_getFunctionLseek(ctx)(ctx, it->second, static_cast<off_t>(offset), SEEK_SET) < 0)
    throw Error(errno ? errno : EIO, Phase::Read, impl_->host);
  ssize_t n = smbc().smbc_getFunctionRead(ctx)(ctx, it->second, buf, len);
  if (n < 0) throw Error(errno ? errno : EIO, Phase::Read, impl_->host);
  return static_cast<std::size_t>(n);
}

void Share::close(int handle) {
  auto it = impl_->files.find(handle);
  if (it == impl_->files.end()) return;
  smbc().smbc_getFunctionClose(impl_->ctx)(impl_->ctx, it->second);
  impl_->files.erase(it);
}

}  // namespace velmar::smbclient
