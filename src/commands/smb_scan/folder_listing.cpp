/*
 * Builds the scan's JSON array in one growing string, taking back the record that would pass the
 * limit, and keeps the folder and file counts for the refusal text.
 */
#include "commands/smb_scan/folder_listing.hpp"

namespace velmar::smb {

FolderListing::FolderListing(std::string prefix, std::size_t limit) : prefix_(std::move(prefix)), limit_(limit) {}

bool FolderListing::add(const std::string& key, std::vector<scan::ScannedFile> files) {
  auto slash = key.rfind('/');
  const scan::ScannedFolder folder{key == "." ? prefix_ : prefix_ + "/" + key,
                                   slash == std::string::npos ? key : key.substr(slash + 1), key, std::move(files)};
  const std::size_t before = text_.size();
  if (folders_ > 0) text_.push_back(',');
  scan::append_json(text_, folder);
  // The closing "]" must fit too.
  if (text_.size() + 1 > limit_) {
    // Cuts off the separating comma along with the record, so the text stays a valid array start.
    text_.resize(before);
    return false;
  }
  ++folders_;
  files_ += folder.items.size();
  return true;
}

std::string FolderListing::too_large_text() const {
  const std::string size = limit_ % (1u << 20) == 0 ? std::to_string(limit_ >> 20) + " MiB" : std::to_string(limit_) + " bytes";
  return "The share holds more audio files than one scan can list: its list passed " + size + " after " +
         std::to_string(files_) + " files in " + std::to_string(folders_) + " folders";
}

std::string FolderListing::take() && {
  text_.push_back(']');
  return std::move(text_);
}

}  // namespace velmar::smb
