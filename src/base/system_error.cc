/*
 * Builds error texts for failed system calls from strerror's text, lowering only its first letter,
 * so they read like "open /tmp/x: permission denied".
 */
#include "base/system_error.h"

#include <cctype>
#include <cstring>

namespace orvex::base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error(std::move(text));
}

}  // namespace orvex::base
