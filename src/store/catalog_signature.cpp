// Hex decoding, the curve-point test of a publisher key and the strict
// Ed25519 check. libsodium's verifier is strict in the RFC 8032 sense but
// answers only yes or no; the point test is ours so that a key that is not
// on the curve gets its own message.
#include "store/catalog_signature.h"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <sodium.h>

#include "core/text.h"

namespace kvn::store {

namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_hex(std::string_view text) {
  if (text.size() != 2 * N || !is_ascii(text)) return fail(std::string(kBadHexLength));
  auto bytes = core::from_hex(text);  // the length is even: only a digit can be wrong
  if (!bytes) return fail(std::string(kBadHexDigit));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

}  // namespace

Result<std::array<std::uint8_t, 32>> decode_hex32(std::string_view text) { return decode_hex<32>(text); }

bool is_edwards_point(const std::array<std::uint8_t, 32>& encoded) {
  // y from the little-endian bytes without the sign bit; the point exists
  // when x^2 = (y^2 - 1) / (d y^2 + 1) has a root, that is when
  // (y^2 - 1)(d y^2 + 1) is zero or a quadratic residue modulo p.
  std::array<std::uint8_t, 32> big_endian{};
  for (std::size_t i = 0; i < 32; ++i) big_endian[i] = encoded[31 - i];
  big_endian[0] &= 0x7F;

  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), w = bn(), e = bn(), one = bn(), t = bn();
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !w || !e || !one || !t) return false;
  bool ok = BN_set_word(one.get(), 1) && BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) &&
            // d = -121665 / 121666 mod p
            BN_set_word(t.get(), 121666) && BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) &&
            BN_mul_word(d.get(), 121665) && BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) &&
            BN_bin2bn(big_endian.data(), 32, y.get()) && BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) &&
            BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
            BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) &&
            BN_mod_mul(w.get(), u.get(), v.get(), p.get(), ctx.get());
  if (!ok) return false;
  if (BN_is_zero(w.get())) return true;
  // Euler's criterion: w^((p-1)/2) is 1 for a residue.
  if (!BN_sub(e.get(), p.get(), one.get()) || !BN_rshift1(e.get(), e.get()) ||
      !BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get()))
    return false;
  return BN_is_one(t.get());
}

Status verify_catalog_signature(std::string_view payload, std::string_view signature_hex, std::string_view key_hex) {
  KVN_ASSIGN_OR_RETURN(auto key, decode_hex32(key_hex));
  if (!is_edwards_point(key)) return fail(std::string(kBadPublicKeyPoint));
  KVN_ASSIGN_OR_RETURN(auto signature, decode_hex<64>(signature_hex));
  static const bool sodium_ready = sodium_init() >= 0;
  if (!sodium_ready) return fail(std::string(kBadCatalogSignature));
  // libsodium (built without ED25519_COMPAT) refuses a non-canonical S, a
  // small-order R or key, and compares the recomputed R byte for byte.
  if (crypto_sign_ed25519_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                          payload.size(), key.data()) != 0)
    return fail(std::string(kBadCatalogSignature));
  return {};
}

}  // namespace kvn::store
