// SHA-256 (FIPS 180-4), for the digests that the instance reports and for
// comparing keys without leaking where they differ.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::instance {

std::array<uint8_t, 32> Sha256(std::string_view data);

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// True when `a` equals `b`; the time taken does not depend on where (or
// whether) they differ, nor on the length of `b`.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace orvex::instance
