/*
 * Converts requests and answers to JSON headers and packs those into length-prefixed frames, and
 * reads both back. A request's to_json() starts from its operation name, an accepted answer's from
 * ok_answer(), and members at their unset value are mostly left out. The from_json() side fills in
 * a default for a missing member, so the two sides have to agree on key names and on what absence
 * means. Nothing here touches the socket or keeps state between calls.
 */
#include "commands/smb_scan/worker_protocol.hpp"

#include <algorithm>

#include "framework/log.hpp"

namespace velmar::smb {

namespace {

Json with_op(std::string_view op) { return Json{{"op", std::string(op)}}; }

}  // namespace

namespace {

// Lays out header length, payload length, header text, payload. The header {"ok":true} without a
// payload gives 19 bytes: 0B 00 00 00, four zero bytes, then the 11 characters. Shifting the
// values out byte by byte keeps the order little-endian on any host.
std::vector<std::uint8_t> frame_of(const std::string& h, const std::uint8_t* payload, std::uint32_t n) {
  std::vector<std::uint8_t> out(8 + h.size() + n);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<std::uint32_t>(h.size()));
  put(4, n);
  std::copy(h.begin(), h.end(), out.begin() + 8);
  if (n) std::copy(payload, payload + n, out.begin() + 8 + static_cast<std::ptrdiff_t>(h.size()));
  return out;
}

// Compact text, with bytes that are not valid UTF-8 replaced by U+FFFD. The default handler would
// throw on them instead, and one odd file name or error text would cost the whole frame.
std::string header_text(const Json& header) { return header.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::vector<std::uint8_t> encode_frame(const Json& header, const std::uint8_t* payload, std::uint32_t n) {
  return frame_of(header_text(header), payload, n);
}

// Must produce the same prefix as frame_of. Exactly n payload bytes have to follow on the socket,
// or the reader takes the start of the next frame for payload.
std::string frame_head(const Json& header, std::uint32_t n) {
  const std::string h = header_text(header);
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(static_cast<std::uint32_t>(h.size()) >> (8 * i));
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(n >> (8 * i));
  return out + h;
}

// Splices text into the dumped header instead of parsing it: {"ok":true} with key folders and text
// [] becomes {"ok":true,"folders":[]}. Key and text go in unescaped, so the key must need no
// escaping and the text must be one complete JSON value.
std::vector<std::uint8_t> encode_frame_with_member(const Json& header, std::string_view key, std::string_view json_text) {
  std::string h = header_text(header);  // an object: "{...}"
  h.pop_back();
  // An empty object is down to "{" here and takes no comma.
  if (h.size() > 1) h.push_back(',');
  h.push_back('"');
  h.append(key);
  h += "\":";
  h.append(json_text);
  h.push_back('}');
  return frame_of(h, nullptr, 0);
}

// Reads exactly 8 bytes, which the caller must already have. The limits are not applied here; that
// is what oversized() is for. Each byte is widened to 32 unsigned bits first, since shifting a
// promoted int by 24 could reach its sign bit.
FrameLengths decode_lengths(const std::uint8_t* b) {
  FrameLengths out;
  for (int i = 0; i < 4; ++i) out.header |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  for (int i = 0; i < 4; ++i) out.payload |= static_cast<std::uint32_t>(b[4 + i]) << (8 * i);
  return out;
}

Json ConnectRequest::to_json() const {
  Json j = with_op(kOp);
  j["host"] = host;
  j["share"] = share;
  j["username"] = username;
  j["password"] = password;
  if (port) j["port"] = *port;
  return j;
}

ConnectRequest ConnectRequest::from_json(const Json& j) {
  ConnectRequest r;
  r.host = j.value("host", "");
  r.share = j.value("share", "");
  r.username = j.value("username", "");
  r.password = j.value("password", "");
  // A port of another JSON type, such as a string or a negative number, counts as none given.
  if (j.contains("port") && j["port"].is_number_unsigned()) r.port = j["port"].get<std::uint16_t>();
  return r;
}

Json ScanRequest::to_json() const { return with_op(kOp); }
ScanRequest ScanRequest::from_json(const Json&) { return {}; }

Json FileState::to_json() const {
  return Json{{"fileId", file_id}, {"size", size}, {"write", write_ns}, {"change", change_ns}};
}
// Anything but an object, null included, means no state; an object lacking a member reads it as 0.
// The type of each default decides the type read, which keeps the times signed.
std::optional<FileState> FileState::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  return FileState{j.value("fileId", 0ull), j.value("size", 0ull), j.value("write", std::int64_t{0}),
                   j.value("change", std::int64_t{0})};
}

Json OpenRequest::to_json() const {
  Json j = with_op(kOp);
  j["path"] = path;
  if (checked_elsewhere) j["checkedElsewhere"] = true;
  if (then_stream) {
    Json& s = j["stream"] = Json{{"start", then_stream->start}, {"length", then_stream->length}};
    // Left out when unset, because 0 is a real last byte: the first one of the file.
    if (then_stream->last) s["last"] = *then_stream->last;
  }
  return j;
}
OpenRequest OpenRequest::from_json(const Json& j) {
  OpenRequest r{j.value("path", ""), std::nullopt, j.value("checkedElsewhere", false)};
  if (auto it = j.find("stream"); it != j.end() && it->is_object()) {
    StreamFrom s;
    s.start = it->value("start", 0ull);
    if (auto last = it->find("last"); last != it->end() && last->is_number_unsigned())
      s.last = last->get<std::uint64_t>();
    // Clamped while still 64 bits wide, then narrowed: 4294967297 becomes 16 MiB, where narrowing
    // first would give 1. A missing length becomes 1, so a read size is never 0.
    s.length = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(it->value("length", 0ull), 1, kMaxPayload));
    r.then_stream = s;
  }
  return r;
}

Json LookRequest::to_json() const {
  Json j = with_op(kOp);
  j["path"] = path;
  return j;
}
LookRequest LookRequest::from_json(const Json& j) { return {j.value("path", "")}; }

Json ReadRequest::to_json() const {
  Json j = with_op(kOp);
  j["handle"] = handle;
  j["offset"] = offset;
  j["length"] = length;
  return j;
}
ReadRequest ReadRequest::from_json(const Json& j) {
  return {j.value("handle", 0), j.value("offset", 0ull), j.value("length", 0ull)};
}

Json StreamRequest::to_json() const {
  Json j = with_op(kOp);
  j["handle"] = handle;
  j["offset"] = offset;
  j["end"] = end;
  j["length"] = length;
  return j;
}
StreamRequest StreamRequest::from_json(const Json& j) {
  // A read size outside 1 byte to one payload is held to that range.
  const auto length = std::clamp<std::uint64_t>(j.value("length", 0ull), 1, kMaxPayload);
  return {j.value("handle", 0), j.value("offset", 0ull), j.value("end", 0ull), static_cast<std::uint32_t>(length)};
}

Json StopRequest::to_json() const { return with_op(kOp); }
StopRequest StopRequest::from_json(const Json&) { return {}; }

Json CloseRequest::to_json() const {
  Json j = with_op(kOp);
  j["handle"] = handle;
  if (discard) j["discard"] = true;
  return j;
}
CloseRequest CloseRequest::from_json(const Json& j) { return {j.value("handle", 0), j.value("discard", false)}; }

std::string request_op(const Json& header) { return header.value("op", ""); }

Json ok_answer() { return Json{{"ok", true}}; }
Json failure_answer(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }
// A header without "ok" counts as a refusal.
bool answer_ok(const Json& header) { return header.value("ok", false); }
std::string answer_error(const Json& header) { return header.value("error", ""); }

Json Opened::to_json() const {
  Json j = ok_answer();
  j["handle"] = handle;
  j["size"] = size;
  if (streaming) j["streaming"] = Json{{"offset", streaming->offset}, {"end", streaming->end}};
  if (kept) j["kept"] = kept->to_json();
  return j;
}
// A header without a handle gives -1, not 0, which could be mistaken for a real handle.
Opened Opened::from_json(const Json& header) {
  Opened o{header.value("handle", -1), header.value("size", std::uint64_t{0}), std::nullopt, std::nullopt};
  if (auto it = header.find("streaming"); it != header.end() && it->is_object())
    o.streaming = Part{it->value("offset", 0ull), it->value("end", 0ull)};
  if (auto it = header.find("kept"); it != header.end()) o.kept = FileState::from_json(*it);
  return o;
}

Json Looked::to_json() const {
  Json j = ok_answer();
  j["state"] = state.to_json();
  return j;
}
Looked Looked::from_json(const Json& header) {
  auto it = header.find("state");
  // A missing or malformed state becomes the all-zero FileState, not an error.
  return Looked{it == header.end() ? FileState{} : FileState::from_json(*it).value_or(FileState{})};
}


// Takes the header by value so the listing can be moved out of it, not copied. Without the member,
// folders is null, which stays distinct from the empty array of a share with no matches.
Scanned Scanned::from_json(Json header) {
  Scanned s;
  if (auto it = header.find("folders"); it != header.end()) s.folders = std::move(*it);
  else s.folders = nullptr;
  return s;
}

// Only the final frame of a completed stream has "done". A failed read ends the stream with a
// failure_answer(), for which is_stream_done() is false, so a reader has to check answer_ok() as
// well.
Json stream_done() { return Json{{"ok", true}, {"done", true}}; }
bool is_stream_done(const Json& header) { return header.value("done", false); }

void add_log_lines(Json& header, const std::vector<std::string>& lines) { header["log"] = lines; }

// Replaces any "samba" member already there. The lines are taken by value so that their texts can
// be moved into the header.
void add_samba_lines(Json& header, std::vector<std::pair<int, std::string>> lines) {
  Json& out = header["samba"] = Json::array();
  for (auto& [level, text] : lines) out.push_back(Json::array({level, std::move(text)}));
}

// Lines of an unexpected shape are skipped one by one, so they neither throw nor hold back the
// rest. Samba lines are written before the logon's steps.
void write_answer_lines(const Json& header, std::string_view log_target) {
  if (auto it = header.find("samba"); it != header.end() && it->is_array())
    for (const auto& line : *it)
      if (line.is_array() && line.size() == 2 && line[0].is_number_integer() && line[1].is_string())
        log::write_samba_line(line[0].get<int>(), line[1].get<std::string>());
  if (auto it = header.find("log"); it != header.end() && it->is_array())
    for (const auto& line : *it)
      if (line.is_string()) log::debug(log_target, "{}", line.get<std::string>());
}

}  // namespace velmar::smb
