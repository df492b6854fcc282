// Credential: the player's signed-in session or a sign-in waiting to be
// finished in the browser. Its plain JSON text is protected for the current
// user and the protected bytes are stored as a JSON array of byte values in
// player-session.dpapi / player-pending.dpapi. The protection and the file
// operations around it belong to the account code; this file gives the
// record's plain text, its value form and the byte-array files.
//
// The plain text is a secret: credential_to_plain_json builds it in one
// buffer reserved up front (no copy is left behind by a reallocation), and
// the caller zeroes that buffer once it is protected.
//
//   std::string plain = credential_to_plain_json(session);
//   ... protect plain, sodium_memzero(plain.data(), plain.capacity()) ...
//   KVN_TRY(write_protected_bytes_json(data_dir / kSessionFile, protected_bytes));
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/record.h"

namespace kvn::records {

inline constexpr std::string_view kSessionFile = "player-session.dpapi";
inline constexpr std::string_view kPendingFile = "player-pending.dpapi";

struct Credential {
  std::string token;            // the service's session token; empty in a pending sign-in
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string request_id;       // the pending sign-in request
  std::string verifier;         // the sign-in verifier made when the sign-in began
  bool operator==(const Credential&) const = default;
};

constexpr auto json_record(json::Tag<Credential>) {
  return json::record<Credential>("Credential",
                                  json::required("token", &Credential::token),
                                  json::required("expiresAt", &Credential::expires_at),
                                  json::optional("requestId", &Credential::request_id),
                                  json::optional("verifier", &Credential::verifier));
}

// Compact text, the four keys always present in declared order.
std::string credential_to_plain_json(const Credential& credential);

// The unprotected plain text, by the text reading rules.
Result<Credential> credential_from_plain_json(std::string_view text);

// The service's sign-in reply, by the value reading rules.
Result<Credential> credential_from_json_value(const nlohmann::json& value);

// The protected bytes as a JSON array of integers 0..255, one per line,
// through the atomic writer.
Status write_protected_bytes_json(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The array back, through the capped reader; an element outside 0..255 or
// of another kind fails with its "u8" message and place.
Result<std::vector<std::uint8_t>> read_protected_bytes_json(const std::filesystem::path& path);

}  // namespace kvn::records
