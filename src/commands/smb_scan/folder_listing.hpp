// The answer of a share scan as it is written: the JSON array of the folders that hold audio files,
// one record added as the walk finishes each folder, up to the size one answer may carry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/fs_scan/scan_records.hpp"

namespace velmar::smb {

// The most listing text one scan answers, far past the largest home collection (a file takes about
// 200 bytes: some 2.5 million files). A share that lists more is refused with what it held so far,
// rather than ending its worker or filling the program's memory.
inline constexpr std::size_t kMaxScanListing = std::size_t{512} << 20;

class FolderListing {
 public:
  // prefix: "smb://" + host + "/" + share, the start of every folder id.
  explicit FolderListing(std::string prefix, std::size_t limit = kMaxScanListing);

  // Adds the record of the folder with this key ("." for the share root) and its files. False,
  // with nothing added, when the listing would pass its limit.
  bool add(const std::string& key, std::vector<scan::ScannedFile> files);

  // Why a scan stops at the limit: what it had listed by then.
  std::string too_large_text() const;

  // The array's text, "[...]".
  std::string take() &&;

 private:
  std::string prefix_;
  std::size_t limit_;
  std::string text_ = "[";
  std::size_t folders_ = 0;
  std::size_t files_ = 0;
};

}  // namespace velmar::smb
