// The credential files and the session check. The protection itself is the
// platform's; everything that can hold a plain text goes through
// SecretBytes or is wiped by hand right after use.
#include "store/player_session.h"

#include <limits>
#include <system_error>

#include "builtin/values.h"
#include "platform/data_protection.h"
#include "store/path_guards.h"

namespace kvn::store {

namespace {

using records::Credential;

constexpr const char* kTooLarge = "Слишком большой секрет.";
// Given for both directions and for a failed lookup of the default key file, so a failed save
// shows this text too.
constexpr const char* kProtectionFailed = "Windows не смог открыть защищённую сессию. Войдите заново.";
constexpr const char* kDamaged = "Повреждена сессия. Войдите заново.";
constexpr const char* kDeleteFailed = "Не удалось удалить локальную сессию.";
constexpr const char* kNotSignedIn = "Войдите через Patreon в разделе «Аккаунт».";
constexpr const char* kClockBefore1970 = "Проверьте часы Windows.";
constexpr const char* kExpired = "Сессия истекла. Войдите через Patreon заново.";

}  // namespace

void wipe_text(std::string& text) {
  // The capacity is zeroed rather than the size because an earlier, longer value can leave bytes
  // past the current end. This has to come before clear(), after which only the length is gone.
  platform::secure_zero(text.data(), text.capacity());
  text.clear();
}

// Only the three texts are wiped; expires_at keeps its value.
void wipe_credential(Credential& credential) {
  wipe_text(credential.token);
  wipe_text(credential.request_id);
  wipe_text(credential.verifier);
}

Result<platform::SecretBytes> protect_secret(std::span<const std::uint8_t> input, ProtectDirection direction,
                                             const SessionOptions& options) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return fail(kTooLarge);
  fs::path key_file;
  // A key file given in the options replaces the default lookup entirely, so that lookup cannot
  // fail the call.
  if (options.key_file) {
    key_file = *options.key_file;
  } else {
    auto found = platform::default_protection_key_file(builtin::kAppIdentifier);
    if (!found) return fail(kProtectionFailed);
    key_file = std::move(*found);
  }
  auto result = direction == ProtectDirection::protect ? platform::protect_for_user(input, key_file)
                                                       : platform::unprotect_for_user(input, key_file);
  // The platform's reason (a key file's mode, a foreign key) is not the
  // user's business: every failure reads the same.
  if (!result) return fail(kProtectionFailed);
  return std::move(*result);
}

Result<std::optional<Credential>> read_credential_file(const fs::path& data_dir, std::string_view file_name,
                                                       const SessionOptions& options) {
  const fs::path path = data_dir / file_name;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Any status error counts as absent, not only a missing file, and load_player_session then
  // reports the player as not signed in. A file that exists but cannot be read or opened is an
  // error instead.
  if (ec || !fs::exists(status)) return std::optional<Credential>();
  KVN_ASSIGN_OR_RETURN(std::vector<std::uint8_t> blob, records::read_protected_bytes_json(path));
  KVN_ASSIGN_OR_RETURN(platform::SecretBytes plain, protect_secret(blob, ProtectDirection::unprotect, options));
  // The reader's own message could quote part of the plain text.
  auto credential = records::credential_from_plain_json(plain.view());
  if (!credential) return fail(kDamaged);
  return std::optional<Credential>(std::move(*credential));
}

Status write_credential_file(const fs::path& data_dir, std::string_view file_name, const Credential& credential,
                             const SessionOptions& options) {
  std::string plain = records::credential_to_plain_json(credential);
  // The result is kept and tested only after the wipe; returning early on failure here would free
  // the plain text unwiped.
  auto blob = protect_secret(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                             ProtectDirection::protect, options);
  wipe_text(plain);
  // Nothing has been written yet, so a failed protection leaves the previous file as it was.
  if (!blob) return fail(blob.error());
  return records::write_protected_bytes_json(data_dir / file_name, blob->bytes());
}

Status delete_credential_file(const fs::path& data_dir, std::string_view file_name) {
  const fs::path path = data_dir / file_name;
  KVN_TRY(reject_links_in_path(path));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // symlink_status does not follow a final link. A missing file, a folder or a failed status query
  // all end here as success with nothing removed.
  if (!fs::is_regular_file(status)) return {};
  // remove returns false without an error when the file vanished after the check above; that also
  // counts as a failure.
  if (!fs::remove(path, ec) || ec) return fail(kDeleteFailed);
  return {};
}

Result<Credential> load_player_session(const fs::path& data_dir, const SessionOptions& options) {
  KVN_ASSIGN_OR_RETURN(std::optional<Credential> session,
                       read_credential_file(data_dir, records::kSessionFile, options));
  if (!session) return fail(kNotSignedIn);
  const auto now = options.now ? options.now() : std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  // Checked before the unsigned cast below: one second before 1970 would become
  // 18446744073709551615 and make the session look expired.
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    wipe_credential(*session);
    return fail(kClockBefore1970);
  }
  // Fractions are dropped: with expires_at 1000, a clock at 999.9 gives 999 and the session
  // passes, while 1000.0 is refused.
  const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  // The one path that returns without wiping: the caller now owns the secret texts and wipes them
  // after use.
  if (session->expires_at > seconds) return std::move(*session);
  wipe_credential(*session);
  return fail(kExpired);
}

std::optional<std::string> stored_session_token(const fs::path& data_dir) {
  auto session = load_player_session(data_dir);
  if (!session) return std::nullopt;
  std::optional<std::string> token(std::move(session->token));
  // Moving a short string can leave its characters in the source's own buffer, so the credential
  // is wiped even after its token was taken. The returned token is the caller's to wipe.
  wipe_credential(*session);
  return token;
}

}  // namespace kvn::store
