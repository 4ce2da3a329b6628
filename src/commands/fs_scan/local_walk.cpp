/*
 * Walks a directory tree depth first and hands each folder that directly holds audio files to the
 * sink before going into its subfolders. A folder is listed completely and its listing closed
 * first, so the recursion holds no directory open. The counters and the stack of ancestor
 * directories are shared by all levels; each level adds itself to the stack and its caller takes
 * it off again. The first failure, whether from the system or from the sink, leaves as an AppError
 * and ends the whole walk.
 */
#include "commands/fs_scan/local_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "framework/os_error.hpp"
#include "lib/app_error.hpp"

namespace velmar::fs_scan {

namespace {

// Device and inode together name a directory whatever path led to it, so a link and its target
// compare equal.
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

// Closes the listing on the error throws as well as at the end of the block.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) closedir(dir);
  }
};

std::string join(const std::string& parent, const char* name) {
  if (!parent.empty() && parent.back() == '/') return parent + name;
  if (parent.empty()) return name;
  return parent + "/" + name;
}

// ancestors: the directories on the way down to this one, so a link back to one of them is not
// walked again and again under ever longer paths.
void walk(const std::string& path, const FolderSink& sink, WalkCounters& counters, std::vector<DirId>& ancestors) {
  std::vector<scan::ScannedFile> files;
  std::vector<std::string> subdirs;
  {
    DirCloser listing{opendir(path.c_str())};
    if (!listing.dir) throw AppError(fw::os_error_text(errno));
    struct stat self {};
    // Exactly one entry is pushed even when fstat fails, because the caller pops one after each
    // walk.
    if (fstat(dirfd(listing.dir), &self) == 0) ancestors.push_back(DirId{self.st_dev, self.st_ino});
    else ancestors.push_back(DirId{0, 0});
    for (;;) {
      // readdir answers null both at the end and on an error; only errno, cleared beforehand,
      // tells them apart.
      errno = 0;
      dirent* entry = readdir(listing.dir);
      if (!entry) {
        if (errno != 0) throw AppError(fw::os_error_text(errno));
        break;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      std::string child = join(path, name);
      struct stat st {};
      // stat follows links, so a link to a directory is walked like a directory, which is why the
      // cycle check below is needed.
      if (stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        subdirs.push_back(std::move(child));
        continue;
      }
      auto ext = local_extension(name);
      if (!ext || !scan::is_audio_extension(*ext)) continue;
      // Only the record gets repaired text; the paths used for opening keep their raw bytes, or a
      // name that is not valid UTF-8 could not be found again.
      std::string text = scan::utf8_lossy(child);
      files.push_back(scan::ScannedFile{text, scan::utf8_lossy(name), text});
    }
  }  // the listing is closed before any subfolder is opened

  if (!files.empty()) {
    counters.folders += 1;
    counters.files += static_cast<std::uint32_t>(files.size());
    std::string text = scan::utf8_lossy(path);
    scan::ScannedFolder folder{text, scan::utf8_lossy(final_name(path)), text, std::move(files)};
    try {
      sink(std::move(folder));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }

  for (const auto& sub : subdirs) {
    struct stat st {};
    if (stat(sub.c_str(), &st) == 0) {
      DirId id{st.st_dev, st.st_ino};
      bool cycle = false;
      // Only the way down is compared, so a directory reached through two separate links is
      // reported under both paths.
      for (const auto& a : ancestors) cycle = cycle || a == id;
      if (cycle) continue;
    }
    walk(sub, sink, counters, ancestors);
    ancestors.pop_back();
  }
}

}  // namespace

// Strips trailing slashes and "/." in turn until neither is left: "/music/a/./" becomes
// "/music/a/.", then "/music/a", and gives "a".
std::string final_name(const std::string& path) {
  std::string s = path;
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s == "/" || s.empty() || s == ".") return "";
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) {
      s.resize(s.size() - 2);
      if (s.empty()) return "";  // "/." is the root
      continue;
    }
    break;
  }
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last == ".." || last.empty()) return "";
  return last;
}

std::optional<std::string> local_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

WalkCounters walk_local_tree(const std::string& root, const FolderSink& sink) {
  // c_str() would end at the NUL and a different, shorter path would be opened.
  if (root.find('\0') != std::string::npos) throw AppError("file name contained an unexpected NUL byte");
  WalkCounters counters;
  std::vector<DirId> ancestors;
  walk(root, sink, counters, ancestors);
  return counters;
}

}  // namespace velmar::fs_scan
