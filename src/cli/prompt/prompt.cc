/*
 * Asks a question on a stream until an answer passes every validator, and returns that answer
 * trimmed. A rejected answer prints its reason and the prompt comes again, so only the end of the
 * input or a read failure ends the loop without an answer.
 */
#include "cli/prompt/prompt.h"

#include <iostream>

#include "core/instant/instant.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace sorvik::prompt {
namespace {

// The prompt without its trailing ": " reads better inside a message.
std::string_view PromptName(std::string_view prompt) {
  std::string_view name = unicode::TrimSpace(prompt);
  // "Start date: " becomes "Start date"; just one colon is dropped.
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return name;
}

}  // namespace

Error NonemptyValidator(std::string_view answer) {
  if (answer.empty()) return Error::WithStack("input is blank, please try again");
  return {};
}

// A blank answer passes, so a date is optional unless NonemptyValidator is in the list as well.
Error DateValidator(std::string_view answer) {
  if (answer.empty()) return {};
  auto day = Instant::ParseDate(answer);
  if (!day.ok()) return Error::WithStack("invalid date: " + day.error().message());
  return {};
}

const Error& ErrNoMoreInput() {
  // Allocated once and never deleted, so the reference stays valid even while static objects are
  // destroyed at exit.
  static const Error* const kErr = new Error(Error::New("no more input"));
  return *kErr;
}

ErrorOr<std::string> Read(std::string_view prompt, const std::vector<Validator>& validators) {
  return Read(std::cin, std::cout, prompt, validators);
}

ErrorOr<std::string> Read(std::istream& in, std::ostream& out, std::string_view prompt,
                          const std::vector<Validator>& validators) {
  std::string line;
  for (;;) {
    out << prompt << std::flush;
    // A last line without a line feed still counts as an answer.
    if (!std::getline(in, line)) {
      if (in.bad()) out << "read string failed: input/output error\n";
      // Ends the dangling prompt line before anyone else writes.
      out << "\n" << std::flush;
      return Error::Wrap(ErrNoMoreInput(), "no answer to the prompt " + text::Quote(PromptName(prompt)));
    }
    std::string answer(unicode::TrimSpace(line));
    Error rejected;
    // The first rejection wins, so the validators' order decides which reason is shown. With no
    // validators even a blank answer is accepted.
    for (const Validator& validate : validators) {
      rejected = validate(answer);
      if (rejected) break;
    }
    if (!rejected) return answer;
    out << rejected.message() << "\n";
  }
}

}  // namespace sorvik::prompt
