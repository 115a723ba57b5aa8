#include "logmodel/sorviklog/valuebuffer.h"

#include <mutex>

namespace sorvik::sorviklog {

const ValueBuffer::List* ValueBuffer::Find(FieldID field) const {
  for (const List& list : index_) {
    if (list.field == field) return &list;
  }
  return nullptr;
}

void ValueBuffer::DoWriteValues(FieldID field, std::span<const std::string_view> values) {
  List* list = Find(field);
  bool appended = false;
  for (std::string_view value : values) {
    if (value.empty()) continue;
    if (list != nullptr) {
      std::span<const std::string> held = list->values();
      if (std::find(held.begin(), held.end(), value) != held.end()) continue;
    } else {
      list = &index_.emplace_back();
      list->field = field;
    }
    if (list->size < list->slots.size()) {
      list->slots[list->size].assign(value);  // reuses the slot's storage
    } else {
      list->slots.emplace_back(value);
    }
    ++list->size;
    appended = true;
  }
  if (appended) dirty_ = true;
}

bool ValueBuffer::Contains(FieldID field, std::string_view value) const {
  const List* list = Find(field);
  if (list == nullptr) return false;
  std::span<const std::string> held = list->values();
  return std::find(held.begin(), held.end(), value) != held.end();
}

std::span<const std::string> ValueBuffer::Get(FieldID field) {
  List* list = Find(field);
  if (list == nullptr || list->size == 0) return {};
  std::sort(list->slots.begin(), list->slots.begin() + static_cast<std::ptrdiff_t>(list->size));
  return list->values();
}

std::vector<FieldID> ValueBuffer::Fields() const {
  std::vector<FieldID> out;
  for (const List& list : index_) {
    if (list.size > 0) out.push_back(list.field);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::map<FieldID, std::vector<std::string>> ValueBuffer::Inspect() const {
  std::map<FieldID, std::vector<std::string>> out;
  for (const List& list : index_) {
    std::vector<std::string>& copy = out[list.field];
    copy.assign(list.values().begin(), list.values().end());
    std::sort(copy.begin(), copy.end());
  }
  return out;
}

void ValueBuffer::WriteValuesTo(ValueWriter& writer) const {
  for (const List& list : index_) writer.WriteValues(list.field, list.values());
}

void ValueBuffer::Reset() {
  for (List& list : index_) list.size = 0;
  dirty_ = false;
}

namespace {

// Blank buffers for reuse. It holds at most as many buffers as were ever in
// use at once, so it needs no bound of its own.
struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<ValueBuffer>> free;
};

Pool& ThePool() {
  static Pool* pool = new Pool();
  return *pool;
}

}  // namespace

std::unique_ptr<ValueBuffer> BlankValueBuffer() {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.free.empty()) {
      std::unique_ptr<ValueBuffer> buffer = std::move(pool.free.back());
      pool.free.pop_back();
      return buffer;
    }
  }
  return std::make_unique<ValueBuffer>();
}

void Recycle(std::unique_ptr<ValueBuffer> buffer) {
  if (buffer == nullptr) return;
  buffer->Reset();
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mu);
  pool.free.push_back(std::move(buffer));
}

}  // namespace sorvik::sorviklog
