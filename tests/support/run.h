// Runs the real orvex binary (or another program) as a child process and
// captures everything it prints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  std::string cwd;                           // empty: the test's working directory
  std::map<std::string, std::string> env;    // added to (or replacing) the inherited ones
  std::vector<std::string> unset_env;        // removed from the inherited environment
  bool clean_env = false;                    // start from an empty environment (PATH kept)
  std::string input;                         // fed to standard input
  std::vector<std::string> prefix;           // run through this command, e.g. {"taskset", "-c", "0"}
};

// The orvex binary under test: $ORVEX_TEST_BINARY, else the one just built.
std::string OrvexBinary();

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});
// Runs OrvexBinary(). ZARBEL_API_KEY and ZARBEL_API_URL are removed from the
// environment unless `options.env` sets them.
RunResult RunOrvex(const std::vector<std::string>& args, RunOptions options = {});

// A fresh directory under the temporary directory, removed with everything
// in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/relative, creating parent directories.
  void Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace orvex::testing
