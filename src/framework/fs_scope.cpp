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

FsScope::FsScope(fs::path app_local_data) {
  std::error_code ec;
  auto canon = fs::weakly_canonical(app_local_data, ec);
  app_local_data_ = ec ? app_local_data.lexically_normal() : canon;
}

fs::path FsScope::canonical_form(const std::string& raw) {
  std::string path = strip_file_url(raw);
  if (path.empty()) throw std::runtime_error("path is empty");
  if (path.find('\0') != std::string::npos) throw std::runtime_error("path contains a NUL character");
  fs::path p(path);
  if (!p.is_absolute()) throw std::runtime_error("path is not absolute: " + raw);
  std::error_code ec;
  // Resolves every symlink of the existing part, then removes "." and ".." of the rest.
  fs::path canon = fs::weakly_canonical(p, ec);
  if (ec) throw std::runtime_error("cannot resolve path " + raw + ": " + ec.message());
  return canon.lexically_normal();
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

std::optional<fs::path> FsScope::admit(const std::string& path) const {
  fs::path canon;
  try {
    canon = canonical_form(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // "$APPLOCALDATA/**": everything inside, not the folder itself.
  if (canon != app_local_data_ && path_is_inside(canon, app_local_data_)) return canon;
  std::lock_guard lock(mutex_);
  for (const auto& dir : allowed_)
    if (path_is_inside(canon, dir)) return canon;
  return std::nullopt;
}

fs::path FsScope::require(const std::string& path) const {
  auto canon = admit(path);
  if (!canon) throw std::runtime_error("forbidden path: " + path);
  return *canon;
}

}  // namespace velmar::fw
