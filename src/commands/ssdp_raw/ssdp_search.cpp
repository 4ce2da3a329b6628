/*
 * Picks the headers the interface needs out of an SSDP answer and writes them as JSON text. The
 * scan parses each datagram first and asks for the payload only if a location was found.
 */
#include "commands/ssdp_raw/ssdp_search.hpp"

#include "framework/json.hpp"

namespace velmar::ssdp_raw {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, independent of the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

SsdpAnswer parse_ssdp_answer(std::string_view text) {
  SsdpAnswer out;
  std::size_t start = 0;
  // With <=, text ending in CR LF gets one last pass over an empty line, where the search finds
  // nothing and the loop breaks.
  while (start <= text.size()) {
    auto end = text.find("\r\n", start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Splitting at the first colon keeps later ones in the value: "ST: upnp:rootdevice" gives st
    // and upnp:rootdevice.
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string key = lower(trim(line.substr(0, colon)));
      const std::string value(trim(line.substr(colon + 1)));
      if (key == "location") out.location = value;
      else if (key == "st") out.search_target = value;
      else if (key == "server") out.server = value;
      else if (key == "usn") out.usn = value;
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

std::string ssdp_response_payload(const SsdpAnswer& answer) {
  Json j = Json::object();
  j["location"] = answer.location;
  j["search_target"] = answer.search_target;
  j["server"] = answer.server;
  j["usn"] = answer.usn;
  // This dump throws on invalid UTF-8, so the text has to be checked before parsing, as the scan
  // does.
  return j.dump();
}

}  // namespace velmar::ssdp_raw
