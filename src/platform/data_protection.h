// Data protection for the current user: small secrets (the player's session)
// are sealed so that only this user on this machine can open them again.
// Here the seal is XChaCha20-Poly1305 under a random 32-byte key of the
// user's own, kept outside the launcher's data folder; a sealed blob is a
// version byte, the nonce and the ciphertext with its tag.
//
// The key file lives in the user's configuration folder ($XDG_CONFIG_HOME,
// else ~/.config) in a folder of mode 0700, as a file of mode 0600. It is
// made once (a temporary file, flushed, then linked into place so a key is
// never replaced), links are never followed, and the owner and mode of the
// folder and the file are checked on every use. Another user's key (or a
// key changed since) cannot open a blob.
//
//   KVN_ASSIGN_OR_RETURN(fs::path key, platform::default_protection_key_file(builtin::kAppIdentifier));
//   KVN_ASSIGN_OR_RETURN(platform::SecretBytes blob, platform::protect_for_user(plain, key));
//   KVN_ASSIGN_OR_RETURN(platform::SecretBytes plain, platform::unprotect_for_user(blob, key));
//
// Failures are short English descriptions of what went wrong; they never
// hold key or secret bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.h"
#include "platform/secret_bytes.h"

namespace kvn::platform {

namespace fs = std::filesystem;

// The key file's name inside its folder.
inline constexpr std::string_view kProtectionKeyFile = "data-protection.key";

// $XDG_CONFIG_HOME (when absolute), else $HOME/.config, joined with the
// application's own folder (named by its identifier, which the caller
// gives) and the key file. Fails when neither variable gives a folder.
Result<fs::path> default_protection_key_file(std::string_view app_identifier);

// Seals `plain` with the key in `key_file`, making the key (and its folder)
// when it does not exist yet.
Result<SecretBytes> protect_for_user(std::span<const std::uint8_t> plain, const fs::path& key_file);

// Opens a blob that protect_for_user made with the same key. A missing key
// is a failure (it is never made here).
Result<SecretBytes> unprotect_for_user(std::span<const std::uint8_t> blob, const fs::path& key_file);

}  // namespace kvn::platform
