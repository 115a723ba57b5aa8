#include "cli/prompt/prompt.h"

#include <iostream>

#include "core/instant/instant.h"
#include "core/text/text.h"

namespace sorvik::prompt {
namespace {

// Unicode white space as Go's unicode.IsSpace sees it, on UTF-8 text: the
// ASCII blanks plus U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. Returns the byte length of the space at `i`
// (scanning forwards), or 0.
size_t SpaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if (i + 2 >= s.size()) return 0;
  unsigned char d = static_cast<unsigned char>(s[i + 1]);
  unsigned char e = static_cast<unsigned char>(s[i + 2]);
  if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
  if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF))
    return 3;                                           // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of a white-space character that ends at `end` (exclusive).
size_t SpaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (SpaceAt(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = SpaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t n = SpaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

// The prompt without its trailing ": " reads better inside a message.
std::string_view PromptName(std::string_view prompt) {
  std::string_view name = TrimSpace(prompt);
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return name;
}

}  // namespace

Error NonemptyValidator(std::string_view answer) {
  if (answer.empty()) return Error::WithStack("input is blank, please try again");
  return {};
}

Error DateValidator(std::string_view answer) {
  if (answer.empty()) return {};
  auto day = Instant::ParseDate(answer);
  if (!day.ok()) return Error::WithStack("invalid date: " + day.error().message());
  return {};
}

const Error& ErrNoMoreInput() {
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
      return Error::Wrap(ErrNoMoreInput(),
                         "no answer to the prompt " + text::Quote(PromptName(prompt)));
    }
    std::string answer(TrimSpace(line));
    Error rejected;
    for (const Validator& validate : validators) {
      rejected = validate(answer);
      if (rejected) break;
    }
    if (!rejected) return answer;
    out << rejected.message() << "\n";
  }
}

}  // namespace sorvik::prompt
