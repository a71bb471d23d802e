// Writes Deno eszip bundles (format 2.3, no checksums) from in-memory
// modules: what the local instance serves as a function body and what tests
// feed to the extraction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvex::tools {

// The module whose source names the bundle layout version.
inline constexpr std::string_view kVersionMarkerSpecifier = "---ZARBEL-ESZIP-VERSION-ESZIP---";

enum class ModuleKind : unsigned char { kJavaScript = 0, kJson = 1 };

struct EszipModule {
  std::string specifier;
  std::string source;
  ModuleKind kind = ModuleKind::kJavaScript;
};

// The bundle bytes for `modules`, in their order. Specifiers and sources are
// stored as given; nothing is deduplicated or checked. Fails only when a
// section outgrows the format's 32-bit lengths.
base::Result<std::string> BuildEszip(const std::vector<EszipModule>& modules);

// The same, preceded by the version marker module whose source is `version`.
base::Result<std::string> BuildEszipWithVersion(std::string_view version,
                                                std::vector<EszipModule> modules);

}  // namespace orvex::tools
