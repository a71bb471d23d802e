// Fetching a function's bundle from a self-hosted instance and extracting
// its source files by running the bundled extraction script under Deno.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/error.h"
#include "client/http.h"
#include "model/json.h"

namespace orvex::client {

// One file extracted from a bundle; JSON keys "name" and "content".
struct DownloadedFile {
  std::string Name;
  base::Bytes Content;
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
  base::Result<std::vector<DownloadedFile>> Download();
  // The first half of Download: writes the bundle, without its content
  // coding, into the buffer that `sink` gives once the request has answered
  // 200 (and only then), or fails with Download's error. `while_waiting` as
  // in Request.
  base::Result<void> FetchBundle(const BodySink& sink, std::function<void()> while_waiting = {});
  // Extracts the files of a bundle that is already in memory and decoded.
  base::Result<std::vector<DownloadedFile>> parseEszip(std::string_view bundle);
  // The same for a bundle handed over whole: its memory is used again for
  // the script's output.
  base::Result<std::vector<DownloadedFile>> extract(base::Buffer bundle);
};

DownloadClient NewDownloadClient(std::string apiKey, std::string url);

// Extraction of a bundle fetched elsewhere; errors carry no further prefix.
base::Result<std::vector<DownloadedFile>> ParseESZIP(std::string_view bundle);

}  // namespace orvex::client
