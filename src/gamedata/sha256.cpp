#include "gamedata/sha256.h"

#include <memory>

#include "core/sha256.h"
#include "core/text.h"
#include "gamedata/game_fs.h"

namespace kvn::gamedata {

namespace {

constexpr std::size_t kHashBufferSize = 1048576;

}  // namespace

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

void Sha256::update(const void* data, std::size_t size) {
  if (size == 0) return;
  crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
}

void Sha256::update_u64_le(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  update(bytes, sizeof bytes);
}

std::string Sha256::finish_hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_, digest);
  return core::to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<std::string> game_file_sha256(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail(path.string() + ": " + file.error().text);
  // One buffer per thread, reused from file to file: an index hashes
  // thousands of tables of contents and each would otherwise map and fault
  // in a fresh megabyte.
  thread_local std::unique_ptr<char[]> buffer(new char[kHashBufferSize]);
  KVN_ASSIGN_OR_RETURN(core::Sha256Digest digest, core::Sha256Digest::start());
  for (;;) {
    KVN_ASSIGN_OR_RETURN(std::size_t n, file->read_some(buffer.get(), kHashBufferSize));
    if (n == 0) break;
    digest.update(buffer.get(), n);
  }
  return digest.finish_hex();
}

}  // namespace kvn::gamedata
