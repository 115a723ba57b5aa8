// The omit-empty codec extension: makes every field of every record that a
// JsonCodec describes omit-empty, by rewriting the field's tag as the codec
// sees it, so record declarations need not say so field by field.
//
// Register it as the first extension of a codec so that the extensions
// after it see the rewritten tags.
#ifndef SORVIK_LOGMODEL_OMITEMPTY_OMITEMPTY_H_
#define SORVIK_LOGMODEL_OMITEMPTY_OMITEMPTY_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace sorvik::omitempty {

// Rewrites each binding's tag with InjectTag(tag, key). Stops the program
// with "Anonymous field in struct descriptor" for an embedded field that
// reaches it (the codec lifts embedded records without a JSON name before
// this runs, so only a declaration the codec cannot flatten gets here).
class OmitEmptyExt : public json::CodecExtension {
 public:
  explicit OmitEmptyExt(std::string key) : key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  void OnStruct(json::RecordBindings& bindings) override;

 private:
  std::string key_;
};

// A new extension for the tag key (the log-event model uses "json").
std::shared_ptr<OmitEmptyExt> New(std::string key);

// The tag with "omitempty" among the options of every entry under `key`;
// when there is none (and the key is not empty), an entry key:",omitempty"
// is appended. A tag that does not parse comes back unchanged. A first
// entry under `key` named "-" stops the program with "JSON-omittted field in
// struct descriptor". (The codec gives a field tagged exactly json:"-" no
// binding, so in practice only json:"-,..." gets here: a field the codec
// would write under the name "-", which is never what its author meant.)
std::string InjectTag(std::string_view tag, std::string_view key);

// The field with its tag replaced by `tag` when that is not empty; every
// other part of the declaration is kept.
RecordField WithTag(const RecordField& field, std::string tag);

// Writes `message` to standard error and aborts: for programming errors in
// record declarations, which no input can cause or repair.
[[noreturn]] void FatalDeclarationError(const char* message);

}  // namespace sorvik::omitempty

#endif  // SORVIK_LOGMODEL_OMITEMPTY_OMITEMPTY_H_
