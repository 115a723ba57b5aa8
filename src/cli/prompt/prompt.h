// A question-and-answer loop on the terminal.
//
// Read writes a prompt, reads one line, trims it and runs validators over it;
// a rejected answer prints the validator's message and asks again. When the
// input can deliver no further line, Read stops asking and returns an error
// that names the prompt.
#ifndef SORVIK_CLI_PROMPT_PROMPT_H_
#define SORVIK_CLI_PROMPT_PROMPT_H_

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace sorvik::prompt {

// Takes the trimmed answer; returns an error whose message is shown to the
// user, or success to accept it.
using Validator = std::function<Error(std::string_view answer)>;

// Rejects the empty answer: "input is blank, please try again".
Error NonemptyValidator(std::string_view answer);

// Accepts the empty answer and any existing calendar day written
// YYYY-MM-DD; otherwise "invalid date: <why the day did not parse>".
Error DateValidator(std::string_view answer);

// The cause of Read's error once the input is exhausted (end of input or a
// read error that leaves nothing more to read); test with Error::Is.
const Error& ErrNoMoreInput();

// Asks on standard output, reads standard input.
ErrorOr<std::string> Read(std::string_view prompt, const std::vector<Validator>& validators = {});

// The same on the given streams.
ErrorOr<std::string> Read(std::istream& in, std::ostream& out, std::string_view prompt,
                          const std::vector<Validator>& validators = {});

}  // namespace sorvik::prompt

#endif  // SORVIK_CLI_PROMPT_PROMPT_H_
