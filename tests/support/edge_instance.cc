/*
 * Serves three routes of a fake edge-functions API from one TestServer, each first passing
 * admit(), which logs the request and checks its apiKey header. Setters and handlers share every
 * map under mu_, so a test may change replies while the server runs. Routes are registered before
 * server_.Start(), and the destructor sets stopping_ and wakes stalled body requests before the
 * members are destroyed, server_ first as it is declared last.
 */
#include "support/edge_instance.h"

#include <chrono>

namespace orvex::testing {
namespace {

constexpr char kFunctions[] = "/api/edge-api/v1/projects/default/functions";

}  // namespace

EdgeInstance::EdgeInstance(std::string api_key) : api_key_(std::move(api_key)) {
  auto& s = server_.server();
  // One connection may carry the whole run, as a real server allows.
  s.set_keep_alive_max_count(100000);
  s.Get(kFunctions, [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    std::lock_guard lock(mu_);
    res.status = list_status_;
    res.set_content(list_body_, "application/json");
  });
  // The regex group is the slug, read back below as req.matches[1].
  s.Get(std::string(kFunctions) + "/(.*)/body",
        [this](const httplib::Request& req, httplib::Response& res) {
          if (!admit(req, res)) return;
          std::unique_lock lock(mu_);
          if (stalled_.contains(req.matches[1]))
            stopped_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
          auto it = bundles_.find(req.matches[1]);
          if (it == bundles_.end()) {
            res.status = 404;
            // A type the server does not compress: the client reads a
            // refused body as it comes, without undoing a coding.
            res.set_content("function not found", "application/octet-stream");
            return;
          }
          // An empty encoding sends no Content-Encoding, so the bytes go out as stored, e.g. a
          // GzipZeros body with "gzip".
          if (!it->second.second.empty()) res.set_header("Content-Encoding", it->second.second);
          res.set_content(it->second.first, "application/octet-stream");
        });
  s.Post(std::string(kFunctions) + "/deploy", [this](const httplib::Request& req,
                                                     httplib::Response& res) {
    if (!admit(req, res)) return;
    Upload up;
    up.query_slug = req.get_param_value("slug");
    for (const auto& [name, part] : req.files) {
      // Parts without a filename named slug or metadata are form fields; every other part is
      // stored under its filename, a later part replacing an earlier one of the same name.
      if (part.filename.empty() && name == "slug") {
        up.slug = part.content;
      } else if (part.filename.empty() && name == "metadata") {
        up.metadata = part.content;
      } else {
        up.files[part.filename] = part.content;
      }
    }
    std::lock_guard lock(mu_);
    auto it = deploy_replies_.find(up.query_slug);
    // The reply is picked by the slug in the URL's query, not the form field, and the upload is
    // recorded whatever status goes back.
    res.status = it == deploy_replies_.end() ? 201 : it->second.first;
    res.set_content(it == deploy_replies_.end() ? std::string(R"({"ok":true})") : it->second.second,
                    "application/json");
    uploads_.push_back(std::move(up));
  });
  server_.Start();
}

EdgeInstance::~EdgeInstance() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
}

// Logs every request, rejected ones too, before the key check; ports_ keeps distinct remote ports,
// so a reused keep-alive connection adds no entry.
bool EdgeInstance::admit(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  seen_.push_back({req.method, req.target, req.get_header_value("apiKey")});
  ports_.insert(req.remote_port);
  if (req.get_header_value("apiKey") == api_key_) return true;
  res.status = 401;
  res.set_content("invalid api key", "text/plain");
  return false;
}

void EdgeInstance::SetList(int status, std::string body) {
  std::lock_guard lock(mu_);
  list_status_ = status;
  list_body_ = std::move(body);
}

void EdgeInstance::SetBundle(const std::string& slug, std::string bytes, std::string encoding) {
  std::lock_guard lock(mu_);
  bundles_[slug] = {std::move(bytes), std::move(encoding)};
}

void EdgeInstance::StallBundle(const std::string& slug) {
  std::lock_guard lock(mu_);
  stalled_.insert(slug);
}

void EdgeInstance::SetDeployReply(const std::string& slug, int status, std::string body) {
  std::lock_guard lock(mu_);
  deploy_replies_[slug] = {status, std::move(body)};
}

std::vector<EdgeInstance::Upload> EdgeInstance::Uploads() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

std::vector<EdgeInstance::Seen> EdgeInstance::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t EdgeInstance::Connections() const {
  std::lock_guard lock(mu_);
  return ports_.size();
}

}  // namespace orvex::testing
