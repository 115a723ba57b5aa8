// Field tags: the blank-separated key:"value" entries attached to record
// fields.
//
// Two readers exist on purpose. LookupTag (core/types) is lenient: it stops
// quietly at the first malformed entry, which is what callers that only want
// one value expect. ParseTag reads the whole tag and reports the first
// malformed entry, which is what code rewriting tags needs so that it never
// mangles a tag it does not understand.
#ifndef SORVIK_LOGMODEL_STRUCTFIELDS_TAG_H_
#define SORVIK_LOGMODEL_STRUCTFIELDS_TAG_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace sorvik::structfields {

// One entry of a tag: key:"name,option,option".
struct TagEntry {
  std::string key;
  std::string name;
  std::vector<std::string> options;

  bool HasOption(std::string_view option) const;

  friend bool operator==(const TagEntry&, const TagEntry&) = default;
};

// Every entry of the tag, in order. Fails with "bad syntax for struct tag
// key", "... pair" or "... value". A tag of blanks only has no entries.
ErrorOr<std::vector<TagEntry>> ParseTag(std::string_view tag);

// The entry as key:"value", the value quoted with Go-style escapes. Parsing
// the result gives the entry back.
std::string RenderTagEntry(const TagEntry& entry);

// The entries rendered and joined by single blanks.
std::string RenderTag(const std::vector<TagEntry>& entries);

}  // namespace sorvik::structfields

#endif  // SORVIK_LOGMODEL_STRUCTFIELDS_TAG_H_
