// Fetching a function's bundle from a self-hosted instance and extracting
// its source files by running the bundled extraction script under Deno.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "model/json.h"
#include "utils/buffer.h"
#include "utils/bytes.h"
#include "utils/error.h"

namespace orvex::client {

// One file extracted from a bundle; JSON keys "name" and "content".
struct DownloadedFile {
  std::string Name;
  utils::Bytes Content;
};

inline const model::JsonField<DownloadedFile> kDownloadedFileFields[] = {
    {"name", &DownloadedFile::Name},
    {"content", &DownloadedFile::Content},
};

struct DownloadClient {
  std::string APIKey;
  std::string URL;  // the full function body URL
  HttpClient HTTPClient;

  // Fetches URL, undoes the content coding and extracts the files.
  utils::Result<std::vector<DownloadedFile>> Download();
  // The first half of Download: the bundle without its content coding, or
  // Download's error. `while_waiting` as in Request.
  utils::Result<utils::Buffer> FetchBundle(std::function<void()> while_waiting = {});
  // Extracts the files of a bundle that is already in memory and decoded.
  utils::Result<std::vector<DownloadedFile>> parseEszip(std::string_view bundle);
  // The same for a bundle handed over whole: its memory is used again for
  // the script's output.
  utils::Result<std::vector<DownloadedFile>> extract(utils::Buffer bundle);
};

DownloadClient NewDownloadClient(std::string apiKey, std::string url);

// Extraction of a bundle fetched elsewhere; errors carry no further prefix.
utils::Result<std::vector<DownloadedFile>> ParseESZIP(std::string_view bundle);

}  // namespace orvex::client
