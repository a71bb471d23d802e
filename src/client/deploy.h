// Uploading one function to a self-hosted instance: slug, metadata and
// every source file in one multipart/form-data POST.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/http.h"
#include "model/records.h"

namespace orvex::client {

// A multipart/form-data body as a sequence of parts: the framing texts it
// owns and the file contents it borrows from the caller's FileItems (in
// memory or on disk), so that the upload holds no second copy of every
// file. The FileItems must outlive it.
class MultipartBody {
 public:
  MultipartBody() = default;
  MultipartBody(MultipartBody&&) = default;  // keeps the framing texts in place
  MultipartBody(const MultipartBody&) = delete;
  MultipartBody& operator=(const MultipartBody&) = delete;

  const std::string& content_type() const { return content_type_; }
  const std::vector<BodyPart>& parts() const { return parts_; }
  std::size_t size() const;
  // The whole body in one buffer, files on disk read (for tests).
  std::string Bytes() const;

 private:
  friend base::Result<MultipartBody> buildMultipartBody(std::string_view slug,
                                                        const model::DeployMetadata& metadata,
                                                        const std::vector<model::FileItem>& files);
  void AppendText(std::string text);
  void AppendBorrowed(const base::Bytes& bytes) {
    parts_.push_back(BodyPart{bytes.view(), bytes.disk()});
  }

  std::string content_type_;
  std::deque<std::string> framing_;  // a deque never moves its elements
  std::vector<BodyPart> parts_;
};

// The body: the form field "slug", the form field "metadata" (compact
// JSON) and one file part per file, named by its Name, in list order,
// under a fresh random boundary of 60 hexadecimal digits.
base::Result<MultipartBody> buildMultipartBody(std::string_view slug,
                                               const model::DeployMetadata& metadata,
                                               const std::vector<model::FileItem>& files);

struct DeployClient {
  std::string APIKey;
  std::string URL;  // the full deploy URL, query included
  HttpClient HTTPClient;

  // The POST for `body`, with its Content-Type and the apiKey header.
  Request buildRequest(const MultipartBody& body) const;
  // Builds the body and sends it; any status comes back without an error.
  ApiResult Deploy(std::string_view slug, const model::DeployMetadata& metadata,
                   const std::vector<model::FileItem>& files);
};

DeployClient NewDeployClient(std::string apiKey, std::string url);

}  // namespace orvex::client
