// Flag parsing: long and single-letter flags, values joined with "=" or in
// the next word, grouped letters, "--" and "-".
#include <string_view>

#include "cli/command.h"
#include "cli/quote.h"

namespace orvex::cli {
namespace {

// Walks args_ once with pos_ as the cursor. ParseLong and ParseShort advance pos_ themselves when
// a flag takes the next word as its value, so that word is never seen as positional.
class FlagParser {
 public:
  FlagParser(Command& cmd, const std::vector<std::string>& args) : cmd_(cmd), args_(args) {}

  std::optional<std::string> Parse(std::vector<std::string>* positional) {
    while (pos_ < args_.size()) {
      const std::string& s = args_[pos_++];
      // Empty words, a lone "-" and any word not starting with '-' are kept as positional
      // arguments.
      if (s.size() < 2 || s[0] != '-') {
        positional->push_back(s);
        continue;
      }
      // Every word after "--" is positional even if it looks like a flag; "--" itself is dropped.
      if (s == "--") {
        positional->insert(positional->end(), args_.begin() + pos_, args_.end());
        return std::nullopt;
      }
      std::optional<std::string> error = s[1] == '-' ? ParseLong(s) : ParseShort(s);
      if (error) return error;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> ParseLong(const std::string& s) {
    std::string_view name = std::string_view(s).substr(2);
    // Rejects words such as "---x" and "--=x"; a bare "--" never gets here.
    if (name.empty() || name[0] == '-' || name[0] == '=') return "bad flag syntax: " + s;
    size_t eq = name.find('=');
    std::string flag_name(name.substr(0, eq));
    Flag* flag = cmd_.LookupFlag(flag_name);
    if (flag == nullptr) return "unknown flag: --" + flag_name;
    std::string value;
    if (eq != std::string_view::npos) {
      value = name.substr(eq + 1);
    } else if (!flag->TakesValue()) {
      value = "true";
    } else if (pos_ < args_.size()) {
      // The next word is taken even if it starts with '-', so "--token --name" sets token to
      // "--name".
      value = args_[pos_++];
    } else {
      return "flag needs an argument: " + s;
    }
    return Set(flag, value);
  }

  // A word of letters: each is a flag; the first that takes a value takes
  // the rest of the word ("-sf", "-s=f") or else the next word.
  std::optional<std::string> ParseShort(const std::string& s) {
    std::string_view letters = std::string_view(s).substr(1);
    while (!letters.empty()) {
      char c = letters[0];
      Flag* flag = cmd_.LookupShorthand(c);
      if (flag == nullptr) {
        return "unknown shorthand flag: " + QuoteRune(static_cast<unsigned char>(c)) + " in -" +
               std::string(letters);
      }
      std::string value;
      std::string_view rest = letters.substr(1);
      // An '=' right after a letter gives that letter the rest of the word, bool or not.
      // "-v=false" sets -v to false, and "-vn=x" sets -v to true, then -n to "x".
      if (letters.size() > 2 && letters[1] == '=') {
        value = letters.substr(2);
        rest = {};
      } else if (!flag->TakesValue()) {
        value = "true";
      } else if (letters.size() > 1) {
        value = letters.substr(1);
        rest = {};
      } else if (pos_ < args_.size()) {
        value = args_[pos_++];
      } else {
        return "flag needs an argument: " + QuoteRune(static_cast<unsigned char>(c)) + " in -" +
               std::string(letters);
      }
      // Letters before a failing one stay set and marked changed; the error ends the whole parse.
      if (auto error = Set(flag, value)) return error;
      letters = rest;
    }
    return std::nullopt;
  }

  static std::optional<std::string> Set(Flag* flag, const std::string& value) {
    std::string reason;
    if (!flag->value->Set(value, &reason)) {
      // The message names the flag in its help-table form, such as "-t, --token", whether it was
      // given long or short.
      std::string shown =
          flag->shorthand.empty() ? "--" + flag->name : "-" + flag->shorthand + ", --" + flag->name;
      return "invalid argument " + Quote(value) + " for " + Quote(shown) + " flag: " + reason;
    }
    // changed is set only after a successful Set, so a rejected value leaves the flag unmarked.
    flag->changed = true;
    return std::nullopt;
  }

  Command& cmd_;
  // Refers to the caller's vector, which must outlive the parser; ParseFlags uses the parser only
  // as a temporary within one call.
  const std::vector<std::string>& args_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> Command::ParseFlags(const std::vector<std::string>& args,
                                               std::vector<std::string>* positional) {
  return FlagParser(*this, args).Parse(positional);
}

}  // namespace orvex::cli
