/*
 * Supplies the shared plumbing for value writers and scanners: string lists are turned into views
 * for DoWriteValues, functions and fields are wrapped as scanners, and a type's value-writing form
 * is looked up.
 */
#include "logmodel/sorviklog/values.h"

#include "absl/container/inlined_vector.h"

namespace sorvik::sorviklog {

const Capability kValueWriterToCapability{"sorviklog.ValueWriterTo"};

void ValueWriter::WriteValues(FieldID field, std::span<const std::string> values) {
  // Rows rarely carry more than a handful of values per field; beyond that
  // the views go to the heap.
  absl::InlinedVector<std::string_view, 16> views(values.begin(), values.end());
  DoWriteValues(field, std::span<const std::string_view>(views.data(), views.size()));
}

namespace {

class FuncScanner final : public ValueScanner {
 public:
  // Expects a non-null function; ScannerOfFunc filters null out first.
  explicit FuncScanner(ValueScannerFunc func) : func_(func) {}
  void ScanValues(ValueWriter& writer, std::string_view input) const override { func_(writer, input); }

 private:
  ValueScannerFunc func_;
};

class FieldScanner final : public ValueScanner {
 public:
  explicit FieldScanner(FieldID field) : field_(field) {}
  void ScanValues(ValueWriter& writer, std::string_view input) const override { field_.ScanValues(writer, input); }

 private:
  FieldID field_;
};

}  // namespace

ScannerPtr ScannerOfFunc(ValueScannerFunc func) {
  // Null in gives null out, so a caller can detect it before scanning.
  if (func == nullptr) return nullptr;
  return std::make_shared<FuncScanner>(func);
}

ScannerPtr ScannerOfField(FieldID field) { return std::make_shared<FieldScanner>(field); }

const ValueWriterToForm* ValueWriterToOf(const Type* type) {
  if (type == nullptr) return nullptr;
  const ValueWriterToForm* form = type->Get<ValueWriterToForm>(kValueWriterToCapability);
  // A form without a function counts as absent, so a non-null result can be called directly.
  return form != nullptr && form->write_values_to != nullptr ? form : nullptr;
}

}  // namespace sorvik::sorviklog
