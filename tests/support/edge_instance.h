// The edge-functions API of a self-hosted instance, held in memory for
// tests of the bulk commands: a function list, one bundle per slug, and a
// deploy endpoint that records every upload. It also notes every request,
// with its raw target and its remote port, so tests can check encoding,
// credentials and connection reuse.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/test_server.h"

namespace orvex::testing {

class EdgeInstance {
 public:
  // Every request must carry `api_key` in its apiKey header, or gets 401.
  explicit EdgeInstance(std::string api_key);
  ~EdgeInstance();

  std::string url() const { return server_.url(); }

  // The function list reply (default: 200 with "[]").
  void SetList(int status, std::string body);
  // The body of one function, sent with `encoding` as Content-Encoding when
  // not empty. A slug without a bundle gets 404 "function not found".
  void SetBundle(const std::string& slug, std::string bytes, std::string encoding = "");
  // Holds back the reply to the body request of `slug` until the instance
  // stops (at most 30 s): a fetch that hangs.
  void StallBundle(const std::string& slug);
  // The reply to a deploy of `slug` (default: 201 with a small JSON body).
  void SetDeployReply(const std::string& slug, int status, std::string body);

  struct Upload {
    std::string query_slug;                    // the slug of the deploy URL's query
    std::string slug;                          // the "slug" form field
    std::string metadata;                      // the "metadata" form field
    std::map<std::string, std::string> files;  // file parts: name -> content
  };
  std::vector<Upload> Uploads() const;

  struct Seen {
    std::string method;
    std::string target;   // path and query as sent, percent-escapes kept
    std::string api_key;  // the apiKey header
  };
  std::vector<Seen> Requests() const;
  // How many distinct client connections have sent requests.
  size_t Connections() const;

 private:
  bool admit(const httplib::Request& req, httplib::Response& res);

  const std::string api_key_;
  mutable std::mutex mu_;
  int list_status_ = 200;
  std::string list_body_ = "[]";
  std::map<std::string, std::pair<std::string, std::string>> bundles_;
  std::set<std::string> stalled_;
  bool stopping_ = false;
  std::condition_variable stopped_;
  std::map<std::string, std::pair<int, std::string>> deploy_replies_;
  std::vector<Upload> uploads_;
  std::vector<Seen> seen_;
  std::set<int> ports_;
  TestServer server_;  // last: stopped before the state above goes
};

}  // namespace orvex::testing
