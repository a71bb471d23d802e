// The bulk copy shared by migrate and sync: settle the slugs, fetch every
// function from the source, deploy every fetched one to the target, and
// print a summary. The commands differ only in their texts and in how the
// source is read.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/download.h"
#include "client/extraction.h"
#include "client/http.h"
#include "model/records.h"

namespace orvex::cmd {

// The command's own lines, printed as they are (placeholders already filled).
struct TransferTexts {
  std::string header;
  std::string header_source;
  std::string step1_all;
  std::string step1_single;
  std::string step2;
  std::string completed;
  std::string partial;
  std::string details;
  std::string summary_source;
};

// How one command reads its source.
struct TransferSource {
  // The source's function list as body, status and error.
  std::function<client::ApiResult()> list;
  // The slugs of a list body, in order, or the decoder's error.
  std::function<base::Result<std::vector<std::string>>(const std::string& body)> slugs;
  // Lines printed after a refused list status; empty for none.
  std::function<std::string(long status)> list_hint;
  // Fetches one function's bundle, without its content coding, into the
  // buffer that `sink` gives once the source has answered 200 (an
  // extraction that starts at once). False when the fetch failed, in which
  // case it has printed its own lines on `out`. The fetch calls
  // `while_waiting` while it waits on the network.
  std::function<bool(const std::string& slug, std::ostream& out, const client::BodySink& sink,
                     std::function<void()> while_waiting)>
      fetch;
  // The lines printed for a fetched bundle that could not be extracted.
  std::function<void(std::ostream& out, const base::Error& error)> extraction_failed;
};

// What the user chose on the command line.
struct TransferOptions {
  bool all = false;
  std::string slug;  // the one function when !all
  std::string name;  // display name when !all and not empty
  std::string target_url;
  std::string target_key;
};

// Uploads one function: target key, deploy URL, slug, metadata and files in,
// the deploy client's body, status and error out.
using DeployFunc = std::function<client::ApiResult(
    const std::string& key, const std::string& url, const std::string& slug,
    const model::DeployMetadata& metadata, const std::vector<model::FileItem>& files)>;

// The real upload: a new deploy client for each call.
client::ApiResult DeployToTarget(const std::string& key, const std::string& url,
                                 const std::string& slug, const model::DeployMetadata& metadata,
                                 const std::vector<model::FileItem>& files);

// Runs the whole copy, writing every line to `out`; returns the exit status.
// Bundles are extracted by `extractor`, several at once when it allows, yet
// the output is that of one function after the other.
int RunTransfer(std::ostream& out, const TransferTexts& texts, const TransferSource& source,
                const TransferOptions& options, client::Extractor& extractor,
                const DeployFunc& deploy = DeployToTarget);

}  // namespace orvex::cmd
