// Choosing the command named by the leading words of a command line, and
// suggestions for a word that names none.
#include <algorithm>

#include "cli/command.h"
#include "cli/quote.h"

namespace orvex::cli {
namespace {

constexpr size_t kSuggestionDistance = 2;

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

size_t Levenshtein(const std::string& s, const std::string& t) {
  std::vector<size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[t.size()];
}

}  // namespace

// The words of `args` that may name subcommands: flags and the values they
// probably take are skipped. Whether a flag takes a value is judged by this
// command's flags; an unknown flag is assumed to take one.
std::vector<std::string> Command::StripFlags(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    bool has_eq = s.find('=') != std::string::npos;
    bool takes_value = false;
    if (s == "--") break;
    if (StartsWith(s, "--") && !has_eq) {
      Flag* f = LookupFlag(s.substr(2));
      takes_value = f == nullptr || f->TakesValue();
    } else if (s.size() == 2 && s[0] == '-' && !has_eq) {
      Flag* f = LookupShorthand(s[1]);
      takes_value = f == nullptr || f->TakesValue();
    }
    if (takes_value) {
      if (args.size() - i <= 2) break;  // the value would be the last word
      ++i;
    } else if (!s.empty() && s[0] != '-') {
      words.push_back(s);
    }
  }
  return words;
}

// `args` without the first word equal to `name` that is neither a flag nor a
// flag's value.
std::vector<std::string> Command::ArgsMinusFirst(const std::vector<std::string>& args,
                                                 const std::string& name) {
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    bool has_eq = s.find('=') != std::string::npos;
    if (s == "--") break;
    if (StartsWith(s, "--") && !has_eq) {
      Flag* f = LookupFlag(s.substr(2));
      if (f == nullptr || f->TakesValue()) ++pos;
      continue;
    }
    if (s.size() == 2 && s[0] == '-' && !has_eq) {
      Flag* f = LookupShorthand(s[1]);
      if (f == nullptr || f->TakesValue()) ++pos;
      continue;
    }
    if (!StartsWith(s, "-") && s == name) {
      std::vector<std::string> rest(args.begin(), args.begin() + pos);
      rest.insert(rest.end(), args.begin() + pos + 1, args.end());
      return rest;
    }
  }
  return args;
}

Command* Command::FindNext(const std::string& word) {
  for (const auto& c : children_) {
    if (c->Name() == word ||
        std::find(c->aliases.begin(), c->aliases.end(), word) != c->aliases.end()) {
      c->called_as_ = word;
      return c.get();
    }
  }
  return nullptr;
}

Command::Found Command::Find(const std::vector<std::string>& args) {
  Found found{this, args, std::nullopt};
  while (true) {
    std::vector<std::string> words = found.cmd->StripFlags(found.args);
    if (words.empty()) break;
    Command* next = found.cmd->FindNext(words[0]);
    if (next == nullptr) break;
    found.args = found.cmd->ArgsMinusFirst(found.args, words[0]);
    found.cmd = next;
  }
  // Below a group without an argument rule, a word that names nothing is
  // only an error at the root; deeper groups take it as an argument.
  Command* cmd = found.cmd;
  if (!cmd->args && cmd->HasSubCommands() && cmd->parent_ == nullptr) {
    std::vector<std::string> words = cmd->StripFlags(found.args);
    if (!words.empty()) {
      found.error = "unknown command " + Quote(words[0]) + " for " + Quote(cmd->CommandPath()) +
                    cmd->FindSuggestions(words[0]);
    }
  }
  return found;
}

std::string Command::FindSuggestions(const std::string& typed) const {
  std::string lower = Lower(typed);
  std::vector<std::string> names;
  for (const auto& c : children_) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = Lower(c->Name());
    if (Levenshtein(lower, name) <= kSuggestionDistance || StartsWith(name, lower)) {
      if (std::find(names.begin(), names.end(), c->Name()) == names.end()) {
        names.push_back(c->Name());
      }
    }
  }
  if (names.empty()) return "";
  std::string text = "\n\nDid you mean this?\n";
  for (const std::string& n : names) text += "\t" + n + "\n";
  return text;
}

}  // namespace orvex::cli
