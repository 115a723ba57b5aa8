/*
 * Registers typed options and parses command-line words into the variables bound to them.
 * StringVar and BoolVar store the default in the target and then call Var, which records the
 * default's text for the listing. Parse steps through the words with ParseOne, which shares its
 * position in next_ and collects non-option words in rest_. A syntax or value error is printed
 * with the usage before it is returned, so a caller just maps the result with ExitStatus. Targets
 * are kept as plain pointers and must outlive parsing.
 */
#include "cli/flags/flags.h"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "core/goparse/goparse.h"
#include "core/text/text.h"

namespace sorvik::flags {
namespace {

class StringValue : public Value {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  std::string String() const override { return *target_; }
  Error Set(std::string_view text) override {
    target_->assign(text);
    return {};
  }
  std::string TypeName() const override { return "string"; }
  bool IsZero(std::string_view text) const override { return text.empty(); }

 private:
  std::string* target_;
};

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  std::string String() const override { return *target_ ? "true" : "false"; }
  Error Set(std::string_view text) override {
    // Go's strconv.ParseBool set; the message is the one Go's flag package prints.
    ErrorOr<bool> v = goparse::ParseBool(text);
    // The target keeps its earlier value when the text is not a boolean.
    if (!v.ok()) return Error::New("parse error");
    *target_ = *v;
    return {};
  }
  // Makes ParseOne leave the next word alone: "-verbose false" sets verbose to true and treats
  // "false" as a non-option word. Turning it off takes "-verbose=false".
  bool IsBoolFlag() const override { return true; }
  std::string TypeName() const override { return ""; }
  bool IsZero(std::string_view text) const override { return text == "false"; }

 private:
  bool* target_;
};

// Splits a back-quoted word out of the help text: "a `file` name" lists the
// option as "-x file" with help "a file name". Without one the value's type
// name is used.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  size_t i = usage.find('`');
  if (i != std::string::npos) {
    size_t j = usage.find('`', i + 1);
    // A lone back quote has no partner, so the help text stays as it is and the type name is used.
    if (j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  return {flag.value->TypeName(), usage};
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text. PrintDefaults replaces a line feed with text that
  // itself starts with one, so resuming at pos would never end.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

}  // namespace

bool Value::IsZero(std::string_view text) const { return text.empty(); }

const Error& ErrHelp() {
  // Allocated once and never freed, so the reference stays valid until the process ends.
  static const Error* const kHelp = new Error(Error::New("flag: help requested"));
  return *kHelp;
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::StringVar(std::string* target, std::string name, std::string default_value, std::string usage) {
  *target = std::move(default_value);
  // The default must already be in the target here, because Var reads it back through String().
  Var(std::make_shared<StringValue>(target), std::move(name), std::move(usage));
}

void FlagSet::BoolVar(bool* target, std::string name, bool default_value, std::string usage) {
  *target = default_value;
  Var(std::make_shared<BoolValue>(target), std::move(name), std::move(usage));
}

void FlagSet::Var(std::shared_ptr<Value> value, std::string name, std::string usage) {
  // Defining a name twice is a programming error and ends the process.
  if (formal_.count(name) != 0) {
    std::cerr << name_ << " flag redefined: " << name << "\n";
    std::abort();
  }
  // Braced initializers run left to right, so String() is called before value is moved away. The
  // name is copied because the next line still needs it as the key.
  Flag flag{name, std::move(usage), value->String(), std::move(value)};
  formal_.emplace(std::move(name), std::move(flag));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

std::ostream& FlagSet::Output() const { return out_ != nullptr ? *out_ : std::cerr; }

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  if (name_.empty()) {
    Output() << "Usage:\n";
  } else {
    Output() << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  std::string out;
  for (const auto& [name, flag] : formal_) {
    std::string line = "  -" + name;
    auto [word, usage] = UnquoteUsage(flag);
    if (!word.empty()) line += " " + word;
    // A one-letter boolean keeps its help on the same line.
    if (line.size() <= 4) {
      line += "\t";
    } else {
      line += "\n    \t";
    }
    line += ReplaceAll(usage, "\n", "\n    \t");
    // Defaults equal to the type's zero text, "" or "false", are not listed.
    if (!flag.value->IsZero(flag.default_text)) {
      if (flag.value->TypeName() == "string") {
        line += " (default " + text::Quote(flag.default_text) + ")";
      } else {
        line += " (default " + flag.default_text + ")";
      }
    }
    out += line;
    out += '\n';
  }
  Output() << out;
}

Error FlagSet::Fail(std::string message) {
  Output() << message << '\n';
  Usage();
  return Error::New(std::move(message));
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  args_ = args;
  next_ = 0;
  rest_.clear();
  Error error;
  // ParseOne returns false both at the end of the options and on an error; the error alone tells
  // the two apart.
  while (ParseOne(&error)) {
  }
  if (error) return error;
  // Adds the words not yet looked at, such as those after "--" or from the first non-option word
  // on when options may not be interspersed.
  rest_.insert(rest_.end(), args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
  return {};
}

bool FlagSet::ParseOne(Error* error) {
  if (next_ >= args_.size()) return false;
  const std::string& s = args_[next_];
  // An empty word or a lone "-" counts as a non-option. The size test also makes reading s[1]
  // below valid.
  if (s.size() < 2 || s[0] != '-') {
    if (!interspersed_) return false;
    rest_.push_back(s);
    ++next_;
    return true;
  }
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options
      ++next_;
      return false;
    }
  }
  std::string name = s.substr(dashes);
  // Rejects forms such as "---x" and "-=x".
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    *error = Fail("bad flag syntax: " + s);
    return false;
  }
  // Moves past the option now, so that next_ points at a possible separate value.
  ++next_;
  bool has_value = false;
  std::string value;
  // An '=' in first place was rejected above, so search from the second.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    // The split is at the first '=': "-a=b=c" gives the name "a" and the value "b=c". has_value
    // keeps "-a=", an explicit empty value, apart from no value.
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached just when the program has not defined the name itself, so its own -h or -help would
    // win.
    if (name == "help" || name == "h") {
      Usage();
      *error = ErrHelp();
      return false;
    }
    *error = Fail("flag provided but not defined: -" + name);
    return false;
  }
  Value& v = *it->second.value;
  if (v.IsBoolFlag()) {
    if (has_value) {
      if (Error err = v.Set(value)) {
        *error = Fail("invalid boolean value " + text::Quote(value) + " for -" + name + ": " + err.message());
        return false;
      }
    } else if (Error err = v.Set("true")) {
      *error = Fail("invalid boolean flag " + name + ": " + err.message());
      return false;
    }
    return true;
  }
  // The next word is taken whatever it looks like: "-start -end" sets start to "-end".
  if (!has_value && next_ < args_.size()) {
    value = args_[next_++];
    has_value = true;
  }
  if (!has_value) {
    *error = Fail("flag needs an argument: -" + name);
    return false;
  }
  if (Error err = v.Set(value)) {
    *error = Fail("invalid value " + text::Quote(value) + " for flag -" + name + ": " + err.message());
    return false;
  }
  return true;
}

int ExitStatus(const Error& parse_result) {
  // Asking for help is a success; other parse errors give 2.
  if (parse_result.ok() || parse_result == ErrHelp()) return 0;
  return 2;
}

}  // namespace sorvik::flags
