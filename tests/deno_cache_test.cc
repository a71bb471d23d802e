// End-to-end with the real Deno and a private Deno cache: extractions take
// their script names from a small pool, so once those names have been run
// the cache stops growing, and no script is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/local_instance.h"
#include "support/run.h"

namespace orvex::testing {
namespace {

namespace fs = std::filesystem;

// Where Deno keeps its cache here; its npm packages are copied into the
// private one so that the test needs no registry.
std::string UserDenoDir() {
  const auto info =
      nlohmann::json::parse(testing::Run("deno", {"info", "--json"}).out, nullptr, false);
  return info.is_object() ? info.value("denoDir", "") : "";
}

// Every file of the cache but SQLite's journals, with its size.
std::map<std::string, uintmax_t> CacheFiles(const std::string& dir) {
  std::map<std::string, uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().string();
    if (!entry.is_regular_file() || name.ends_with("-wal") || name.ends_with("-shm")) continue;
    files[name.substr(dir.size())] = entry.file_size();
  }
  return files;
}

TEST(DenoCacheTest, RepeatedExtractionsLeaveTheCacheAsItWas) {
  const std::string user_deno_dir = UserDenoDir();
  ASSERT_FALSE(user_deno_dir.empty()) << "deno is needed";
  LocalInstanceProcess source;
  LocalInstanceProcess target({.key = "target-key"});
  TempDir project;
  TempDir deno_dir;
  TempDir tmp;
  TempDir bin;

  RunOptions at_source;
  at_source.cwd = project.path();
  at_source.env = {{"ZARBEL_API_URL", source.url()}, {"ZARBEL_API_KEY", source.key()}};
  for (int i = 0; i < 10; ++i) {
    const std::string slug = "fn-" + std::to_string(i);
    project.Write("zarbel/functions/" + slug + "/index.ts",
                  "export default " + std::to_string(i) + ";\n");
    project.Write("zarbel/functions/" + slug + "/lib/util.ts",
                  "export const name = \"" + slug + "\";\n");
    ASSERT_EQ(RunOrvex({"deploy", slug}, at_source).status, 0);
  }
  fs::copy(user_deno_dir + "/npm", deno_dir.path() + "/npm", fs::copy_options::recursive);

  // Deno behind a shim that notes the script it is given, as Deno sees it.
  const std::string real_deno = testing::Run("sh", {"-c", "command -v deno"}).out;
  bin.Write("deno", "#!/bin/sh\nstat -c '%a %s %n' \"$5\" >>'" + bin.path() + "/scripts'\nexec " +
                        real_deno.substr(0, real_deno.find('\n')) + " \"$@\"\n");
  ::chmod((bin.path() + "/deno").c_str(), 0755);

  RunOptions options = at_source;
  options.env["DENO_DIR"] = deno_dir.path();
  options.env["TMPDIR"] = tmp.path();
  options.env["PATH"] = bin.path() + ":" + std::getenv("PATH");
  const std::vector<std::string> sync = {"sync",         "--all",      "--source-url", source.url(),
                                         "--source-key", source.key(), "--target-url", target.url(),
                                         "--target-key", target.key()};
  RunResult first = RunOrvex(sync, options);
  ASSERT_EQ(first.status, 0) << first.out << first.err;

  const auto before = CacheFiles(deno_dir.path());
  RunResult second = RunOrvex(sync, options);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  for (int i = 0; i < 20; ++i) {
    RunResult download = RunOrvex({"download", "-s", "fn-3", "-o", "out"}, options);
    ASSERT_EQ(download.status, 0) << download.out << download.err;
  }
  const auto after = CacheFiles(deno_dir.path());

  for (const auto& [name, size] : after) {
    ASSERT_TRUE(before.contains(name)) << "new in the cache: " << name;
    const uintmax_t was = before.at(name);
    EXPECT_LE(size > was ? size - was : was - size, 64u * 1024) << name;
  }
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "scripts left behind";

  // Every run was given a fresh private script in TMPDIR.
  const std::string scripts = bin.Read("scripts");
  size_t runs = 0;
  for (size_t at = 0; at < scripts.size(); at = scripts.find('\n', at) + 1) {
    const std::string line = scripts.substr(at, scripts.find('\n', at) - at);
    unsigned mode = 0;
    unsigned long size = 0;
    char path[4096] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%o %lu %4095s", &mode, &size, path), 3) << line;
    EXPECT_EQ(mode, 0600u) << line;
    EXPECT_GT(size, 0u) << line;
    EXPECT_TRUE(std::string(path).starts_with(tmp.path() + "/parse-eszip-")) << line;
    ++runs;
  }
  EXPECT_EQ(runs, 40u);
}

}  // namespace
}  // namespace orvex::testing
