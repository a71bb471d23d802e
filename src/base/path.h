// Lexical path helpers.
#pragma once

#include <string>
#include <string_view>

namespace orvex::base {

// `path` in its shortest equivalent form: repeated separators collapse,
// "." elements go and ".." elements remove the element before them; an
// empty result is ".".
std::string CleanPath(std::string_view path);

// Looks `path` up following symbolic links; true when it is a directory.
bool IsDirectory(const std::string& path);

}  // namespace orvex::base
