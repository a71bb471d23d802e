// Paths and file writing for files that arrive from a server: lexical path
// joining, directory creation, and writing a named file strictly inside a
// directory without following links planted there.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex::base {

// Joins the non-empty parts with one "/" between them (a part that begins
// with "/" does not replace what comes before it) and cleans the result;
// all parts empty gives "". Cleaning is CleanPath's (base/path.h).
std::string JoinPath(std::initializer_list<std::string_view> parts);

// Creates `path` and any missing parents with `mode` (before the umask); an
// existing directory is accepted.
Result<void> MakeDirAll(const std::string& path, mode_t mode);

// Writes `content` to the file `name` inside `dir`, creating the
// directories named in `name` with 0755. The content goes to a temporary
// sibling first and is renamed into place, so an interrupted run never
// leaves a half-written file where a good one stood. A name that does not
// lead to a file strictly inside `dir` once cleaned ("..", "../x", "/../x",
// ".", a NUL byte) is refused and nothing is written. Below `dir` no
// symbolic link is followed.
Result<void> WriteFileInside(const std::string& dir, std::string_view name,
                             std::string_view content);

}  // namespace orvex::base
