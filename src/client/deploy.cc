/*
 * Builds a multipart/form-data body for a deploy and POSTs it. buildMultipartBody lays out, in
 * order, the slug field, the metadata as JSON, one file part per FileItem and the closing
 * delimiter. One random boundary separates them all and also goes into content_type_.
 * MultipartBody keeps the framing text added by AppendText and the file contents added by
 * AppendBorrowed, buildRequest hands its parts to the request, and Send does the I/O. When the
 * body cannot be built, Deploy returns status 0 and sends nothing.
 */
#include "client/deploy.h"

#include <new>

#include "base/random.h"

namespace orvex::client {
namespace {

// 30 bytes from the kernel's secure source as 60 lower-case hex digits.
base::Result<std::string> RandomBoundary() {
  unsigned char bytes[30];
  if (auto filled = base::RandomBytes(bytes, sizeof bytes); !filled)
    return base::Fail(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  // Two hex digits per byte give 60 characters, within the 70 that RFC 2046 allows a boundary.
  for (unsigned char byte : bytes) {
    boundary.push_back(kHex[byte >> 4]);
    boundary.push_back(kHex[byte & 0x0f]);
  }
  return boundary;
}

// A name inside a quoted header parameter. Backslash and double quote are
// escaped; a line break would end the header line and let the name forge
// part headers, so CR and LF are percent-encoded as browsers do.
std::string QuoteEscape(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\r':
        out.append("%0D");
        break;
      case '\n':
        out.append("%0A");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void MultipartBody::AppendText(std::string text) {
  framing_.push_back(std::move(text));
  parts_.push_back(BodyPart{framing_.back()});
}

std::size_t MultipartBody::size() const {
  std::size_t total = 0;
  for (const BodyPart& part : parts_) total += part.size();
  return total;
}

std::string MultipartBody::Bytes() const {
  std::string out;
  // size() sums every part first so the string grows only once.
  out.reserve(size());
  for (const BodyPart& part : parts_) {
    if (part.file == nullptr) {
      out.append(part.bytes);
    } else if (auto content = part.file->ReadAll()) {
      out.append(*content);
    }
  }
  return out;
}

base::Result<MultipartBody> buildMultipartBody(std::string_view slug,
                                               const model::DeployMetadata& metadata,
                                               const std::vector<model::FileItem>& files) {
  // step names the stage in progress, and a bad_alloc anywhere is wrapped with the last one set.
  // For example, failing while building a file's header reports "failed to create file field".
  std::string_view step = "failed to write slug";
  try {
    auto boundary = RandomBoundary();
    if (!boundary) return base::Fail(base::Error::Wrap(step, boundary.error()));
    MultipartBody body;
    bool first = true;
    auto delimiter = [&] {
      // Only the first delimiter lacks a leading CRLF. For later ones, that CRLF ends the previous
      // part's content, giving "--B\r\n" first and "\r\n--B\r\n" after.
      std::string line = first ? "--" + *boundary + "\r\n" : "\r\n--" + *boundary + "\r\n";
      first = false;
      return line;
    };
    auto field = [&](std::string_view name) {
      return delimiter() + "Content-Disposition: form-data; name=\"" + QuoteEscape(name) +
             "\"\r\n\r\n";
    };

    body.AppendText(field("slug") + std::string(slug));
    step = "failed to serialize metadata";
    std::string json = model::EncodeRecord(metadata, model::kDeployMetadataFields);
    step = "failed to write metadata";
    body.AppendText(field("metadata") + json);
    for (const model::FileItem& file : files) {
      step = "failed to create file field";
      // The name is escaped once and used for both name and filename.
      std::string name = QuoteEscape(file.Name);
      body.AppendText(delimiter() + "Content-Disposition: form-data; name=\"" + name +
                      "\"; filename=\"" + name +
                      "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
      step = "failed to write file content";
      body.AppendBorrowed(file.Content);
    }
    step = "failed to close multipart writer";
    // The closing delimiter ends in "--" and must come after every part.
    body.AppendText("\r\n--" + *boundary + "--\r\n");
    // This is set only once the body is complete, and it uses the same boundary as the delimiters.
    body.content_type_ = "multipart/form-data; boundary=" + *boundary;
    return body;
  } catch (const std::bad_alloc&) {
    return base::Fail(base::Error::Wrap(step, base::Error("out of memory")));
  }
}

DeployClient NewDeployClient(std::string apiKey, std::string url) {
  return DeployClient{std::move(apiKey), std::move(url), HttpClient()};
}

Request DeployClient::buildRequest(const MultipartBody& body) const {
  Request request;
  request.method = "POST";
  request.url = URL;
  request.headers = {{"Content-Type", body.content_type()}, {"apiKey", APIKey, true}};
  request.body_parts = body.parts();
  return request;
}

ApiResult DeployClient::Deploy(std::string_view slug, const model::DeployMetadata& metadata,
                               const std::vector<model::FileItem>& files) {
  auto body = buildMultipartBody(slug, metadata, files);
  // A body that failed to build yields status 0 with the build error, and no request is sent.
  if (!body) return ApiResult{{}, 0, body.error()};
  // A URL that does not parse fails in Do as a creation failure, before
  // anything is sent.
  return Send(HTTPClient, buildRequest(*body),
              {"failed to create request", "request failed", "failed to read response"});
}

}  // namespace orvex::client
