#include "framework/fs_scope.hpp"

#include <stdexcept>

namespace velmar::fw {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///a/b%20c" -> "/a/b c"; a plain path is taken as it is (a "%2e" in it is a literal name).
std::string strip_file_url(const std::string& path) {
  if (path.rfind("file://", 0) != 0) return path;
  std::string rest = path.substr(7);
  if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(rest[i]);
  }
  return out;
}

}  // namespace

bool path_is_inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin(), d = dir.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit

// The parts of a path text, for a stack whose top is the next part to take.
void push_parts(std::vector<std::string>& stack, const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back(std::move(*it));
}

// Walks the path part by part from the root as the kernel does: a symlink is replaced by its
// target where it stands, ".." leaves the folder actually reached. Once a part does not exist,
// the rest is taken as written, except that a ".." there is refused.
fs::path resolve(const std::string& text, LastLink last) {
  std::vector<std::string> stack;
  push_parts(stack, text);
  fs::path current = "/";
  bool missing = false;
  int links = 0;
  while (!stack.empty()) {
    std::string part = std::move(stack.back());
    stack.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (missing) throw std::runtime_error("'..' follows " + current.string() + ", which does not exist");
      std::error_code ec;
      if (!fs::is_directory(current, ec)) throw std::runtime_error("'..' follows " + current.string() + ", which is not a folder");
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    if (missing) {
      current = std::move(next);
      continue;
    }
    std::error_code ec;
    auto status = fs::symlink_status(next, ec);
    if (ec || status.type() == fs::file_type::not_found) {
      // Not there (or below a file): what follows cannot exist either.
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw std::runtime_error("cannot resolve " + next.string() + ": " + ec.message());
      missing = true;
      current = std::move(next);
      continue;
    }
    const bool is_last = stack.empty();
    if (status.type() == fs::file_type::symlink && !(is_last && last == LastLink::Keep)) {
      if (++links > kMaxLinks) throw std::runtime_error("too many levels of symbolic links in " + text);
      fs::path target = fs::read_symlink(next, ec);
      if (ec) throw std::runtime_error("cannot read the link " + next.string() + ": " + ec.message());
      if (target.is_absolute()) current = "/";
      push_parts(stack, target.string());
      continue;
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace

FsScope::FsScope(fs::path app_local_data) {
  try {
    app_local_data_ = canonical_form(app_local_data.string());
  } catch (const std::exception&) {
    app_local_data_ = app_local_data.lexically_normal();
  }
}

fs::path FsScope::canonical_form(const std::string& raw, LastLink last) {
  std::string path = strip_file_url(raw);
  if (path.empty()) throw std::runtime_error("path is empty");
  if (path.find('\0') != std::string::npos) throw std::runtime_error("path contains a NUL character");
  if (path[0] != '/') throw std::runtime_error("path is not absolute: " + raw);
  return resolve(path, last);
}

void FsScope::allow_directory(const std::string& path) {
  fs::path canon;
  try {
    canon = canonical_form(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("forbidden path: ") + e.what());
  }
  std::error_code ec;
  if (fs::exists(canon, ec) && !fs::is_directory(canon, ec))
    throw std::runtime_error("forbidden path: " + path + " is not a folder");
  std::lock_guard lock(mutex_);
  for (const auto& dir : allowed_)
    if (path_is_inside(canon, dir)) return;  // already covered
  allowed_.push_back(canon);
}

void FsScope::allow_file(const std::string& path) {
  fs::path canon;
  try {
    canon = canonical_form(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("forbidden path: ") + e.what());
  }
  std::lock_guard lock(mutex_);
  for (const auto& dir : allowed_)
    if (path_is_inside(canon, dir)) return;
  allowed_.push_back(canon);
}

bool FsScope::granted(const fs::path& resolved) const {
  std::lock_guard lock(mutex_);
  for (const auto& dir : allowed_)
    if (path_is_inside(resolved, dir)) return true;
  return false;
}

std::optional<fs::path> FsScope::admit(const std::string& path, LastLink last) const {
  fs::path canon;
  try {
    canon = canonical_form(path, last);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // "$APPLOCALDATA/**": everything inside, not the folder itself.
  if (canon != app_local_data_ && path_is_inside(canon, app_local_data_)) return canon;
  if (granted(canon)) return canon;
  return std::nullopt;
}

fs::path FsScope::require(const std::string& path, LastLink last) const {
  auto canon = admit(path, last);
  if (!canon) throw std::runtime_error("forbidden path: " + path);
  return *canon;
}

}  // namespace velmar::fw
