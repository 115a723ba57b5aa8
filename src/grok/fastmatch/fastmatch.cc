#include "grok/fastmatch/fastmatch.h"

#include "core/text/text.h"

namespace sorvik::fastmatch {
ErrorOr<std::vector<Segment>> Split(std::string_view tmpl, std::string_view start_tag, std::string_view end_tag) {
  if (start_tag.empty() || end_tag.empty()) {
    return Error::New("template delimiters must not be empty");
  }
  std::vector<Segment> out;
  size_t pos = 0;
  while (pos < tmpl.size()) {
    size_t open = tmpl.find(start_tag, pos);
    if (open == std::string_view::npos) break;
    if (open > pos) out.push_back({Segment::Kind::kText, tmpl.substr(pos, open - pos)});
    size_t inside = open + start_tag.size();
    size_t close = tmpl.find(end_tag, inside);
    if (close == std::string_view::npos) {
      return Errorf("missing end tag {} for the start tag at offset {} of {}", text::Quote(end_tag), open,
                    text::Quote(tmpl));
    }
    out.push_back({Segment::Kind::kTag, tmpl.substr(inside, close - inside)});
    pos = close + end_tag.size();
  }
  if (pos < tmpl.size()) out.push_back({Segment::Kind::kText, tmpl.substr(pos)});
  return out;
}

const RE2& TagPattern() {
  static const RE2* tag_pattern = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2(R"(%{\s*(?P<tag>[^}]*)\s*})", options);
  }();
  return *tag_pattern;
}

}  // namespace sorvik::fastmatch
