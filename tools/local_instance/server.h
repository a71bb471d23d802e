// The local instance's HTTP server: the self-hosted edge-functions API
// under /api/edge-api/v1/projects/default/, authenticated with the apiKey
// header, and a stand-in of the cloud Management API under /v1/projects/,
// authenticated with a bearer token. Both serve the functions of one Store.
#pragma once

#include <httplib.h>

#include <string>

#include "base/error.h"
#include "local_instance/store.h"

namespace orvex::instance {

struct ServerOptions {
  std::string api_key;
  // The Management API's token; when empty every Management request is
  // refused.
  std::string token;
  size_t max_body_bytes = 64 * 1024 * 1024;
  bool log_requests = false;  // one line per request on standard error
  // When not 0, function bodies go out at about this many bytes a second,
  // as over a slow link.
  size_t body_rate = 0;
};

class Server {
 public:
  // `store` must outlive the server.
  Server(Store& store, ServerOptions options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds `host`:`port` (0 picks a free port); returns the bound port.
  base::Result<int> Bind(const std::string& host, int port);
  // Accepts connections until Stop(); call after Bind().
  bool Serve();
  // Safe from any thread, also before Serve() starts looping.
  void Stop();
  bool IsRunning() const { return http_.is_running(); }

 private:
  void Dispatch(const httplib::Request& req, httplib::Response& res);
  void HandleEdgeApi(const httplib::Request& req, httplib::Response& res,
                     const std::vector<std::string>& rest);
  void HandleManagement(const httplib::Request& req, httplib::Response& res,
                        const std::vector<std::string>& rest);
  void ListFunctions(httplib::Response& res);
  void DeployFunction(const httplib::Request& req, httplib::Response& res);
  void DeleteFunction(const std::string& slug, httplib::Response& res);
  void FunctionBody(const httplib::Request& req, httplib::Response& res, const std::string& slug,
                    bool negotiate_coding);
  void ListSecrets(httplib::Response& res);
  void SetSecrets(const httplib::Request& req, httplib::Response& res);
  void DeleteSecrets(const httplib::Request& req, httplib::Response& res);

  Store& store_;
  const ServerOptions options_;
  httplib::Server http_;
};

}  // namespace orvex::instance
