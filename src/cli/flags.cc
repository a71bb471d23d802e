/*
 * Implements the two value kinds behind Flag, the help flag table and the FlagSet registry.
 * StringVarP and BoolVarP write the default into the caller's variable, keep it as text and wrap
 * the variable in a value object that writes through the pointer on each Set, so the variable must
 * outlive the set. Lookups scan in insertion order and return the first match, so a repeated name
 * or shorthand hides later ones.
 */
#include "cli/flags.h"

#include <algorithm>

#include "cli/quote.h"

namespace orvex::cli {
namespace {

class StringValue : public Value {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  // Any text is accepted, the empty one included, so a string flag never fails to parse.
  bool Set(const std::string& text, std::string*) override {
    *target_ = text;
    return true;
  }
  std::string String() const override { return *target_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* target_;
};

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  // Exactly six spellings count for each truth value. Anything else, such as "yes", leaves the
  // target unchanged and fills `reason` in the wording of Go's strconv.ParseBool.
  bool Set(const std::string& text, std::string* reason) override {
    if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
        text == "True") {
      *target_ = true;
      return true;
    }
    if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
        text == "False") {
      *target_ = false;
      return true;
    }
    if (reason) *reason = "strconv.ParseBool: parsing " + Quote(text) + ": invalid syntax";
    return false;
  }
  std::string String() const override { return *target_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
  bool IsBoolFlag() const override { return true; }

 private:
  bool* target_;
};

}  // namespace

bool Flag::DefaultIsZero() const {
  // A bool flag is at zero when its default text is "false"; any other flag is at zero when its
  // default is empty. FlagUsages prints "(default ...)" only when the flag is not at zero.
  return value->IsBoolFlag() ? default_value == "false" : default_value.empty();
}

std::string FlagUsages(std::vector<Flag*> flags) {
  // Sorting the by-value copy leaves the caller's order untouched; hidden flags are sorted too and
  // skipped just below.
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  struct Line {
    std::string text, usage;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    Line line;
    line.text =
        f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    if (f->TakesValue()) line.text += " " + f->value->Type();
    width = std::max(width, line.text.size());
    line.usage = f->usage;
    if (!f->DefaultIsZero()) {
      line.usage += " (default " +
                    (f->value->Type() == "string" ? Quote(f->default_value) : f->default_value) +
                    ")";
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const Line& line : lines) {
    out += line.text;
    // Pads to width + 3. If the widest text has 19 characters, a 12-character text gets 10 blanks,
    // so every usage starts at column 22.
    out.append(width - line.text.size() + 3, ' ');
    // Continuation lines of a multi-line usage line up with the first.
    for (char c : line.usage) {
      out += c;
      if (c == '\n') out.append(width + 3, ' ');
    }
    out += '\n';
  }
  return out;
}

void FlagSet::StringVarP(std::string* target, const std::string& name, const std::string& shorthand,
                         const std::string& def, const std::string& usage) {
  *target = def;
  auto flag = std::make_unique<Flag>();
  flag->name = name;
  flag->shorthand = shorthand;
  flag->usage = usage;
  flag->default_value = def;
  flag->value = std::make_unique<StringValue>(target);
  flags_.push_back(std::move(flag));
}

void FlagSet::BoolVarP(bool* target, const std::string& name, const std::string& shorthand,
                       bool def, const std::string& usage) {
  *target = def;
  auto flag = std::make_unique<Flag>();
  flag->name = name;
  flag->shorthand = shorthand;
  flag->usage = usage;
  flag->default_value = def ? "true" : "false";
  flag->value = std::make_unique<BoolValue>(target);
  flags_.push_back(std::move(flag));
}

Flag* FlagSet::Lookup(const std::string& name) {
  for (auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

const Flag* FlagSet::Lookup(const std::string& name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

// Only one-letter shorthands can match; a flag registered with a longer shorthand is never found
// by letter.
Flag* FlagSet::ShorthandLookup(char letter) {
  for (auto& f : flags_)
    if (f->shorthand.size() == 1 && f->shorthand[0] == letter) return f.get();
  return nullptr;
}

// Returns false both for a name with no flag and for a flag that was not given.
bool FlagSet::Changed(const std::string& name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

}  // namespace orvex::cli
