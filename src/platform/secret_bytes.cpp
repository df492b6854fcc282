// Zeroing through libsodium, which the optimiser cannot drop.
#include "platform/secret_bytes.h"

#include <sodium.h>

#include <utility>

namespace kvn::platform {

void secure_zero(void* data, std::size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

SecretBytes::SecretBytes(std::size_t size)
    : bytes_(size == 0 ? nullptr : std::make_unique<std::uint8_t[]>(size)), size_(size), capacity_(size) {}

// Moving the unique_ptr would leave the source's counts describing a null buffer, so both are
// exchanged for zero.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Wiped before bytes_ is replaced, since the assignment would otherwise free the old
    // allocation with its contents intact.
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::shrink(std::size_t size) {
  // Growing is ignored, which also keeps size_ - size from wrapping around; capacity_ keeps the
  // full allocation for wipe().
  if (size >= size_) return;
  secure_zero(bytes_.get() + size, size_ - size);
  size_ = size;
}

void SecretBytes::wipe() {
  // Must run before reset(), while the pointer still owns the memory.
  secure_zero(bytes_.get(), capacity_);
  bytes_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace kvn::platform
