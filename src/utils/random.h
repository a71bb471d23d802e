// Random numbers for names of temporary files, straight from the kernel:
// std::random_device probes the processor first, which costs more than the
// file it names on a virtual machine.
#pragma once

#include <cstdint>

namespace orvex::utils {

std::uint32_t RandomNumber();

}  // namespace orvex::utils
