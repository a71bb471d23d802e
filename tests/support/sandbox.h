// A confined run of orvex for tests against misbehaving peers: a working
// directory, a private temporary directory and a folder for stand-in
// programs, all inside one temporary root, so that a test can tell whether
// the run left anything behind or wrote outside its working directory.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run.h"

namespace orvex::testing {

class Sandbox {
 public:
  // The instance key and the cloud token handed to every run; neither may
  // ever show up in what orvex prints.
  static constexpr char kKey[] = "sandbox-key-5e1b9c77";
  static constexpr char kToken[] = "sbp_sandbox_token_0d4f2a6e";

  Sandbox();

  // Runs orvex in work() with TMPDIR set to the private temporary directory
  // and, when `url` is not empty, ZARBEL_API_KEY=kKey and ZARBEL_API_URL=url.
  // Programs placed with AddProgram() come first on the PATH. `prefix` as in
  // RunOptions.
  RunResult Run(const std::vector<std::string>& args, const std::string& url,
                const std::map<std::string, std::string>& env = {},
                const std::vector<std::string>& prefix = {}) const;

  // Places an executable shell script called `name` on the runs' PATH.
  void AddProgram(const std::string& name, const std::string& script) const;

  const std::string& root() const { return root_.path(); }
  std::string work() const { return root_.path() + "/work"; }
  std::string Read(const std::string& relative_to_work) const;

  // Every file and directory below the root except the programs folder,
  // relative to the root ("work", "work/out/a.ts", ...).
  std::set<std::string> Tree() const;
  // Files left in the private temporary directory.
  std::vector<std::string> LeftInTmp() const;

 private:
  TempDir root_;
};

// Checks shared by every hostile case: neither credential printed, nothing
// left in the temporary directory, no process killed by a signal.
void ExpectNoLeaks(const Sandbox& sandbox, const RunResult& result);

}  // namespace orvex::testing
