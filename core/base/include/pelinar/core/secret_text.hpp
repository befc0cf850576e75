// Secret text: passwords, tokens and pass phrases while the program holds them.
//
// A crash dump or a later reuse of the heap must not find a secret the program has dropped. So
// every buffer that held the bytes is overwritten before it goes back to the allocator (also
// the old buffer of a growing text), and the object's own inline buffer is overwritten when it
// is moved from or destroyed. A secret is never converted to std::string implicitly; view()
// hands it to code that only reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pelinar::core {

// Overwrites bytes in a way the compiler may not drop as a dead store.
void wipe_bytes(void* data, std::size_t size);

// std::allocator that overwrites every block before freeing it.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_bytes(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text.data(), text.size()) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  // Taking a secret from plain text copies it in (the caller still owns and wipes its own copy).
  SecretText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const { return {text_.data(), text_.size()}; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  // Building a secret in place; reserve() first when the final size is known, so no partial
  // copy is left behind by a growing buffer (the allocator wipes those anyway).
  void reserve(std::size_t n) { text_.reserve(n); }
  void append(std::string_view more) { text_.append(more.data(), more.size()); }
  void push_back(char c) { text_.push_back(c); }
  void assign(std::string_view text) {
    wipe();
    text_.assign(text.data(), text.size());
  }

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }
  friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }

 private:
  // The whole capacity, so also the inline buffer of a short text and bytes past its end.
  void wipe() noexcept {
    wipe_bytes(text_.data(), text_.capacity());
    text_.clear();
  }

  std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> text_;
};

}  // namespace pelinar::core
