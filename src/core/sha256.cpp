/*
 * Computes a SHA-256 digest piece by piece through libcrypto functions that are looked up at run
 * time. start() binds the function table and creates the context, update() feeds it, and
 * finish_hex() closes it and returns the text. The table is shared by the whole process, while
 * each digest owns its context.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <span>

#include "core/libcrypto.h"
#include "core/text.h"

namespace kvn::core {

namespace {

// The few EVP entry points a digest needs, bound together.
struct Evp {
  // decltype takes only the signature from the OpenSSL header, so no call here links against
  // libcrypto.
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
};

const BoundTable<Evp>& evp() {
  // A failed binding is kept as well: later calls see the same status and do not try again.
  static const auto bound = bind_table<Evp>(libcrypto(), [](Evp& t) {
    return std::vector<FunctionSlot>{{&t.md_ctx_new, "EVP_MD_CTX_new"},      {&t.md_ctx_free, "EVP_MD_CTX_free"},
                                     {&t.sha256, "EVP_sha256"},              {&t.digest_init, "EVP_DigestInit_ex"},
                                     {&t.digest_update, "EVP_DigestUpdate"}, {&t.digest_final, "EVP_DigestFinal_ex"}};
  });
  return bound;
}

EVP_MD_CTX* context_of(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Result<Sha256Digest> Sha256Digest::start() {
  const BoundTable<Evp>& loaded = evp();
  // After a failed binding some pointers are still null, so none may be called before this check.
  if (!loaded.status) return fail("SHA-256 is not available: " + loaded.status.error());
  EVP_MD_CTX* context = loaded.functions.md_ctx_new();
  if (context == nullptr) return fail(std::string("SHA-256 is not available: out of memory"));
  // The digest owns the context from here on, so the failure return below frees it.
  Sha256Digest digest(context);
  if (loaded.functions.digest_init(context, loaded.functions.sha256(), nullptr) != 1)
    return fail(std::string("SHA-256 is not available: the digest cannot be started"));
  return digest;
}

Sha256Digest::~Sha256Digest() {
  // A moved-from digest holds null and frees nothing.
  if (context_ != nullptr) evp().functions.md_ctx_free(context_of(context_));
}

void Sha256Digest::update(const void* data, std::size_t size) {
  if (size == 0 || failed_) return;
  // The first failure sticks: later updates do nothing, and finish_hex() reports it.
  if (evp().functions.digest_update(context_of(context_), data, size) != 1) failed_ = true;
}

Result<std::string> Sha256Digest::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (failed_ || evp().functions.digest_final(context_of(context_), digest, &length) != 1)
    return fail(std::string("SHA-256 is not available: the digest failed"));
  return to_hex(std::span<const std::uint8_t>(digest, length));
}

}  // namespace kvn::core
