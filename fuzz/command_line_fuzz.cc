// The command line: argument vectors (words separated by NUL bytes in the
// input) through orvex's whole command tree, help, usage, errors and
// completion included. The handlers are replaced by stand-ins so that no
// request is made and no file is read; what is checked is the framework.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "fuzz_support.h"

namespace {

int stub_runs = 0;

void StubHandlers(orvex::cli::Command& cmd) {
  if (cmd.run) {
    cmd.run = [](orvex::cli::Command&, const std::vector<std::string>&) {
      ++stub_runs;
      return 0;
    };
  }
  for (const auto& child : cmd.Commands()) StubHandlers(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::vector<std::string> args;
  const std::string_view text = orvex::fuzz::AsText(data, size);
  if (!text.empty()) {
    size_t start = 0;
    while (true) {
      const size_t end = text.find('\0', start);
      args.emplace_back(text.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  auto root = orvex::cmd::NewRootCommand();
  StubHandlers(*root);
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  const int runs_before = stub_runs;
  const orvex::cli::Command::Outcome outcome = root->Execute(args);
  FUZZ_CHECK(outcome.status == 0 || outcome.status == 1);
  if (outcome.error) {
    // A command-line error is reported on standard error and runs nothing.
    FUZZ_CHECK(!err.str().empty());
    FUZZ_CHECK(stub_runs == runs_before);
  }
  return 0;
}
