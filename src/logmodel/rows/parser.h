// The JSON log parser: one JSON line in, one validated Result out.
//
//   JSONParserFactory factory;
//   factory.LogType = "AWS.Example";
//   factory.NewEvent = [] { return Any::Of(ExampleEvent{}); };
//   auto parser = factory.NewParser(Any());
//   auto results = (*parser)->ParseLog(line);
//
// A parser reuses one JsonReader and one read buffer for every line; only
// the event and the result are made per line. It is used by one thread at
// a time; a factory is immutable and may make parsers on any thread.
#ifndef SORVIK_LOGMODEL_ROWS_PARSER_H_
#define SORVIK_LOGMODEL_ROWS_PARSER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/instant/instant.h"
#include "core/json/json.h"
#include "core/types/types.h"
#include "core/validate/validate.h"
#include "logmodel/sorviklog/sorviklog.h"

namespace sorvik::rows {

class LogParser {
 public:
  virtual ~LogParser() = default;
  // The results of one line, or why it could not be parsed. The parser
  // stays usable after an error.
  virtual ErrorOr<std::vector<sorviklog::Result>> ParseLog(std::string_view line) = 0;

  // ParseLog for callers of many lines: the line's results replace what
  // `out` held. Given the same list line after line, a parser may reuse the
  // results in it (their texts keep their memory), so that nothing is
  // allocated per row. On an error `out` is left empty. The default goes
  // through ParseLog.
  virtual Error ParseLogInto(std::string_view line, std::vector<sorviklog::Result>& out);
};

class LogParserFactory {
 public:
  virtual ~LogParserFactory() = default;
  // `params` is whatever the factory chooses to interpret.
  virtual ErrorOr<std::unique_ptr<LogParser>> NewParser(const Any& params) const = 0;
};

// A plain function serving as a LogParserFactory.
class FactoryFunc final : public LogParserFactory {
 public:
  using Func = std::function<ErrorOr<std::unique_ptr<LogParser>>(const Any& params)>;
  explicit FactoryFunc(Func fn) : fn_(std::move(fn)) {}
  ErrorOr<std::unique_ptr<LogParser>> NewParser(const Any& params) const override { return fn_(params); }

 private:
  Func fn_;
};

// Makes parsers of JSON lines into events of one record type.
struct JSONParserFactory final : LogParserFactory {
  // Stamped on every result.
  std::string LogType;
  Int Version = 0;
  // A new, empty event (a record, or a reference to one). Required: a
  // parser without it fails every line.
  std::function<Any()> NewEvent;
  // The configuration that decodes lines; the package's codec when null.
  // Must outlive the parsers.
  const json::JsonCodec* JSON = nullptr;
  // Checks a decoded event; ValidateStruct when not set.
  std::function<Error(const Any& event)> Validate;
  // The read buffer's size in bytes; values below 512 mean 512.
  Int ReadBufferSize = 0;
  // Row identifiers; the process-wide generator when not set.
  std::function<std::string()> NextRowID;
  // The parse time; the current time when not set.
  std::function<Instant()> Now;

  static constexpr Int kMinReadBufferSize = 512;

  // Ignores the parameters; never fails.
  ErrorOr<std::unique_ptr<LogParser>> NewParser(const Any& params) const override;
};

// Validates the event (a record or a reference to one) with the package's
// struct validator.
Error ValidateStruct(const Any& event);

// A struct validator with the default rules (from "validate" tag entries)
// and the nullable types registered, so that their rules apply to the value
// they hold and an absent value counts as missing.
std::unique_ptr<validate::Validator> NewValidator();

// The package's validator (built by InitValidator, or on first use).
const validate::Validator& PackageValidator();

}  // namespace sorvik::rows

#endif  // SORVIK_LOGMODEL_ROWS_PARSER_H_
