#include "client/download.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/content_decoding.h"

namespace orvex::client {
namespace {

// The bundle as it arrives, with its content coding undone. The coding is
// chosen by the first Content-Encoding value, compared exactly: any other
// value (x-gzip, BR, a list) passes the bytes on unchanged. Brotli is
// decoded piece by piece while the rest is still on its way; other bodies
// are collected whole first.
class BundleDecoder {
 public:
  // False when no memory is left for the piece.
  bool Take(const std::vector<std::pair<std::string, std::string>>& headers,
            std::string_view piece) {
    if (!encoding_) encoding_ = HeaderValue(headers, "Content-Encoding");
    if (*encoding_ != "br") return body_.Append(piece);
    brotli_.Take(piece);  // keeps its own errors for Finish
    return true;
  }

  // Once the whole body is taken; `response` is its response.
  base::Result<base::Buffer> Finish(const Response& response) {
    const std::string encoding = response.Header("Content-Encoding");
    if (encoding == "br") {
      auto decoded = brotli_.Finish();
      if (!decoded)
        return base::Fail(base::Error::Wrap("failed to read response data", decoded.error()));
      return decoded;
    }
    if (encoding == "gzip") {
      if (auto header = ReadGzipHeader(body_.view()); !header)
        return base::Fail(
            base::Error::Wrap("failed to create gzip decompressor", header.error()));
      auto decoded = DecodeGzip(body_.view());
      if (!decoded)
        return base::Fail(base::Error::Wrap("failed to read response data", decoded.error()));
      return decoded;
    }
    return std::move(body_);
  }

 private:
  std::optional<std::string> encoding_;
  BrotliStream brotli_;
  base::Buffer body_;
};

// The text of a refused request. Servers compress error documents too, since
// the request accepts br and gzip; such a body is shown decoded, and one that
// does not decode is shown as it arrived.
std::string FailureText(Response& response) {
  const std::string encoding = response.Header("Content-Encoding");
  if (encoding != "br" && encoding != "gzip") return std::move(response.body);
  auto decoded = encoding == "br" ? DecodeBrotli(response.body) : DecodeGzip(response.body);
  return decoded ? std::string(decoded->view()) : std::move(response.body);
}

}  // namespace

DownloadClient NewDownloadClient(std::string apiKey, std::string url) {
  return DownloadClient{std::move(apiKey), std::move(url), HttpClient()};
}

base::Result<std::vector<DownloadedFile>> DownloadClient::Download() {
  auto bundle = FetchBundle();
  if (!bundle) return base::Fail(bundle.error());
  auto files = extract(std::move(*bundle));
  if (!files) return base::Fail(base::Error::Wrap("failed to parse eszip", files.error()));
  return files;
}

base::Result<base::Buffer> DownloadClient::FetchBundle(std::function<void()> while_waiting) {
  BundleDecoder decoder;
  Request request;
  request.while_waiting = std::move(while_waiting);
  request.on_body = [&decoder](const auto& headers, std::string_view piece) {
    return decoder.Take(headers, piece);
  };
  request.url = URL;
  request.headers = {{"apiKey", APIKey, true}, {"Accept-Encoding", "br, gzip"}};
  request.raw_content = true;

  auto response = HTTPClient.Do(request);
  if (!response) {
    HttpFailure& failure = response.error();
    switch (failure.kind) {
      case HttpFailure::kCreate:
        return base::Fail(base::Error::Wrap("failed to create download request", failure.cause));
      case HttpFailure::kTransport:
        return base::Fail(base::Error::Wrap("download request failed", failure.cause));
      case HttpFailure::kRead:
        // A failure status is reported as such even when its body broke off.
        if (failure.status != 200)
          return base::Fail(fmt::format("download failed (status code: {}): ", failure.status));
        return base::Fail(base::Error::Wrap("failed to read response data", failure.cause));
    }
  }
  if (response->status != 200)
    return base::Fail(fmt::format("download failed (status code: {}): {}", response->status,
                                   FailureText(*response)));

  return decoder.Finish(*response);
}

}  // namespace orvex::client
