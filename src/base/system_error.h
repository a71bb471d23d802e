// Texts for failed system calls, worded the way operators know them from
// other tools: "open /tmp/x: permission denied".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex::base {

// strerror's text with its first letter in lower case.
std::string ErrnoText(int err);

// "<op> <path>: <errno text>".
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace orvex::base
