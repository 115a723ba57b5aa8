/*
 * Walks one record's bindings and swaps each field's tag for the one InjectTag builds with the
 * extension's key, ending the program at an embedded field.
 */
#include "logmodel/omitempty/omitempty.h"

namespace sorvik::omitempty {

std::shared_ptr<OmitEmptyExt> New(std::string key) { return std::make_shared<OmitEmptyExt>(std::move(key)); }

RecordField WithTag(const RecordField& field, std::string tag) {
  RecordField out = field;
  // An empty `tag` keeps the old one, so this cannot clear a tag.
  if (!tag.empty()) out.tag = std::move(tag);
  return out;
}

void OmitEmptyExt::OnStruct(json::RecordBindings& bindings) {
  for (json::FieldBinding& binding : bindings.fields) {
    if (binding.field.embedded) FatalDeclarationError("Anonymous field in struct descriptor");
    // Only the tag changes: names, encoder and decoder were chosen already.
    binding.field = WithTag(binding.field, InjectTag(binding.field.tag, key_));
  }
}

}  // namespace sorvik::omitempty
