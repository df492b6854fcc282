// A byte buffer for secrets: its whole allocation is overwritten with zeros
// before the memory goes back to the allocator, so a token or a verifier
// never stays behind in freed memory. Move-only; a moved-from buffer is empty.
//
//   platform::SecretBytes plain(text.size());
//   std::memcpy(plain.data(), text.data(), text.size());
//   ... use plain.view() ...   // zeroed when `plain` goes away
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kvn::platform {

// Overwrites `size` bytes with zeros in a way the compiler keeps.
void secure_zero(void* data, std::size_t size);

class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes.
  explicit SecretBytes(std::size_t size);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }
  // Makes the visible part shorter; the cut bytes are zeroed at once.
  void shrink(std::size_t size);

 private:
  void wipe();
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kvn::platform
