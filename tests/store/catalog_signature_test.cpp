// Strict Ed25519 over catalog payloads with keys made in the test: one byte
// off anywhere fails, the hexadecimal rules give their own messages, and
// the forms that permissive verifiers accept are refused.
#include "store/catalog_signature.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "core/text.h"
#include "fixtures/release_fixtures.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

std::string flip_hex_digit(std::string hex, std::size_t at) {
  hex[at] = hex[at] == '0' ? '1' : '0';
  return hex;
}

TEST(DecodeHex32, LengthAsciiAndDigitRules) {
  EXPECT_EQ(decode_hex32(std::string(64, 'A')).value()[0], 0xAA);
  EXPECT_THAT(decode_hex32(std::string(63, 'a')), FailsWith(kBadHexLength));
  EXPECT_THAT(decode_hex32(std::string(65, 'a')), FailsWith(kBadHexLength));
  EXPECT_THAT(decode_hex32(std::string(62, 'a') + "\xC3\xA9"), FailsWith(kBadHexLength));  // 64 bytes, not ASCII
  EXPECT_THAT(decode_hex32(std::string(63, 'a') + "g"), FailsWith(kBadHexDigit));
  EXPECT_THAT(decode_hex32("+1" + std::string(62, '0')), FailsWith(kBadHexDigit));
}

TEST(CatalogSignature, VerifiesExactPayloadBytesOnly) {
  test::TestPublisher publisher;
  const std::string payload = R"({"schemaVersion":1,"releases":[]})";
  const std::string signature = publisher.sign_hex(payload);
  const std::string key = publisher.public_key_hex();
  ASSERT_TRUE(verify_catalog_signature(payload, signature, key).has_value());

  // Upper-case hexadecimal is the same key and signature.
  auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  EXPECT_TRUE(verify_catalog_signature(payload, upper(signature), upper(key)).has_value());

  std::string changed = payload;
  changed[5] ^= 1;
  EXPECT_THAT(verify_catalog_signature(changed, signature, key), FailsWith(kBadCatalogSignature));
  EXPECT_THAT(verify_catalog_signature(payload + " ", signature, key), FailsWith(kBadCatalogSignature));
  for (std::size_t at : {0u, 63u, 64u, 127u})
    EXPECT_THAT(verify_catalog_signature(payload, flip_hex_digit(signature, at), key),
                FailsWith(kBadCatalogSignature)) << at;

  test::TestPublisher other;
  EXPECT_THAT(verify_catalog_signature(payload, signature, other.public_key_hex()), FailsWith(kBadCatalogSignature));
}

TEST(CatalogSignature, MessagesInTheirOrder) {
  test::TestPublisher publisher;
  const std::string payload = "not even JSON";
  const std::string signature = publisher.sign_hex(payload);
  const std::string key = publisher.public_key_hex();
  // The key is judged before the signature's form.
  EXPECT_THAT(verify_catalog_signature(payload, "short", key.substr(1)), FailsWith(kBadHexLength));
  EXPECT_THAT(verify_catalog_signature(payload, "short", key.substr(1) + "g"), FailsWith(kBadHexDigit));
  // y = 2 has no x on the curve.
  const std::string off_curve = "02" + std::string(62, '0');
  EXPECT_THAT(verify_catalog_signature(payload, "short", off_curve), FailsWith(kBadPublicKeyPoint));
  EXPECT_THAT(verify_catalog_signature(payload, signature.substr(1), key), FailsWith(kBadHexLength));
  EXPECT_THAT(verify_catalog_signature(payload, signature.substr(2) + "\xC3\xA9", key), FailsWith(kBadHexLength));
  EXPECT_THAT(verify_catalog_signature(payload, signature.substr(1) + "x", key), FailsWith(kBadHexDigit));
  // A payload that is not JSON verifies: its content is judged later.
  EXPECT_TRUE(verify_catalog_signature(payload, signature, key).has_value());
}

TEST(CatalogSignature, PointTestAgreesWithTheCurve) {
  // Keys made by libsodium are points; y = 3 is one too, and so is its
  // non-canonical encoding y = p + 3; y = 2, 7, 8 are not.
  test::TestPublisher publisher;
  EXPECT_TRUE(is_edwards_point(decode_hex32(publisher.public_key_hex()).value()));
  auto y = [](std::uint8_t low) {
    std::array<std::uint8_t, 32> b{};
    b[0] = low;
    return b;
  };
  EXPECT_TRUE(is_edwards_point(y(3)));
  EXPECT_FALSE(is_edwards_point(y(2)));
  EXPECT_FALSE(is_edwards_point(y(7)));
  EXPECT_FALSE(is_edwards_point(y(8)));
  std::array<std::uint8_t, 32> p_plus_3{};
  p_plus_3.fill(0xFF);
  p_plus_3[0] = 0xF0;
  p_plus_3[31] = 0x7F;
  EXPECT_TRUE(is_edwards_point(p_plus_3));
}

TEST(CatalogSignature, StrictFormRefusesWhatPermissiveVerifiersAccept) {
  // Identity key with R = identity and S = 0 satisfies [S]B = R + [k]A for
  // every message; a strict verifier refuses the small-order key and R.
  const std::string identity = "01" + std::string(62, '0');
  EXPECT_THAT(verify_catalog_signature("anything", identity + std::string(64, '0'), identity),
              FailsWith(kBadCatalogSignature));

  // S + L (the group order) is the same scalar, but not canonical.
  test::TestPublisher publisher;
  const std::string payload = "{}";
  std::string signature = publisher.sign_hex(payload);
  auto bytes = core::from_hex(signature).value();
  static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = bytes[32 + i] + order[i] + carry;
    bytes[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_THAT(verify_catalog_signature(payload, core::to_hex(std::span<const std::uint8_t>(bytes)), publisher.public_key_hex()),
              FailsWith(kBadCatalogSignature));
}

}  // namespace
}  // namespace kvn::store
