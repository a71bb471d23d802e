// How the instance turns stored files into a function body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "local_instance/store.h"

namespace orvex::instance {

// `name` as an absolute path with "." and ".." resolved lexically and
// repeated "/" collapsed; ".." never climbs above "/" (so ../_shared/x.ts
// gives /_shared/x.ts). Returns "/" for a name with no path element left.
std::string CleanAbsolute(std::string_view name);

// The function's eszip bundle: the version marker "2", then every file
// under its cleaned absolute name, in stored order.
base::Result<std::string> BuildFunctionBundle(const std::vector<StoredFile>& files);

// The coding to apply for an Accept-Encoding value: "br" when Brotli is
// acceptable, else "gzip" when gzip is, else "" (identity). Honours q=0
// and "*".
std::string ChooseCoding(std::string_view accept_encoding);

}  // namespace orvex::instance
