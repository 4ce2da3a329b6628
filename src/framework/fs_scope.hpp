// The file-access scope of the interface: the application's local-data folder (its contents,
// not the folder itself) plus the folders granted at run time. Every path is canonicalised
// (symlinks resolved, "." and ".." removed, file: URLs decoded) before it is compared.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmar::fw {

class FsScope {
 public:
  explicit FsScope(std::filesystem::path app_local_data);

  // Grants dir and everything below it. Fails with a text for a path that cannot be a folder.
  void allow_directory(const std::string& path);
  // Grants one file (a path the user picked in a file dialog).
  void allow_file(const std::string& path);

  // The canonical form of path when the scope admits it, else nothing.
  std::optional<std::filesystem::path> admit(const std::string& path) const;
  // The same, or throws the facility's refusal text.
  std::filesystem::path require(const std::string& path) const;

  // The canonical form used for comparison; throws on NUL, empty or relative paths.
  static std::filesystem::path canonical_form(const std::string& path);

  const std::filesystem::path& app_local_data() const { return app_local_data_; }

 private:
  std::filesystem::path app_local_data_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> allowed_;
};

bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace velmar::fw
