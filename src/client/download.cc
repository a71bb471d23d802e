#include "client/download.h"

#include <fmt/format.h>

#include <utility>

#include "client/content_decoding.h"

namespace orvex::client {
namespace {

// The body as the server sent it, with its content coding undone. The
// coding is chosen by the first Content-Encoding value, compared exactly:
// any other value (x-gzip, BR, a list) passes the bytes on unchanged.
utils::Result<utils::Buffer> DecodeBody(Response& response) {
  const std::string encoding = response.Header("Content-Encoding");
  if (encoding == "br") {
    auto decoded = DecodeBrotli(response.body);
    if (!decoded) return utils::Fail(utils::Error::Wrap("failed to read response data", decoded.error()));
    return decoded;
  }
  if (encoding == "gzip") {
    if (auto header = ReadGzipHeader(response.body); !header)
      return utils::Fail(utils::Error::Wrap("failed to create gzip decompressor", header.error()));
    auto decoded = DecodeGzip(response.body);
    if (!decoded) return utils::Fail(utils::Error::Wrap("failed to read response data", decoded.error()));
    return decoded;
  }
  auto bundle = utils::Buffer::Of(response.body);
  if (!bundle) return utils::Fail(utils::Error::Wrap("failed to read response data", bundle.error()));
  return bundle;
}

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

utils::Result<std::vector<DownloadedFile>> DownloadClient::Download() {
  auto bundle = FetchBundle();
  if (!bundle) return utils::Fail(bundle.error());
  auto files = extract(std::move(*bundle));
  if (!files) return utils::Fail(utils::Error::Wrap("failed to parse eszip", files.error()));
  return files;
}

utils::Result<utils::Buffer> DownloadClient::FetchBundle(std::function<void()> while_waiting) {
  Request request;
  request.while_waiting = std::move(while_waiting);
  request.url = URL;
  request.headers = {{"apiKey", APIKey, true}, {"Accept-Encoding", "br, gzip"}};
  request.raw_content = true;

  auto response = HTTPClient.Do(request);
  if (!response) {
    HttpFailure& failure = response.error();
    switch (failure.kind) {
      case HttpFailure::kCreate:
        return utils::Fail(utils::Error::Wrap("failed to create download request", failure.cause));
      case HttpFailure::kTransport:
        return utils::Fail(utils::Error::Wrap("download request failed", failure.cause));
      case HttpFailure::kRead:
        // A failure status is reported as such even when its body broke off.
        if (failure.status != 200)
          return utils::Fail(fmt::format("download failed (status code: {}): ", failure.status));
        return utils::Fail(utils::Error::Wrap("failed to read response data", failure.cause));
    }
  }
  if (response->status != 200)
    return utils::Fail(
        fmt::format("download failed (status code: {}): {}", response->status, FailureText(*response)));

  return DecodeBody(*response);
}

}  // namespace orvex::client
