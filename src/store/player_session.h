// The player's sign-in state in the launcher data folder: the signed-in
// session (player-session.dpapi) and a sign-in started but not finished
// (player-pending.dpapi), each one Credential protected for the current user
// and stored as a JSON array of the protected bytes. The catalog-source
// switch beside them is store/cloud_switch.h.
//
// Plain texts and unprotected buffers are secrets: they are zeroed over
// their whole allocation before they are freed, and no message of this file
// ever carries a token or a verifier.
//
//   KVN_ASSIGN_OR_RETURN(records::Credential session, store::load_player_session(data_dir));
//   ... use session.token as the bearer token ...
//   store::wipe_credential(session);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/secret_bytes.h"
#include "records/credential.h"

namespace kvn::store {

namespace fs = std::filesystem;

enum class ProtectDirection { protect, unprotect };

// Where the current user's protection key lies and what time it is. The
// shipped launcher uses the defaults (the user's own key file, the system
// clock); tests give a key file in their folder and a clock of their own.
struct SessionOptions {
  std::optional<fs::path> key_file;
  std::function<std::chrono::system_clock::time_point()> now;
};

// Protects (or unprotects) a byte string for the current user. An input of
// 2^32 bytes or more is refused; any failure of the protection itself is one
// fixed message.
[[nodiscard]] Result<platform::SecretBytes> protect_secret(std::span<const std::uint8_t> input,
                                                           ProtectDirection direction,
                                                           const SessionOptions& options = {});

// The Credential in one file of the data folder; nullopt when the file's
// metadata cannot be read (no such file).
[[nodiscard]] Result<std::optional<records::Credential>> read_credential_file(const fs::path& data_dir,
                                                                              std::string_view file_name,
                                                                              const SessionOptions& options = {});

// Protects the credential's plain text and replaces the file atomically.
[[nodiscard]] Status write_credential_file(const fs::path& data_dir, std::string_view file_name,
                                           const records::Credential& credential,
                                           const SessionOptions& options = {});

// Deletes the file when it is a regular file; a missing file is success and
// a link on the path is refused.
[[nodiscard]] Status delete_credential_file(const fs::path& data_dir, std::string_view file_name);

// The stored, unexpired session (player-session.dpapi only, never the
// pending sign-in), or why there is none: not signed in, expired (the expiry
// second itself counts as expired), the clock before 1970, or the file's
// failure.
[[nodiscard]] Result<records::Credential> load_player_session(const fs::path& data_dir,
                                                              const SessionOptions& options = {});

// The session's token, or nullopt whenever load_player_session fails.
[[nodiscard]] std::optional<std::string> stored_session_token(const fs::path& data_dir);

// Overwrites the credential's texts with zeros (their whole allocations)
// and empties them.
void wipe_credential(records::Credential& credential);

// Overwrites a text's whole allocation with zeros and empties it.
void wipe_text(std::string& text);

}  // namespace kvn::store
