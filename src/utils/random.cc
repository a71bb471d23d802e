#include "utils/random.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace orvex::utils {

std::uint32_t RandomNumber() {
  std::uint32_t value = 0;
  for (;;) {
    ssize_t n = ::getrandom(&value, sizeof value, 0);
    if (n == sizeof value) return value;
    if (n < 0 && errno == EINTR) continue;
    // Without the call the names still differ; O_EXCL keeps them safe.
    return static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

}  // namespace orvex::utils
