// Peer JSON: the generic parser with its indented re-encoding, the response
// printer, and the record decoders (function list, extraction output).
// Whatever decodes re-encodes to a text that decodes to the same thing, the
// indented form is a fixed point.
#include <memory>
#include <sstream>
#include <string>

#include "client/download.h"
#include "client/script_output.h"
#include "fuzz_support.h"
#include "model/json.h"
#include "model/records.h"
#include "utils/response.h"

namespace {

using orvex::model::JsonField;

// Decoding, encoding and decoding again must give the same records.
template <class T>
void CheckListRoundTrip(std::string_view text, std::string_view type_name,
                        std::span<const JsonField<T>> fields) {
  auto records = orvex::model::DecodeList<T>(text, type_name, fields);
  if (!records) return;
  const std::string encoded = orvex::model::EncodeList<T>(*records, fields);
  auto again = orvex::model::DecodeList<T>(encoded, type_name, fields);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(orvex::model::EncodeList<T>(*again, fields) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view text = orvex::fuzz::AsText(data, size);
  if (auto value = orvex::model::ParseJson(text)) {
    // The indented form reads back, and from the second round on it is a
    // fixed point. (Not from the first: a float -0 is written "-0", which
    // reads back as the integer 0.)
    std::string indented = orvex::model::EncodeIndented(*value);
    for (int round = 0; round < 2; ++round) {
      auto reparsed = orvex::model::ParseJson(indented);
      FUZZ_CHECK(reparsed.has_value());
      const std::string again = orvex::model::EncodeIndented(*reparsed);
      FUZZ_CHECK(round == 0 || again == indented);
      indented = again;
    }
  }
  std::ostringstream printed;
  orvex::utils::PrintResponse(printed, 200, text);
  FUZZ_CHECK(printed.str().starts_with("Response status code: 200\nResponse content:"));

  CheckListRoundTrip<orvex::model::Function>(text, "Function", orvex::model::kFunctionFields);
  CheckListRoundTrip<orvex::client::DownloadedFile>(text, "DownloadedFile",
                                                   orvex::client::kDownloadedFileFields);

  // The extraction output's fast path, which unescapes in place, gives what
  // the general decoder gives, and leaves a text it refuses as it was.
  auto buffer = std::make_shared<orvex::base::Buffer>(orvex::base::Buffer::Of(text).value());
  auto fast = orvex::client::DecodeCompactFiles(buffer);
  if (!fast) {
    FUZZ_CHECK(buffer->view() == text);
  } else {
    auto general = orvex::model::DecodeList<orvex::client::DownloadedFile>(
        text, "DownloadedFile", orvex::client::kDownloadedFileFields);
    FUZZ_CHECK(general.has_value() && general->size() == fast->size());
    for (size_t i = 0; i < fast->size(); ++i) {
      FUZZ_CHECK((*fast)[i].Name == (*general)[i].Name);
      FUZZ_CHECK((*fast)[i].Content == (*general)[i].Content.view());
    }
  }
  return 0;
}
