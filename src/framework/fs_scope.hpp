// The file-access scope of the interface: the application's local-data folder (its contents,
// not the folder itself) plus the folders granted at run time. Every path is resolved the way the
// kernel will resolve it (file: URLs decoded, symlinks followed where they stand, ".." taken from
// the folder reached so far) before it is compared, so no spelling reaches past what is granted.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmar::fw {

// Whether the last part of a path is followed when it is a symlink. Removing or renaming acts on
// the link itself; everything else acts on what it points to.
enum class LastLink { Follow, Keep };

class FsScope {
 public:
  explicit FsScope(std::filesystem::path app_local_data);

  // Grants dir and everything below it. Fails with a text for a path that cannot be a folder.
  void allow_directory(const std::string& path);
  // Grants one file (a path the user picked in a file dialog).
  void allow_file(const std::string& path);

  // The resolved form of path when the scope admits it, else nothing.
  std::optional<std::filesystem::path> admit(const std::string& path, LastLink last = LastLink::Follow) const;
  // The same, or throws the facility's refusal text.
  std::filesystem::path require(const std::string& path, LastLink last = LastLink::Follow) const;

  // Whether an already resolved path lies in a granted folder (or is a granted file).
  bool granted(const std::filesystem::path& resolved) const;

  // The one resolution every path command uses before any check. Throws a text on NUL, empty or
  // relative paths, on a ".." that follows a part that does not exist (what it would lead to is
  // not known until the part exists, so it is never admitted) and on symlink loops.
  static std::filesystem::path canonical_form(const std::string& path, LastLink last = LastLink::Follow);

  const std::filesystem::path& app_local_data() const { return app_local_data_; }

 private:
  std::filesystem::path app_local_data_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> allowed_;
};

bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace velmar::fw
