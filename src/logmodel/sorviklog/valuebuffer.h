// ValueBuffer: the indicator values collected for one log row, per field,
// without repeats; and the process-wide pool of blank buffers.
//
// Buffers are reset between rows rather than freed: a reset keeps every
// field's list and the storage of every text it held, so once a buffer has
// seen a few rows, collecting values for the next one does not allocate.
#ifndef SORVIK_LOGMODEL_SORVIKLOG_VALUEBUFFER_H_
#define SORVIK_LOGMODEL_SORVIKLOG_VALUEBUFFER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logmodel/sorviklog/fields.h"
#include "logmodel/sorviklog/values.h"

namespace sorvik::sorviklog {

// Not copyable; one thread at a time.
class ValueBuffer final : public ValueWriter, public ValueWriterTo {
 public:
  ValueBuffer() = default;
  ValueBuffer(const ValueBuffer&) = delete;
  ValueBuffer& operator=(const ValueBuffer&) = delete;

  // True when no value was added since the last Reset.
  bool IsEmpty() const { return !dirty_; }
  // Whether the field's list holds exactly `value`.
  bool Contains(FieldID field, std::string_view value) const;
  // The field's list, sorted in place (ascending bytes); empty when the
  // field has no values. Valid until the buffer is next changed.
  std::span<const std::string> Get(FieldID field);
  // The fields whose lists are not empty, ascending.
  std::vector<FieldID> Fields() const;
  // A sorted copy of every list; a field whose list was emptied by Reset
  // maps to an empty list.
  std::map<FieldID, std::vector<std::string>> Inspect() const;

  // writer.WriteValues(field, list) for every field the buffer has held a
  // list for, empty lists included.
  void WriteValuesTo(ValueWriter& writer) const override;

  // Empties every list, keeping the fields and the storage.
  void Reset();

  // Calls fn(FieldID, std::span<const std::string>) for each field with
  // values, in the order the fields first received values, each list sorted
  // in place first. For writing rows.
  template <class F>
  void ForEachSorted(F&& fn) {
    for (List& list : index_) {
      if (list.size == 0) continue;
      std::sort(list.slots.begin(), list.slots.begin() + static_cast<std::ptrdiff_t>(list.size));
      fn(list.field, std::span<const std::string>(list.slots.data(), list.size));
    }
  }

 protected:
  void DoWriteValues(FieldID field, std::span<const std::string_view> values) override;

 private:
  // A field's values are slots[0, size); the slots beyond keep their
  // storage for reuse after Reset.
  struct List {
    FieldID field;
    std::vector<std::string> slots;
    size_t size = 0;
    // One bit per (length, last byte) class of the values held: a value
    // whose bit is clear is new without comparing it to every value.
    uint64_t classes = 0;

    std::span<const std::string> values() const { return {slots.data(), size}; }
  };

  const List* Find(FieldID field) const;
  List* Find(FieldID field) { return const_cast<List*>(static_cast<const ValueBuffer*>(this)->Find(field)); }

  // Few fields per row: a vector searched linearly beats a map.
  std::vector<List> index_;
  bool dirty_ = false;
};

// A blank buffer from the process-wide pool (a new one when the pool is
// empty). Safe from any thread.
std::unique_ptr<ValueBuffer> BlankValueBuffer();

// Resets the buffer and returns it to the pool; nothing for a null buffer.
// Safe from any thread.
void Recycle(std::unique_ptr<ValueBuffer> buffer);

}  // namespace sorvik::sorviklog

#endif  // SORVIK_LOGMODEL_SORVIKLOG_VALUEBUFFER_H_
