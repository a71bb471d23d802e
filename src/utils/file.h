// Reading a function's source directory into upload form.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/records.h"

namespace orvex::utils {

// Every .ts, .js and .json file below `dir` (extensions compared exactly),
// named by its path relative to `dir` with "/" between elements, in walk
// order: depth first, entries in ascending byte order of their names.
// Symbolic links below `dir` are not followed into directories; `dir`
// itself may be one. A file that cannot be read is left out with a
// date-time prefixed warning line on `log`. Large regular files are only
// looked at here; their bytes are read when they are sent (see Bytes). Fails when `dir` cannot be
// looked up, is not a directory, cannot be walked, or holds no such file.
base::Result<std::vector<model::FileItem>> LoadFiles(const std::string& dir, std::ostream& log);

}  // namespace orvex::utils
