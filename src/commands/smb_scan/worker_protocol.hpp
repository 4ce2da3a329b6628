// The protocol between the program and an SMB worker process, in one place: the frames, the
// requests the program sends, the answers the worker gives, and the JSON forms of all of them.
// A frame is a JSON header and an optional byte payload, each preceded by its length (two
// little-endian 32-bit numbers first). Every answer's header says "ok"; a refusal adds "error".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace velmar::smb {

inline constexpr const char* kWorkerFlag = "--smb-worker";
// The worker's end of the socket pair, at this descriptor in the worker process.
inline constexpr int kWorkerSocketFd = 3;
// A scan's answer is the largest header: the whole listing (kMaxScanListing) and its log lines.
inline constexpr std::uint32_t kMaxHeader = 513u << 20;
inline constexpr std::uint32_t kMaxPayload = 16u << 20;

struct Frame {
  Json header;
  std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> encode_frame(const Json& header, const std::uint8_t* payload = nullptr, std::uint32_t n = 0);
// The start of a frame whose payload of n bytes is sent after it from elsewhere (gathered writes).
std::string frame_head(const Json& header, std::uint32_t n);

// A frame whose header is `header` with one more member, whose value is JSON text written elsewhere.
std::vector<std::uint8_t> encode_frame_with_member(const Json& header, std::string_view key, std::string_view json_text);

struct FrameLengths {
  std::uint32_t header = 0;
  std::uint32_t payload = 0;
  bool oversized() const { return header > kMaxHeader || payload > kMaxPayload; }
};
// The two lengths at the start of a frame (8 bytes).
FrameLengths decode_lengths(const std::uint8_t* bytes);

// ---- requests: each names its operation; to_json() is its wire form, from_json() reads one back.

// Logs on with the attempt order of the program: the given user alone, or Guest, anonymous and
// the empty user name in turn. Answered ok, or refused with the last attempt's error.
struct ConnectRequest {
  static constexpr std::string_view kOp = "connect";
  std::string host;
  std::string share;
  std::string username;  // empty: the guest and anonymous logons
  std::string password;
  std::optional<std::uint16_t> port;
  Json to_json() const;
  static ConnectRequest from_json(const Json& j);
};

// Walks the share logged on to. Answered with Scanned.
struct ScanRequest {
  static constexpr std::string_view kOp = "scan";
  Json to_json() const;
  static ScanRequest from_json(const Json& j);
};

// The part of a file that an open starts streaming at once: bytes [start, last] (or to the end of
// the file without a last byte), in reads of at most `length` bytes. The end is held to the file's
// size; a start at or past the size streams nothing.
struct StreamFrom {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> last;
  std::uint32_t length = 0;
};

// What tells one state of a file from another, as the server reports it: a file replaced under
// its name has another file id, one rewritten in place at another length its new size
// (write and change time stay as they were while a handle of the file is open).
struct FileState {
  std::uint64_t file_id = 0;
  std::uint64_t size = 0;
  std::int64_t write_ns = 0;
  std::int64_t change_ns = 0;
  bool operator==(const FileState&) const = default;
  Json to_json() const;
  static std::optional<FileState> from_json(const Json& j);
};

// Opens a file of the share for reading. Answered with Opened; with `then_stream` (and a start
// inside the file) the answer says "streaming" and the frames of a stream of that part follow it
// at once, as if a stream request had been sent, so the first bytes need no second exchange.
// A file the worker still holds open from an earlier request is handed out again only once the
// server has said by name that it is still that file; with `checked_elsewhere` the program asks
// that itself, on another session at the same time, and the answer carries the kept file's state
// to compare.
struct OpenRequest {
  static constexpr std::string_view kOp = "open";
  std::string path;  // share-relative, "/" between segments
  std::optional<StreamFrom> then_stream;
  bool checked_elsewhere = false;
  Json to_json() const;
  static OpenRequest from_json(const Json& j);
};

// The state of the file a path names now, looked up by name. Answered with Looked.
struct LookRequest {
  static constexpr std::string_view kOp = "look";
  std::string path;
  Json to_json() const;
  static LookRequest from_json(const Json& j);
};

// One read of an open file; the answer's payload holds the bytes (none at the end of the file).
struct ReadRequest {
  static constexpr std::string_view kOp = "read";
  int handle = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  Json to_json() const;
  static ReadRequest from_json(const Json& j);
};

// Bytes [offset, end) of an open file, one frame per read of at most `length` bytes, then one
// final frame: done, or the failed read's refusal.
struct StreamRequest {
  static constexpr std::string_view kOp = "stream";
  int handle = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  std::uint32_t length = 0;
  Json to_json() const;
  static StreamRequest from_json(const Json& j);
};

// Ends a running stream early. Never answered.
struct StopRequest {
  static constexpr std::string_view kOp = "stop";
  Json to_json() const;
  static StopRequest from_json(const Json& j);
};

// Closes an open file (the worker may keep it open a moment for the next request of it). Never
// answered: nothing can fail that the program would act on, and the next request need not wait.
struct CloseRequest {
  static constexpr std::string_view kOp = "close";
  int handle = 0;
  bool discard = false;  // not the file its name gives any more: closed, never kept
  Json to_json() const;
  static CloseRequest from_json(const Json& j);
};

// The operation a request header names ("" when it names none).
std::string request_op(const Json& header);

// ---- answers

Json ok_answer();
Json failure_answer(std::string error);
bool answer_ok(const Json& header);
std::string answer_error(const Json& header);

struct Opened {
  int handle = -1;
  std::uint64_t size = 0;
  // Bytes [offset, end) of the file whose stream frames follow this answer, when the open
  // started one.
  struct Part {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
  };
  std::optional<Part> streaming;
  // A kept file handed out unchecked (checked_elsewhere): its state when it was opened.
  std::optional<FileState> kept;
  Json to_json() const;
  static Opened from_json(const Json& header);
};

struct Looked {
  FileState state;
  Json to_json() const;
  static Looked from_json(const Json& header);
};

// The scanned folders, as the interface receives them. The worker writes them as JSON text
// (folders_text: the array, written record by record) rather than as a tree, which for a large
// share would be built only to be written out again.
struct Scanned {
  Json folders = Json::array();
  static constexpr std::string_view kFoldersKey = "folders";
  static Scanned from_json(Json header);
};

// A chunk of a stream carries ok_answer() and its bytes; the final frame is stream_done().
Json stream_done();
bool is_stream_done(const Json& header);

// Lines any answer may carry for the program's log: the logon's own steps ("log", written at
// debug level) and libsmbclient's lines ("samba", [level, text] pairs, written at their level).
void add_log_lines(Json& header, const std::vector<std::string>& lines);
void add_samba_lines(Json& header, std::vector<std::pair<int, std::string>> lines);
// Writes both kinds of lines of an answer into the program's log.
void write_answer_lines(const Json& header, std::string_view log_target);

}  // namespace velmar::smb
