// SHA-256 for the game-data code: an incremental hasher for what is put
// together in memory (fingerprints, a loader's bytes), and the streamed
// digest of one file in a fixed buffer through the fast file digest, so
// hashing a table of contents of any size costs constant memory.
//
//   Sha256 h;
//   h.update("KVN-ZARO26-READONLY-INDEX-v1");
//   std::string hex = h.finish_hex();
//   KVN_ASSIGN_OR_RETURN(std::string digest, game_file_sha256(path));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sodium/crypto_hash_sha256.h>

#include "core/result.h"

namespace kvn::gamedata {

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update_byte(std::uint8_t byte) { update(&byte, 1); }
  void update_u64_le(std::uint64_t value);

  // The digest as 64 lower-case hexadecimal characters; the hasher is spent.
  std::string finish_hex();

 private:
  crypto_hash_sha256_state state_;
};

// Lower-case hexadecimal SHA-256 of a file's content, read in pieces of at
// most 1 MiB into one reused buffer. Failures: "<path>: <system text>" when
// the file cannot be opened, the system text alone for a read error.
Result<std::string> game_file_sha256(const std::filesystem::path& path);

}  // namespace kvn::gamedata
