// The local folder scan through the harness, against trees generated here and compared with find.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "../harness_client/harness_client.hpp"
#include "commands/fs_scan/local_walk.hpp"
#include "commands/fs_scan/scan_records.hpp"

namespace {

using namespace velmar::testing;
namespace fs = std::filesystem;

// One scan's outcome: `answer` is the reply line with its "ok" or "err", `folders` the channel
// messages in the order they arrived.
struct ScanResult {
  Json answer;
  std::vector<Json> folders;
};

ScanResult scan(Harness& h, const std::string& root) {
  ScanResult r;
  r.answer = h.call("scan_filesystem", Json{{"rootPath", root}, {"onEvent", "__CHANNEL__:7"}});
  // The harness's reader files lines in the order they were written, so folder records sent before
  // the answer are already queued when call() returns. Taking them also empties the queue, which
  // lets one Harness serve several scans without records carrying over.
  r.folders = h.take_channel();
  return r;
}

// Folds the records into folder path -> file paths, the same shape the find listing is given. Sets
// drop the order, so only membership is compared. The checks inside report a failure without
// stopping; a record with no items fails one and adds no key.
std::map<std::string, std::set<std::string>> by_folder(const std::vector<Json>& folders) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& f : folders) {
    EXPECT_EQ(f["id"], f["path"]);
    EXPECT_FALSE(f["items"].empty());
    for (const auto& item : f["items"]) {
      EXPECT_EQ(item["id"], item["path"]);
      out[f["path"].get<std::string>()].insert(item["path"].get<std::string>());
    }
  }
  return out;
}

TEST(LocalScan, FolderSetEqualsFind) {
  TempDir tmp;
  const fs::path root = tmp.path() / "music";
  // The literal is split because 'D' is a hex digit: in "\xffDir" the escape would read on as
  // \xffD.
  const std::string bad_dir = std::string("Bad\xff") + "Dir";
  const std::string bad_file = std::string("tr\xe9") + "s.mp3";
  for (const auto& f : {"a.mp3", "notes.txt", "Artist/Album 1/01.FLAC", "Artist/Album 1/02.flac",
                        "Artist/Album 1/cover.jpg", "Artist/Album 2/CD1/1.ogg", "Artist/Album 2/CD2/1.opus",
                        "Only Sub/Inner/x.wav", ".hidden/h.m4a", "Mixed/a.aac", "Mixed/b.wma", "Mixed/c.ape",
                        "Mixed/d.wv", "Empty/readme.md"})
    write_file(root / f, "x");
  write_file(root / bad_dir / bad_file, "x");
  // Folders without any file: find lists nothing for them, so a record for either would break the
  // comparison.
  fs::create_directories(root / "Nothing" / "Deeper");
  // A link to a file counts as a file of the folder it lies in, under the link's own path; `-type
  // l` makes find agree.
  fs::create_symlink(root / "a.mp3", root / "Mixed" / "link.mp3");

  Harness h;
  auto r = scan(h, root.string());
  ASSERT_TRUE(r.answer.contains("ok")) << r.answer.dump();

  // What find calls the folders with audio files and their files, as UTF-8 text.
  auto [rc, listing] = shell("find " + shell_quote(root.string()) +
                             " \\( -type f -o -type l \\) \\( -iname '*.mp3' -o -iname '*.flac' -o -iname '*.ogg' -o "
                             "-iname '*.opus' -o -iname '*.wav' -o -iname '*.m4a' -o -iname '*.aac' -o -iname '*.wma' "
                             "-o -iname '*.ape' -o -iname '*.wv' \\) -print0");
  ASSERT_EQ(rc, 0);
  std::map<std::string, std::set<std::string>> expected;
  std::size_t start = 0;
  // -print0 ends every name with a NUL, the last one included, so the search succeeds on each
  // round and a name may hold any other byte.
  while (start < listing.size()) {
    auto end = listing.find('\0', start);
    std::string file = listing.substr(start, end - start);
    start = end + 1;
    std::string dir = fs::path(file).parent_path().string();
    // The parent is cut from the raw bytes first; then both texts are converted the way the scan's
    // JSON carries them, so the byte 0xff is compared as U+FFFD.
    expected[velmar::scan::utf8_lossy(dir)].insert(velmar::scan::utf8_lossy(file));
  }
  EXPECT_EQ(by_folder(r.folders), expected);
  EXPECT_EQ(r.answer["ok"]["total_folders"], r.folders.size());
  std::size_t files = 0;
  for (const auto& f : r.folders) files += f["items"].size();
  EXPECT_EQ(r.answer["ok"]["total_files"], files);
  // Comparing the dumped text also pins the key order and rules out extra keys.
  EXPECT_EQ(r.answer["ok"].dump(), "{\"total_folders\":" + std::to_string(r.folders.size()) +
                                       ",\"total_files\":" + std::to_string(files) + "}");

  // Pre-order: the root's record first, and every folder before the folders below it.
  ASSERT_FALSE(r.folders.empty());
  // The root has a record because a.mp3 lies directly in it; "Only Sub", which holds just a
  // subfolder, gets none.
  EXPECT_EQ(r.folders.front()["path"], root.string());
  EXPECT_EQ(r.folders.front()["title"], "music");
  // The non-UTF-8 names arrive with U+FFFD.
  bool saw_bad = false;
  // The flag keeps this from passing unnoticed when no record has the replaced name.
  for (const auto& f : r.folders)
    if (f["title"] == "Bad\xEF\xBF\xBD" "Dir") {
      saw_bad = true;
      EXPECT_EQ(f["items"][0]["title"], "tr\xEF\xBF\xBDs.mp3");
    }
  EXPECT_TRUE(saw_bad);
}

TEST(LocalScan, WhichNamesAreAudioFiles) {
  TempDir tmp;
  const fs::path root = tmp.path();
  // Only the text after the last dot decides, in any case: "a.b.mp3" counts, "song.mp3.part" does
  // not. A bare ".mp3" or "mp3" has no name before an extension and is left out.
  for (const auto& f : {"Song.MP3", "Song.Flac", ".mp3", "mp3", "song.mp3.part", "a.b.mp3", "ends.", "x.txt"})
    write_file(root / f, "");
  // A link whose target does not exist is still listed.
  fs::create_symlink(root / "missing-target", root / "broken.mp3");
  // A folder with an audio-like name must be walked as a folder, not reported as a file.
  fs::create_directories(root / "dir.mp3");
  write_file(root / "dir.mp3" / "in.ogg", "");
  write_file(root / "Album.2020" / "t.wav", "");
  write_file(root / "q\"uote\\back" / "t.mp3", "");

  Harness h;
  auto r = scan(h, root.string());
  ASSERT_TRUE(r.answer.contains("ok")) << r.answer.dump();
  std::map<std::string, std::set<std::string>> titles;
  for (const auto& f : r.folders)
    for (const auto& item : f["items"]) titles[f["title"].get<std::string>()].insert(item["title"].get<std::string>());
  const std::string root_title = root.filename().string();
  // operator[] gives an empty set for a folder that never arrived, so a missing record shows up as
  // a plain mismatch.
  EXPECT_EQ(titles[root_title], (std::set<std::string>{"Song.MP3", "Song.Flac", "a.b.mp3", "broken.mp3"}));
  EXPECT_EQ(titles["dir.mp3"], std::set<std::string>{"in.ogg"});
  EXPECT_EQ(titles["Album.2020"], std::set<std::string>{"t.wav"});
  EXPECT_EQ(titles["q\"uote\\back"], std::set<std::string>{"t.mp3"});
  EXPECT_EQ(r.folders.size(), 4u);
}

TEST(LocalScan, PathsKeepTheRootAsGiven) {
  TempDir tmp;
  write_file(tmp.path() / "top.mp3", "");
  write_file(tmp.path() / "Sub" / "s.mp3", "");
  Harness h;
  auto r = scan(h, tmp.str() + "/");
  // Stops the test here on a wrong count, since the lines below index both records.
  ASSERT_EQ(r.folders.size(), 2u) << r.answer.dump();
  EXPECT_EQ(r.folders[0]["path"], tmp.str() + "/");
  EXPECT_EQ(r.folders[0]["title"], tmp.path().filename().string());
  // The root's own slash serves as the separator: the file is "<root>/top.mp3", not
  // "<root>//top.mp3".
  EXPECT_EQ(r.folders[0]["items"][0]["path"], tmp.str() + "/top.mp3");
  EXPECT_EQ(r.folders[1]["path"], tmp.str() + "/Sub");
}

TEST(LocalScan, FinalNames) {
  using velmar::fs_scan::final_name;
  // Trailing slashes and a trailing "." are skipped, while "/", "." and ".." leave no name at all.
  const std::pair<const char*, const char*> cases[] = {
      {"/music/", "music"}, {"/music/.", "music"}, {"/music", "music"}, {"/", ""},       {".", ""},
      {"/a/..", ""},        {"rel/dir", "dir"},    {"dir", "dir"},      {"/a/b//", "b"}, {"Album.2020", "Album.2020"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(final_name(path), name) << path;
}

TEST(LocalScan, FailuresAnswerTheSystemText) {
  TempDir tmp;
  write_file(tmp.path() / "file.mp3", "");
  Harness h;
  const std::pair<std::string, std::string> cases[] = {
      {tmp.str() + "/missing", "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
      {tmp.str() + "/file.mp3", "Not a directory (os error 20)"},
  };
  for (const auto& [root, text] : cases) {
    auto r = scan(h, root);
    // Falls back to null when there is no "err", so an unexpected success fails the comparison
    // with the root shown.
    EXPECT_EQ(r.answer.value("err", Json()), text) << root;
    EXPECT_TRUE(r.folders.empty());
  }
  // Called directly because scan() always sends rootPath; a missing key gets a different error
  // from an empty one.
  auto missing = h.call("scan_filesystem", Json{{"onEvent", "__CHANNEL__:1"}});
  EXPECT_EQ(missing["err"], "invalid args `rootPath` for command `scan_filesystem`: command scan_filesystem missing "
                            "required key rootPath");
}

TEST(LocalScan, UnreadableFolderFailsTheWholeScan) {
  TempDir tmp;
  // mkdtemp creates the folder with mode 0700, which would keep the other user out of the root
  // itself.
  chmod(tmp.path().c_str(), 0755);
  write_file(tmp.path() / "open" / "a.mp3", "");
  write_file(tmp.path() / "locked" / "b.mp3", "");
  shell("chmod -R a+rX " + shell_quote(tmp.str()));
  // Has to come after the recursive chmod, which would open the folder again.
  chmod((tmp.path() / "locked").c_str(), 0);
  // As an ordinary user: root reads every folder.
  Harness h({}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  auto r = scan(h, tmp.str());
  EXPECT_EQ(r.answer.value("err", Json()), "Permission denied (os error 13)") << r.answer.dump();
  // Records sent before the failure may have arrived, so the list need not be empty; only the
  // locked folder must be absent.
  for (const auto& f : r.folders) EXPECT_NE(f["title"], "locked");
}

TEST(LocalScan, LinkBackToAnAncestorEnds) {
  TempDir tmp;
  write_file(tmp.path() / "A" / "a.mp3", "");
  // "up" leads from A back to the root, so following it would yield A/up/A and so on without end.
  // "elsewhere" leads to A, which is not one of its own ancestors.
  fs::create_symlink(tmp.path(), tmp.path() / "A" / "up");
  fs::create_symlink(tmp.path() / "A", tmp.path() / "elsewhere");
  Harness h;
  auto r = scan(h, tmp.str());
  ASSERT_TRUE(r.answer.contains("ok")) << r.answer.dump();
  std::set<std::string> paths;
  for (const auto& f : r.folders) paths.insert(f["path"].get<std::string>());
  // The linked folder is walked again under the link's path, but the loop back is not followed.
  EXPECT_EQ(paths, (std::set<std::string>{tmp.str() + "/A", tmp.str() + "/elsewhere"}));
}

}  // namespace
