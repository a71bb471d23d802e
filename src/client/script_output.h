// Decoding what the extraction script prints: a JSON array of files.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/buffer.h"
#include "base/error.h"
#include "client/download.h"

namespace orvex::client {

// The files in `text`, by the record decoding rules of model/json.h. When
// the text has the form the script writes (see DecodeCompactFiles), the
// contents are decoded in place and stay slices of `text`. `text` is
// unchanged when decoding fails.
base::Result<std::vector<DownloadedFile>> DecodeScriptOutput(
    const std::shared_ptr<base::Buffer>& text);

// The files in `text` when it has exactly the form the script writes:
// compact [{"name":"…","content":"…"},…] with well-formed strings, white
// space only after the array. A bundle's whole source passes through here,
// so this form is checked in one pass, then its strings are unescaped in
// place and the contents are slices of `text`, which they keep alive; no
// second copy of the sources is made. For any other text it returns
// nullopt and leaves `text` unchanged; the general decoder, which gives
// the same files for this form, takes over.
std::optional<std::vector<DownloadedFile>> DecodeCompactFiles(
    const std::shared_ptr<base::Buffer>& text);

}  // namespace orvex::client
