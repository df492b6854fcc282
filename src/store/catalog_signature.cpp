// Hex decoding, the curve-point test of a publisher key and the strict
// Ed25519 check. libsodium's verifier is strict in the RFC 8032 sense but
// answers only yes or no; the point test is ours so that a key that is not
// on the curve gets its own message.
#include "store/catalog_signature.h"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <sodium.h>

#include "core/libcrypto.h"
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

// The big-number entry points of libcrypto the point test uses, bound
// together on first use.
struct Bignum {
  decltype(&::BN_new) new_ = nullptr;
  decltype(&::BN_free) free = nullptr;
  decltype(&::BN_CTX_new) ctx_new = nullptr;
  decltype(&::BN_CTX_free) ctx_free = nullptr;
  decltype(&::BN_set_word) set_word = nullptr;
  decltype(&::BN_set_bit) set_bit = nullptr;
  decltype(&::BN_sub_word) sub_word = nullptr;
  decltype(&::BN_mul_word) mul_word = nullptr;
  decltype(&::BN_mod_inverse) mod_inverse = nullptr;
  decltype(&::BN_mod_sub) mod_sub = nullptr;
  decltype(&::BN_bin2bn) bin2bn = nullptr;
  decltype(&::BN_nnmod) nnmod = nullptr;
  decltype(&::BN_mod_sqr) mod_sqr = nullptr;
  decltype(&::BN_mod_mul) mod_mul = nullptr;
  decltype(&::BN_mod_add) mod_add = nullptr;
  decltype(&::BN_is_zero) is_zero = nullptr;
  decltype(&::BN_is_one) is_one = nullptr;
  decltype(&::BN_sub) sub = nullptr;
  decltype(&::BN_rshift1) rshift1 = nullptr;
  decltype(&::BN_mod_exp) mod_exp = nullptr;
};

const BoundTable<Bignum>& bignum() {
  static const auto bound = bind_table<Bignum>(core::libcrypto(), [](Bignum& t) {
    return std::vector<FunctionSlot>{
        {&t.new_, "BN_new"},           {&t.free, "BN_free"},       {&t.ctx_new, "BN_CTX_new"},
        {&t.ctx_free, "BN_CTX_free"},  {&t.set_word, "BN_set_word"}, {&t.set_bit, "BN_set_bit"},
        {&t.sub_word, "BN_sub_word"},  {&t.mul_word, "BN_mul_word"}, {&t.mod_inverse, "BN_mod_inverse"},
        {&t.mod_sub, "BN_mod_sub"},    {&t.bin2bn, "BN_bin2bn"},   {&t.nnmod, "BN_nnmod"},
        {&t.mod_sqr, "BN_mod_sqr"},    {&t.mod_mul, "BN_mod_mul"}, {&t.mod_add, "BN_mod_add"},
        {&t.is_zero, "BN_is_zero"},    {&t.is_one, "BN_is_one"},   {&t.sub, "BN_sub"},
        {&t.rshift1, "BN_rshift1"},    {&t.mod_exp, "BN_mod_exp"}};
  });
  return bound;
}

struct BnFree {
  void operator()(BIGNUM* b) const { bignum().functions.free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { bignum().functions.ctx_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

}  // namespace

Result<std::array<std::uint8_t, 32>> decode_hex32(std::string_view text) { return decode_hex<32>(text); }

bool is_edwards_point(const std::array<std::uint8_t, 32>& encoded) {
  // y from the little-endian bytes without the sign bit; the point exists
  // when x^2 = (y^2 - 1) / (d y^2 + 1) has a root, that is when
  // (y^2 - 1)(d y^2 + 1) is zero or a quadratic residue modulo p.
  std::array<std::uint8_t, 32> big_endian{};
  for (std::size_t i = 0; i < 32; ++i) big_endian[i] = encoded[31 - i];
  big_endian[0] &= 0x7F;

  if (!bignum().status) return false;
  const Bignum& bn = bignum().functions;
  std::unique_ptr<BN_CTX, CtxFree> ctx(bn.ctx_new());
  auto make = [&] { return Bn(bn.new_()); };
  Bn p = make(), d = make(), y = make(), y2 = make(), u = make(), v = make(), w = make(), e = make(), one = make(),
     t = make();
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !w || !e || !one || !t) return false;
  bool ok = bn.set_word(one.get(), 1) && bn.set_bit(p.get(), 255) && bn.sub_word(p.get(), 19) &&
            // d = -121665 / 121666 mod p
            bn.set_word(t.get(), 121666) && bn.mod_inverse(d.get(), t.get(), p.get(), ctx.get()) &&
            bn.mul_word(d.get(), 121665) && bn.mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) &&
            bn.bin2bn(big_endian.data(), 32, y.get()) && bn.nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
            bn.mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
            bn.mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) &&
            bn.mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
            bn.mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) &&
            bn.mod_mul(w.get(), u.get(), v.get(), p.get(), ctx.get());
  if (!ok) return false;
  if (bn.is_zero(w.get())) return true;
  // Euler's criterion: w^((p-1)/2) is 1 for a residue.
  if (!bn.sub(e.get(), p.get(), one.get()) || !bn.rshift1(e.get(), e.get()) ||
      !bn.mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get()))
    return false;
  return bn.is_one(t.get());
}

Status verify_catalog_signature(std::string_view payload, std::string_view signature_hex, std::string_view key_hex) {
  KVN_ASSIGN_OR_RETURN(auto key, decode_hex32(key_hex));
  // Without libcrypto no key can be judged: say so rather than blame the key.
  KVN_TRY(bignum().status);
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
