// Decoding what the extraction script prints: a JSON array of files.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "client/download.h"
#include "utils/error.h"

namespace orvex::client {

// The files in `text`, by the record decoding rules of model/json.h.
utils::Result<std::vector<DownloadedFile>> DecodeScriptOutput(std::string_view text);

// The files in `text` when it has exactly the form the script writes:
// compact [{"name":"…","content":"…"},…] with well-formed strings, white
// space only after the array. A bundle's whole source passes through here,
// so this form is read in one pass without building a document; for any
// other text it returns nullopt and the general decoder takes over, which
// gives the same files for this form.
std::optional<std::vector<DownloadedFile>> DecodeCompactFiles(std::string_view text);

}  // namespace orvex::client
