// Flags after pflag: each flag is bound to a variable of the caller's and
// holds its value behind a small Value interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvex::cli {

class Value {
 public:
  virtual ~Value() = default;
  // Sets from text; on failure returns false and fills `reason`.
  virtual bool Set(const std::string& text, std::string* reason) = 0;
  virtual std::string String() const = 0;
  virtual std::string Type() const = 0;  // "string", "bool"
  virtual bool IsBoolFlag() const { return false; }
};

struct Flag {
  std::string name;       // long name, without "--"
  std::string shorthand;  // one letter or empty
  std::string usage;
  std::string default_value;  // as text
  std::unique_ptr<Value> value;
  bool changed = false;  // given on the command line
  bool hidden = false;
  bool required = false;

  // A boolean flag given alone means "true"; other flags need a value.
  bool TakesValue() const { return !value->IsBoolFlag(); }
  bool DefaultIsZero() const;
};

// The flag table of a help text: one line per flag that is not hidden,
// sorted by long name, descriptions aligned three blanks after the longest
// flag text; each line ends with a line break.
std::string FlagUsages(std::vector<Flag*> flags);

class FlagSet {
 public:
  // Binds `*target`, setting it to `def` now.
  void StringVarP(std::string* target, const std::string& name, const std::string& shorthand,
                  const std::string& def, const std::string& usage);
  void BoolVarP(bool* target, const std::string& name, const std::string& shorthand, bool def,
                const std::string& usage);
  void StringVar(std::string* target, const std::string& name, const std::string& def,
                 const std::string& usage) {
    StringVarP(target, name, "", def, usage);
  }
  void BoolVar(bool* target, const std::string& name, bool def, const std::string& usage) {
    BoolVarP(target, name, "", def, usage);
  }

  Flag* Lookup(const std::string& name);
  Flag* ShorthandLookup(char letter);
  const Flag* Lookup(const std::string& name) const;
  bool Changed(const std::string& name) const;
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace orvex::cli
