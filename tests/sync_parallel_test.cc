// End-to-end: sync runs several extractions at once (a stand-in deno that
// notes how many of it run together) yet prints exactly what it prints one
// extraction at a time, and an interrupt leaves no process or script behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/extraction.h"
#include "support/edge_instance.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace orvex::testing {
namespace {

// As many as orvex runs at once here (the test runs with orvex's affinity).
size_t Slots() { return client::ExtractionSlots(); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts the stand-ins running at once under a lock: "running" holds the
// current number, "seen" every number reached, "runs" one line per run
// (arguments, working directory, script file mode, pid).
const std::string kCountIn =
    "bundle=$(cat)\n"
    "{\n"
    "  flock 9\n"
    "  n=$(( $(cat \"$LOG/running\" 2>/dev/null || echo 0) + 1 ))\n"
    "  echo $n >\"$LOG/running\"\n"
    "  echo $n >>\"$LOG/seen\"\n"
    "  printf '%s|%s|%s|%s\\n' \"$*\" \"$(pwd)\" \"$(stat -c %a \"$5\")\" $$ >>\"$LOG/runs\"\n"
    "} 9>\"$LOG/lock\"\n";

class SyncParallelTest : public ::testing::Test {
 protected:
  // The stand-in deno, with the log directory filled in.
  void StandIn(const std::string& body) {
    sandbox_.AddProgram("deno", "#!/bin/sh\nLOG='" + log_.path() + "'\n" + kCountIn + body);
  }

  RunResult Sync(const std::vector<std::string>& prefix = {}) {
    return sandbox_.Run({"sync", "--all", "--source-url", source_.url(), "--source-key", "sk",
                         "--target-url", target_.url(), "--target-key", "tk"},
                        "", {}, prefix);
  }

  // The largest number of stand-ins seen running at once; clears the log.
  size_t MostAtOnce() {
    size_t most = 0;
    for (const auto& line : Lines(log_.Read("seen"))) most = std::max<size_t>(most, std::stoul(line));
    log_.Write("seen", "");
    return most;
  }

  std::vector<pid_t> StandInPids() {
    std::vector<pid_t> pids;
    for (const auto& line : Lines(log_.Read("runs")))
      pids.push_back(std::stoi(line.substr(line.rfind('|') + 1)));
    return pids;
  }

  Sandbox sandbox_;
  TempDir log_;
  EdgeInstance source_{"sk"};
  EdgeInstance target_{"tk"};
};

// Successes, a 404, a body that does not decode, a failing extraction and a
// function without index.ts: the same bytes with one extraction at a time
// and with several.
TEST_F(SyncParallelTest, SideBySidePrintsWhatOneAtATimePrints) {
  const std::vector<std::string> slugs = {"ok-1", "gone", "ok-2", "corrupt", "fail-1",
                                          "ok-3", "noindex-1", "ok-4", "ok-5"};
  std::string list = "[";
  for (const auto& slug : slugs) list += (list.size() > 1 ? "," : "") + ("{\"slug\":\"" + slug + "\"}");
  source_.SetList(200, list + "]");
  for (const auto& slug : slugs) {
    if (slug != "gone" && slug != "corrupt") source_.SetBundle(slug, slug);
  }
  source_.SetBundle("corrupt", "not brotli at all", "br");
  StandIn(
      "sleep 0.3\n"
      "{ flock 9; echo $(( $(cat \"$LOG/running\") - 1 )) >\"$LOG/running\"; } 9>\"$LOG/lock\"\n"
      "case \"$bundle\" in\n"
      "  fail-*) echo \"cannot parse $bundle\" >&2; exit 1 ;;\n"
      "  noindex-*) printf '[{\"name\":\"/main.ts\",\"content\":\"%s\"}]\\n' \"$bundle\" ;;\n"
      "  *) printf '[{\"name\":\"/index.ts\",\"content\":\"%s\"},{\"name\":\"/lib/a.ts\",\"content\":\"x\"}]\\n'"
      " \"$bundle\" ;;\n"
      "esac\n");

  const RunResult alone = Sync({"taskset", "-c", "0"});
  EXPECT_EQ(MostAtOnce(), 1u);
  const RunResult side_by_side = Sync();
  const size_t most = MostAtOnce();
  EXPECT_LE(most, Slots());
  if (Slots() >= 2) {
    EXPECT_GE(most, 2u);
  }

  EXPECT_EQ(side_by_side.out, alone.out);
  EXPECT_EQ(side_by_side.err, alone.err);
  EXPECT_EQ(side_by_side.status, alone.status);
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "");
  const std::string& out = alone.out;
  EXPECT_NE(out.find("\n[2/9] Downloading: gone\n"
                     "⚠️  Download failed: download failed (status code: 404): function not found\n"
                     "\n[3/9] Downloading: ok-2\n✅ Download successful (2 file(s))\n"
                     "\n[4/9] Downloading: corrupt\n⚠️  Download failed: failed to read response data: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n[5/9] Downloading: fail-1\n"
                     "⚠️  Download failed: failed to parse eszip: failed to execute eszip parsing: "
                     "exit status 1\nStderr: cannot parse fail-1\n\n"
                     "\n[6/9] Downloading: ok-3\n✅ Download successful (2 file(s))\n"
                     "\n[7/9] Downloading: noindex-1\n✅ Download successful (1 file(s))\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n✅ Successfully downloaded 6/9 function(s)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n❌ Failed to download:\n   - gone\n   - corrupt\n   - fail-1\n"
                     "\n❌ Failed to deploy:\n   - noindex-1\n"),
            std::string::npos)
      << out;
  ExpectNoLeaks(sandbox_, alone);
  ExpectNoLeaks(sandbox_, side_by_side);

  // One Deno run per fetched and decoded bundle, each on a private script
  // under one of the pooled names, with the specified arguments and orvex's
  // working directory. (The corrupt body's run starts too, but is stopped
  // while the stand-in still waits for the end of its input, before it logs.)
  const auto runs = Lines(log_.Read("runs"));
  ASSERT_EQ(runs.size(), 14u);
  std::set<std::string> pooled;
  for (const auto& name : client::PooledScriptNames())
    pooled.insert(sandbox_.root() + "/tmp/" + name);
  const std::string prefix = "run --no-config --allow-env --allow-read ";
  for (const auto& run : runs) {
    ASSERT_TRUE(run.starts_with(prefix)) << run;
    const size_t bar = run.find('|');
    EXPECT_TRUE(pooled.contains(run.substr(prefix.size(), bar - prefix.size()))) << run;
    EXPECT_EQ(run.substr(bar, run.rfind('|') - bar), "|" + sandbox_.work() + "|600") << run;
  }
  EXPECT_EQ(target_.Uploads().size(), 10u);
}

// Every stand-in and script file is gone before the signal ends orvex:
// stand-ins that are all running when it comes, and one that runs while
// orvex waits on a fetch that hangs.
TEST_F(SyncParallelTest, AnInterruptStopsEveryExtraction) {
  if (Slots() < 2) GTEST_SKIP() << "one processor: one extraction at a time";
  struct Case {
    const char* what;
    std::vector<std::string> slugs;  // the last one's fetch hangs when `stall`
    bool stall;
    std::string signal_when;  // the stand-in's test before it signals orvex
  };
  const Case cases[] = {
      {"all running", {"a", "b"}, false, "[ $n -eq 2 ]"},
      {"during a fetch", {"a", "stalled"}, true, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Write("runs", "");
    log_.Write("running", "0");
    std::string list = "[";
    for (const auto& slug : c.slugs) {
      list += (list.size() > 1 ? "," : "") + ("{\"slug\":\"" + slug + "\"}");
      source_.SetBundle(slug, slug);
    }
    source_.SetList(200, list + "]");
    if (c.stall) source_.StallBundle(c.slugs.back());
    StandIn("if " + c.signal_when + "; then (sleep 0.2; kill -TERM $PPID) & fi\nexec sleep 30\n");
    const RunResult r = Sync();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(sandbox_.LeftInTmp(), std::vector<std::string>{});
    const auto pids = StandInPids();
    EXPECT_EQ(pids.size(), c.stall ? 1u : 2u);
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << "stand-in " << pid << " still runs";
  }
}

}  // namespace
}  // namespace orvex::testing
