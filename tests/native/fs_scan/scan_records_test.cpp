// The scan records written straight as JSON text: the same bytes as dumping their JSON tree, for
// names that need escaping.
#include <gtest/gtest.h>

#include "commands/fs_scan/scan_records.hpp"

namespace {

using velmar::scan::ScannedFile;
using velmar::scan::ScannedFolder;

TEST(ScanRecords, JsonTextEqualsTheDumpedTree) {
  const std::string names[] = {
      "01 Track.flac",
      "say \"hi\".mp3",
      "back\\slash.ogg",
      std::string("nul\0byte.wav", 12),
      "tab\tnew\nline\rfeed\fbell\b\x01\x1f\x7f.mp3",
      "Björk – Jóga ♫.flac",
      "\xEF\xBF\xBD replaced.opus",
      "",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    ScannedFolder folder{"smb://host/share/A \"B\"", "A \"B\"", name, {ScannedFile{name, name, "dir/" + name}}};
    std::string text;
    velmar::scan::append_json(text, folder);
    EXPECT_EQ(text, velmar::scan::to_json(folder).dump());
    EXPECT_EQ(velmar::Json::parse(text), velmar::scan::to_json(folder));
  }
  ScannedFolder empty{"id", "t", "p", {}};
  std::string text;
  velmar::scan::append_json(text, empty);
  EXPECT_EQ(text, R"({"id":"id","title":"t","path":"p","items":[]})");
}

}  // namespace
