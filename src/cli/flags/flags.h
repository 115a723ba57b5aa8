// A command-line flag parser with the conventions of Go's flag package.
//
// Options are written -name value, -name=value, or for booleans -name and
// -name=<bool>; one or two leading dashes are accepted. Parsing stops at the
// first argument that is not an option or after a lone "--" (with
// SetInterspersed, only after "--": arguments and options may then mix). An
// option given twice keeps its last value. Errors are written, one line each, to the
// output (standard error unless replaced), followed by the usage text.
//
// The parser never exits the process: Parse returns an error and the caller
// decides (conventionally exit status 2 for an option error and 0 for
// ErrHelp(), see ExitStatus).
#ifndef SORVIK_CLI_FLAGS_FLAGS_H_
#define SORVIK_CLI_FLAGS_FLAGS_H_

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace sorvik::flags {

// The value behind one option. Set receives the text from the command line.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  virtual Error Set(std::string_view text) = 0;
  // Boolean options take no argument: "-name" alone means Set("true").
  virtual bool IsBoolFlag() const { return false; }
  // The word shown after the option name in the usage listing when the help
  // text names none in back quotes; empty for none.
  virtual std::string TypeName() const { return "value"; }
  // Whether `text` is the zero value of this kind; such defaults are not
  // shown in the usage listing.
  virtual bool IsZero(std::string_view text) const;
};

// A declared option.
struct Flag {
  std::string name;
  std::string usage;
  std::string default_text;  // String() of the value when declared
  std::shared_ptr<Value> value;
};

// Parsing ended because -h or -help was given; the usage text was printed.
const Error& ErrHelp();

class FlagSet {
 public:
  // `name` is the program name used by the default usage printer.
  explicit FlagSet(std::string name);

  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Declares options whose values live in *target; *target is set to the
  // default now. Declaring a name twice is a programming error and aborts.
  void StringVar(std::string* target, std::string name, std::string default_value, std::string usage);
  void BoolVar(bool* target, std::string name, bool default_value, std::string usage);
  void Var(std::shared_ptr<Value> value, std::string name, std::string usage);

  // Parses the arguments after the program name. On an option error the
  // message and then the usage text are written to Output(); on -h/-help
  // only the usage text is written and ErrHelp() is returned.
  Error Parse(const std::vector<std::string>& args);

  // The arguments that are not options, in order.
  const std::vector<std::string>& Args() const { return rest_; }

  // Whether options may follow arguments ("cmd NAME -opt v"); off by default,
  // as in Go's flag package. "-" alone is always an argument.
  void SetInterspersed(bool interspersed) { interspersed_ = interspersed; }

  // Where messages and usage go (standard error by default).
  std::ostream& Output() const;
  void SetOutput(std::ostream* out) { out_ = out; }

  // Replaces the usage printer called on -h, -help and option errors.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  // Calls the usage printer.
  void Usage() const;

  // Writes the listing of all options in name order.
  void PrintDefaults() const;

  const std::string& name() const { return name_; }
  const Flag* Lookup(std::string_view name) const;

 private:
  // Returns true when an option was consumed, false when parsing stops.
  bool ParseOne(Error* error);
  Error Fail(std::string message);

  std::string name_;
  std::ostream* out_ = nullptr;
  std::function<void()> usage_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::vector<std::string> args_;
  size_t next_ = 0;
  bool interspersed_ = false;
  std::vector<std::string> rest_;
};

// The exit status conventional for the result of Parse: 0 for success and
// for ErrHelp(), 2 for any option error.
int ExitStatus(const Error& parse_result);

}  // namespace sorvik::flags

#endif  // SORVIK_CLI_FLAGS_FLAGS_H_
