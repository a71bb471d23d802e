#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace orvex::testing {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
  for (const char* dir : {"work", "tmp", "bin"}) fs::create_directory(root_.path() + "/" + dir);
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const std::string& url,
                       const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& prefix) const {
  RunOptions options;
  options.prefix = prefix;
  options.cwd = work();
  options.env = env;
  // Set after copying `env`, so a caller's TMPDIR is always replaced by the private directory.
  options.env["TMPDIR"] = root_.path() + "/tmp";
  const char* path = std::getenv("PATH");
  options.env["PATH"] = root_.path() + "/bin" + (path != nullptr ? std::string(":") + path : "");
  // With an empty `url` neither variable is set, so RunOrvex strips the inherited ones and orvex
  // sees no credentials at all.
  if (!url.empty()) {
    options.env["ZARBEL_API_KEY"] = kKey;
    options.env["ZARBEL_API_URL"] = url;
  }
  return RunOrvex(args, options);
}

void Sandbox::AddProgram(const std::string& name, const std::string& script) const {
  const std::string path = root_.path() + "/bin/" + name;
  // Write takes a path relative to the root, while chmod needs the full path, so both forms are
  // built.
  root_.Write("bin/" + name, script);
  ::chmod(path.c_str(), 0755);
}

std::string Sandbox::Read(const std::string& relative_to_work) const {
  return root_.Read("work/" + relative_to_work);
}

std::set<std::string> Sandbox::Tree() const {
  std::set<std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_.path(), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string relative = it->path().lexically_relative(root_.path()).string();
    if (relative == "bin" || relative.starts_with("bin/")) continue;
    entries.insert(relative);
  }
  return entries;
}

std::vector<std::string> Sandbox::LeftInTmp() const {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_.path() + "/tmp"))
    left.push_back(entry.path().filename().string());
  return left;
}

void ExpectNoLeaks(const Sandbox& sandbox, const RunResult& result) {
  for (const std::string& secret : {std::string(Sandbox::kKey), std::string(Sandbox::kToken)}) {
    EXPECT_EQ(result.out.find(secret), std::string::npos) << "credential on stdout";
    EXPECT_EQ(result.err.find(secret), std::string::npos) << "credential on stderr";
  }
  // A run killed by a signal reports 128 + signal, so only a normal exit with 0 or 1 passes.
  EXPECT_TRUE(result.status == 0 || result.status == 1) << "status " << result.status;
  EXPECT_EQ(sandbox.LeftInTmp(), std::vector<std::string>{});
}

}  // namespace orvex::testing
