// A typed, non-owning pointer slot that JSON writers and readers carry for
// the code that drives them (for example the result being encoded), so that
// nested encoders can reach context without globals.
#ifndef SORVIK_CORE_JSONIO_ATTACHMENT_H_
#define SORVIK_CORE_JSONIO_ATTACHMENT_H_

namespace sorvik::jsonio {

class Attachment {
 public:
  // The empty attachment.
  Attachment() = default;

  // Wraps `ptr`, remembering its type; the pointee is not owned.
  template <typename T>
  static Attachment Of(T* ptr) {
    Attachment a;
    a.tag_ = &kTag<T>;
    a.ptr_ = const_cast<void*>(static_cast<const void*>(ptr));
    return a;
  }

  // The pointer when this holds a T*, otherwise nullptr (also when empty).
  template <typename T>
  T* As() const {
    return tag_ == &kTag<T> ? static_cast<T*>(ptr_) : nullptr;
  }

  bool empty() const { return ptr_ == nullptr; }

 private:
  // One address per type; inline variables are unique across the program.
  template <typename T>
  static inline const char kTag = 0;

  const void* tag_ = nullptr;
  void* ptr_ = nullptr;
};

}  // namespace sorvik::jsonio

#endif  // SORVIK_CORE_JSONIO_ATTACHMENT_H_
