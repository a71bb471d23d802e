// Random bytes straight from the kernel's secure source. std::random_device
// probes the processor first, which on a virtual machine costs more than
// the temporary file name it is wanted for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace orvex::base {

// Fills `size` bytes at `out`; fails with "cannot read random bytes: ...".
Result<void> RandomBytes(void* out, std::size_t size);

// A number for a temporary file's name. Should the kernel refuse, the clock
// stands in: the names still differ, and O_EXCL keeps them safe.
std::uint32_t RandomNumber();

}  // namespace orvex::base
