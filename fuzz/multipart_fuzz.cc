// The deploy upload body for arbitrary slugs, metadata, file names and
// contents: read back with the local instance's strict multipart reader, it
// yields exactly the fields and files that went in, in order. Names come
// back as sent on the wire, where a line break is percent-encoded so that
// it cannot forge part headers.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "client/deploy.h"
#include "fuzz_support.h"
#include "local_instance/multipart.h"

namespace {

std::string OnTheWire(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\r') {
      out.append("%0D");
    } else if (c == '\n') {
      out.append("%0A");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string slug = input.ConsumeRandomLengthString(64);
  orvex::model::DeployMetadata metadata;
  metadata.EntrypointPath = input.ConsumeRandomLengthString(64);
  metadata.Name = input.ConsumeRandomLengthString(64);
  metadata.VerifyJWT = input.ConsumeBool();
  std::vector<orvex::model::FileItem> files;
  while (input.remaining_bytes() > 0 && files.size() < 16) {
    orvex::model::FileItem file;
    file.Name = input.ConsumeRandomLengthString(128);
    file.Content = input.ConsumeRandomLengthString(1024);
    files.push_back(std::move(file));
  }

  auto body = orvex::client::buildMultipartBody(slug, metadata, files);
  FUZZ_CHECK(body.has_value());
  auto boundary = orvex::instance::MultipartBoundary(body->content_type());
  FUZZ_CHECK(boundary.has_value());
  const std::string bytes = body->Bytes();
  FUZZ_CHECK(bytes.size() == body->size());
  auto parts = orvex::instance::ParseMultipart(bytes, *boundary);
  FUZZ_CHECK(parts.has_value());
  FUZZ_CHECK(parts->size() == files.size() + 2);
  FUZZ_CHECK((*parts)[0].name == "slug" && !(*parts)[0].filename && (*parts)[0].data == slug);
  FUZZ_CHECK((*parts)[1].name == "metadata" && !(*parts)[1].filename);
  FUZZ_CHECK((*parts)[1].data ==
             orvex::model::EncodeRecord(metadata, orvex::model::kDeployMetadataFields));
  for (size_t i = 0; i < files.size(); ++i) {
    const orvex::instance::FormPart& part = (*parts)[i + 2];
    const std::string name = OnTheWire(files[i].Name);
    FUZZ_CHECK(part.name == name);
    FUZZ_CHECK(part.filename == name);
    FUZZ_CHECK(part.content_type == "application/octet-stream");
    FUZZ_CHECK(part.data == files[i].Content);
  }
  return 0;
}
