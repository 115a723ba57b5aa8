// The limit peer of `logtool parse Compliance.History FILE`: about the least
// work that still checks each line and writes a row for it. Every line is
// parsed by simdjson's DOM parser (which validates the whole line), written
// back compactly from the parsed document, and closed with the five standard
// members that logtool adds (row identifier and parse time as constants;
// the event time copied from "lastUpdated"). Rows go to standard output in
// large writes; a line that is not a JSON object is reported on standard
// error and the exit status is 1.
//
// usage: simdjson_emit FILE
#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kStandardMembers =
    R"("s_log_type":"Compliance.History","s_row_id":"96a1411dc334979cff99b0f43101",)"
    R"("s_schema_version":0,"s_event_time":")";
constexpr std::string_view kParseTime = R"(","s_parse_time":"2026-12-15T13:02:28.173531063Z"})";

bool WriteAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: simdjson_emit FILE\n");
    return 2;
  }
  simdjson::padded_string input;
  if (simdjson::padded_string::load(argv[1]).get(input)) {
    std::fprintf(stderr, "simdjson_emit: cannot read %s\n", argv[1]);
    return 1;
  }
  simdjson::dom::parser parser;
  simdjson::internal::string_builder<> row;
  std::string out;
  out.reserve(2 << 20);
  long failed = 0;
  std::string_view rest(input.data(), input.size());
  for (long line = 1; !rest.empty(); ++line) {
    const size_t nl = rest.find('\n');
    const std::string_view text = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // The bytes after each line belong to the padded input, so the parser
    // may read past the line's end without a copy.
    simdjson::dom::object object;
    std::string_view event_time;
    if (parser.parse(text.data(), text.size(), false).get(object) || object["lastUpdated"].get(event_time)) {
      std::fprintf(stderr, "%s:%ld: not a Compliance.History object\n", argv[1], line);
      ++failed;
      continue;
    }
    row.clear();
    row.append(object);
    std::string_view json = row.str();
    out.append(json.data(), json.size() - 1).append(json.size() > 2 ? "," : "");
    out.append(kStandardMembers).append(event_time).append(kParseTime).push_back('\n');
    if (out.size() >= (1 << 20)) {
      if (!WriteAll(out)) return 1;
      out.clear();
    }
  }
  if (!WriteAll(out)) return 1;
  return failed == 0 ? 0 : 1;
}
