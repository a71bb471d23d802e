// Values from the kernel's cryptographically secure random source.
#pragma once

#include <string>

namespace orvex::instance {

// `bytes` random bytes as lower-case hexadecimal digits.
std::string RandomHex(size_t bytes);

// A random (version 4) UUID in its usual text form.
std::string NewUuid();

}  // namespace orvex::instance
