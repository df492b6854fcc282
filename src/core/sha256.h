// SHA-256 of large inputs (archives, game files, package files) through
// libcrypto's EVP interface, which uses the CPU's SHA instructions where
// present: several times the speed of portable code on a game's archives.
// libcrypto is opened on first use, so actions that hash nothing never load
// it. Small in-memory digests need none of this (libsodium's, always there).
//
//   KVN_ASSIGN_OR_RETURN(core::Sha256Digest digest, core::Sha256Digest::start());
//   digest.update(buffer, n);
//   KVN_ASSIGN_OR_RETURN(std::string hex, digest.finish_hex());
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace kvn::core {

class Sha256Digest {
 public:
  // Fails with "SHA-256 is not available: <why>" when libcrypto cannot be
  // opened or a digest cannot be started.
  static Result<Sha256Digest> start();

  Sha256Digest(Sha256Digest&& other) noexcept : context_(other.context_), failed_(other.failed_) {
    other.context_ = nullptr;
  }
  Sha256Digest& operator=(Sha256Digest&&) = delete;
  Sha256Digest(const Sha256Digest&) = delete;
  ~Sha256Digest();

  void update(const void* data, std::size_t size);

  // The digest as 64 lower-case hexadecimal characters; the digest is spent.
  // A failure of any update before it fails here.
  Result<std::string> finish_hex();

 private:
  explicit Sha256Digest(void* context) : context_(context) {}
  void* context_;
  bool failed_ = false;
};

}  // namespace kvn::core
