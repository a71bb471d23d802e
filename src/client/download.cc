#include "client/download.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/content_decoding.h"
#include "client/extraction.h"

namespace orvex::client {
namespace {

// The bundle as it arrives, with its content coding undone, written into
// the buffer that the sink gives once the response has answered 200. The
// coding is chosen by the first Content-Encoding value, compared exactly:
// any other value (x-gzip, BR, a list) passes the bytes on unchanged.
// Brotli is decoded piece by piece, and an uncoded body passed on, while
// the rest is still on its way; a gzip body is decoded once it is whole.
class BundleDecoder {
 public:
  explicit BundleDecoder(const BodySink& sink) : sink_(sink) {}

  // False when no memory is left for the piece.
  bool Take(const std::vector<std::pair<std::string, std::string>>& headers,
            std::string_view piece) {
    if (out_ == nullptr) {
      out_ = &sink_();
      encoding_ = HeaderValue(headers, "Content-Encoding");
      // A decoded body is at least about as long as the coded one.
      (encoding_ == "gzip" ? coded_ : *out_).Expect(ContentLength(headers));
      if (encoding_ == "br") brotli_.emplace(*out_);
    }
    if (brotli_) {
      brotli_->Take(piece);  // keeps its own errors for Finish
      return true;
    }
    return (encoding_ == "gzip" ? coded_ : *out_).Append(piece);
  }

  // Once the whole body of `response` is taken.
  base::Result<void> Finish(const Response& response) {
    if (out_ == nullptr) Take(response.headers, {});
    if (brotli_) {
      if (auto decoded = brotli_->Finish(); !decoded)
        return base::Fail(base::Error::Wrap("failed to read response data", decoded.error()));
    } else if (encoding_ == "gzip") {
      if (auto header = ReadGzipHeader(coded_.view()); !header)
        return base::Fail(base::Error::Wrap("failed to create gzip decompressor", header.error()));
      auto decoded = DecodeGzip(coded_.view());
      if (!decoded)
        return base::Fail(base::Error::Wrap("failed to read response data", decoded.error()));
      *out_ = std::move(*decoded);  // nothing was written there yet
    }
    return {};
  }

 private:
  const BodySink& sink_;
  base::Buffer* out_ = nullptr;
  std::string encoding_;
  std::optional<BrotliStream> brotli_;
  base::Buffer coded_;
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
  // Deno starts as soon as the bundle is on its way, so that its start-up
  // overlaps the transfer.
  DenoExtractor extractor(1);
  base::Result<void> fetched;
  extractor.Receive(0, [&](const BodySink& sink) {
    fetched = FetchBundle(sink, [&extractor] { extractor.Serve(); });
    return fetched.has_value();
  });
  if (!fetched) return base::Fail(fetched.error());
  auto files = std::move(extractor.WaitForOne().files);
  if (!files) return base::Fail(base::Error::Wrap("failed to parse eszip", files.error()));
  return files;
}

base::Result<void> DownloadClient::FetchBundle(const BodySink& sink,
                                               std::function<void()> while_waiting) {
  BundleDecoder decoder(sink);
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
