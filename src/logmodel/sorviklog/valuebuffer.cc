#include "logmodel/sorviklog/valuebuffer.h"

#include <cstring>
#include <mutex>

namespace sorvik::sorviklog {

const ValueBuffer::List* ValueBuffer::Find(FieldID field) const {
  for (const List& list : index_) {
    if (list.field == field) return &list;
  }
  return nullptr;
}

namespace {

uint64_t ClassBit(std::string_view value) {
  return uint64_t{1} << ((value.size() * 7 + static_cast<unsigned char>(value.back())) & 63);
}

bool Holds(std::span<const std::string> held, std::string_view value) {
  for (const std::string& h : held) {
    if (h.size() == value.size() && std::memcmp(h.data(), value.data(), value.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ValueBuffer::DoWriteValues(FieldID field, std::span<const std::string_view> values) {
  List* list = Find(field);
  bool appended = false;
  for (std::string_view value : values) {
    if (value.empty()) continue;
    const uint64_t bit = ClassBit(value);
    if (list != nullptr) {
      if ((list->classes & bit) != 0 && Holds(list->values(), value)) continue;
    } else {
      list = &index_.emplace_back();
      list->field = field;
    }
    list->classes |= bit;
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
  return Holds(list->values(), value);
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
  for (List& list : index_) {
    list.size = 0;
    list.classes = 0;
  }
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

// One blank buffer per thread in front of the pool: a thread that encodes
// row after row takes and returns the same buffer without touching the
// pool's lock, which its neighbours would otherwise fight over per row.
// The buffer goes with the thread.
thread_local std::unique_ptr<ValueBuffer> t_spare;

}  // namespace

std::unique_ptr<ValueBuffer> BlankValueBuffer() {
  if (t_spare != nullptr) return std::move(t_spare);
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
  if (t_spare == nullptr) {
    t_spare = std::move(buffer);
    return;
  }
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mu);
  pool.free.push_back(std::move(buffer));
}

}  // namespace sorvik::sorviklog
