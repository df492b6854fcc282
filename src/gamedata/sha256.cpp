// The EVP-backed hasher and the streamed file digest.
#include "gamedata/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "core/text.h"
#include "gamedata/game_fs.h"

namespace kvn::gamedata {

namespace {

constexpr std::size_t kHashBufferSize = 1048576;

// A context that cannot be made or started means the process is out of
// memory or its crypto library is broken; there is no answer to give.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  require(ctx_ != nullptr);
  require(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t size) {
  if (size == 0) return;
  require(EVP_DigestUpdate(ctx_, data, size) == 1);
}

void Sha256::update_u64_le(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  update(bytes, sizeof bytes);
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(ctx_, digest, &length) == 1);
  return core::to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

Result<std::string> game_file_sha256(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail(path.string() + ": " + file.error().text);
  // One buffer per thread, reused from file to file: an index hashes
  // thousands of tables of contents and each would otherwise map and fault
  // in a fresh megabyte.
  thread_local std::unique_ptr<char[]> buffer(new char[kHashBufferSize]);
  Sha256 hasher;
  for (;;) {
    KVN_ASSIGN_OR_RETURN(std::size_t n, file->read_some(buffer.get(), kHashBufferSize));
    if (n == 0) break;
    hasher.update(buffer.get(), n);
  }
  return hasher.finish_hex();
}

}  // namespace kvn::gamedata
