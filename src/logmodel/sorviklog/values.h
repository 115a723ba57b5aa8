// The interfaces through which indicator values travel: writers that take
// values per field, scanners that recognise values in a piece of text, and
// types that write their own values.
#ifndef SORVIK_LOGMODEL_SORVIKLOG_VALUES_H_
#define SORVIK_LOGMODEL_SORVIKLOG_VALUES_H_

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/types.h"
#include "logmodel/sorviklog/fields.h"

namespace sorvik::sorviklog {

// Takes values for fields. Implementations override DoWriteValues; callers
// use the WriteValues forms.
class ValueWriter {
 public:
  virtual ~ValueWriter() = default;

  void WriteValues(FieldID field, std::span<const std::string_view> values) { DoWriteValues(field, values); }
  void WriteValues(FieldID field, std::initializer_list<std::string_view> values) {
    DoWriteValues(field, std::span<const std::string_view>(values.begin(), values.size()));
  }
  // One call with every text of `values`, however many.
  void WriteValues(FieldID field, std::span<const std::string> values);
  void WriteValue(FieldID field, std::string_view value) {
    DoWriteValues(field, std::span<const std::string_view>(&value, 1));
  }

 protected:
  virtual void DoWriteValues(FieldID field, std::span<const std::string_view> values) = 0;
};

// Recognises values in one text and writes them. Never fails: input it does
// not recognise gives no values. Implementations keep no state between
// calls, so one scanner serves every thread.
class ValueScanner {
 public:
  virtual ~ValueScanner() = default;
  virtual void ScanValues(ValueWriter& writer, std::string_view input) const = 0;
};

using ScannerPtr = std::shared_ptr<const ValueScanner>;

// A plain function serving as a scanner.
using ValueScannerFunc = void (*)(ValueWriter& writer, std::string_view input);
// The function as a scanner; null for a null function.
ScannerPtr ScannerOfFunc(ValueScannerFunc func);
// The field as a scanner (FieldID::ScanValues).
ScannerPtr ScannerOfField(FieldID field);

// Writes its own indicator values.
class ValueWriterTo {
 public:
  virtual ~ValueWriterTo() = default;
  virtual void WriteValuesTo(ValueWriter& writer) const = 0;
};

// The same ability for described types, as a capability of the type
// descriptor: present on T when a reference to a T value can write its
// values (Go's "*T implements ValueWriterTo"). The JSON encoding looks it up
// on each field type and calls it after encoding the field.
struct ValueWriterToForm {
  void (*write_values_to)(const void* value, ValueWriter& writer) = nullptr;
};
extern const Capability kValueWriterToCapability;  // -> const ValueWriterToForm*

// The capability of `type`, or null.
const ValueWriterToForm* ValueWriterToOf(const Type* type);

// Gives the described type T (which must have a member
// `void WriteValuesTo(ValueWriter&) const`) the capability. Start-up only.
template <class T>
void RegisterValueWriterTo() {
  static const ValueWriterToForm form{
      [](const void* value, ValueWriter& writer) { static_cast<const T*>(value)->WriteValuesTo(writer); }};
  TypeOf<T>()->SetCapability(&kValueWriterToCapability, &form);
}

}  // namespace sorvik::sorviklog

#endif  // SORVIK_LOGMODEL_SORVIKLOG_VALUES_H_
