/*
 * Fills buffers from getrandom, retrying interrupted calls and partial fills, and makes 32-bit
 * numbers from it with a clock fallback.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace orvex::base {

Result<void> RandomBytes(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::getrandom(bytes + filled, size - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) return Fail(std::string("cannot read random bytes: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

std::uint32_t RandomNumber() {
  std::uint32_t value = 0;
  if (RandomBytes(&value, sizeof value)) return value;
  return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace orvex::base
