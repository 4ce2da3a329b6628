// The export server's per-start identity, from the system's random source: the four-digit
// verification code and the version-4 UUID of its SSDP answers.
#pragma once
#include <string>

namespace velmar::transfer {

// Four decimal digits, leading zeros kept, every value equally likely.
std::string new_pairing_code();
// 36 lower-case characters, 8-4-4-4-12, version 4 and the RFC 4122 variant.
std::string new_uuid_v4();

}  // namespace velmar::transfer
