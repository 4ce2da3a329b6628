// The SSDP search of the local network: the search datagram, and what the interface is told of
// each answer.
#pragma once
#include <string>
#include <string_view>

namespace velmar::ssdp_raw {

inline constexpr std::string_view kSearchDatagram =
    "M-SEARCH * HTTP/1.1\r\n"
    "Host: 239.255.255.250:1900\r\n"
    "Man: \"ssdp:discover\"\r\n"
    "ST: upnp:rootdevice\r\n"
    "MX: 2\r\n"
    "\r\n";

// The headers of one answer that the interface reads; a header the answer lacks is "".
struct SsdpAnswer {
  std::string location, search_target, server, usn;
};

// Lines split at CR LF only; the key is the text before a line's first colon, trimmed and lower
// case, the value the trimmed rest; the last of a repeated header wins. The status line is never
// looked at.
SsdpAnswer parse_ssdp_answer(std::string_view text);
// The compact JSON text {"location","search_target","server","usn"}, in that key order.
std::string ssdp_response_payload(const SsdpAnswer& answer);

}  // namespace velmar::ssdp_raw
