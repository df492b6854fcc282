// The byte-level half of signed-catalog verification: hexadecimal keys,
// digests and signatures, and strict Ed25519 (RFC 8032: canonical scalar,
// no small-order R or key, R recomputed byte for byte) over the payload's
// exact bytes. The record-level half is in signed_catalog.h.
//
//   KVN_ASSIGN_OR_RETURN(auto key, store::decode_hex32(key_text));
//   KVN_TRY(store::verify_catalog_signature(payload, signature_text, key_text));
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace kvn::store {

inline constexpr std::string_view kBadHexLength = "Некорректная контрольная сумма или подпись.";
inline constexpr std::string_view kBadHexDigit = "invalid digit found in string";
inline constexpr std::string_view kBadPublicKeyPoint = "signature error: Cannot decompress Edwards point";
inline constexpr std::string_view kBadCatalogSignature = "Подпись каталога не соответствует ключу издателя.";

// Exactly 64 ASCII characters, read as 32 pairs of hexadecimal digits of
// either case.
[[nodiscard]] Result<std::array<std::uint8_t, 32>> decode_hex32(std::string_view text);

// True when the 32 bytes decode to a point of the Ed25519 curve (the sign
// bit picks x; a y of p or more is taken modulo p).
[[nodiscard]] bool is_edwards_point(const std::array<std::uint8_t, 32>& encoded);

// Checks, in order: the key text, the key as a curve point, the signature
// text (128 ASCII hexadecimal characters), then the signature over the
// payload bytes. The first failure's message is returned.
[[nodiscard]] Status verify_catalog_signature(std::string_view payload, std::string_view signature_hex,
                                              std::string_view key_hex);

}  // namespace kvn::store
