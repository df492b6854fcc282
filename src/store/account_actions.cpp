// The account actions. The common frame (checkout option, link guard, data
// folder, account.lock, service client, exact name) runs first, in that
// order; the lock is released when the call returns, whatever the outcome.
//
// Secrets: the session token and the sign-in verifier are moved into
// holders that zero them on every path, and reply texts that carried them
// are zeroed once copied. None of them reaches a reply or a message.
#include "store/account_actions.h"

#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "store/cloud_switch.h"
#include "store/path_guards.h"

namespace kvn::store {

namespace {

using Json = nlohmann::json;
using records::Credential;

constexpr const char* kOneTimeOff = "Разовые покупки отключены. Выберите подписку Patreon.";
constexpr const char* kDataFolderFailed = "Не удалось открыть данные лаунчера.";
constexpr const char* kLockFailed = "Ошибка блокировки аккаунта.";
constexpr const char* kBusy = "Операция аккаунта уже выполняется. Повторите через несколько секунд.";
constexpr const char* kUnknownAction = "Неизвестная операция аккаунта.";
constexpr const char* kNoRequestId = "Нет кода входа.";
constexpr const char* kNoExpiry = "Нет срока входа.";
constexpr const char* kNoAuthorizationUrl = "Нет ссылки входа.";
constexpr const char* kNoPendingSignIn = "Начните вход через Patreon.";
constexpr const char* kBadPollReply = "Неверный ответ входа.";
constexpr const char* kBadSessionToken = "Неверная сессия входа.";
constexpr const char* kLogoutWarning = "Локальный выход выполнен. Сервер недоступен: отозвать сессию сейчас не удалось.";
constexpr const char* kBadOrder = "Неверный заказ.";
constexpr const char* kBadRelease = "Неверный выпуск мода.";
constexpr const char* kReleaseGone = "Мод больше не доступен в каталоге.";
constexpr const char* kTierGone = "Тариф больше не доступен. Обновите каталог.";

// Both lengths are exact byte counts: a token of 63 or 65 bytes is refused.
constexpr std::size_t kSessionTokenBytes = 64;
constexpr std::size_t kIdBytes = 36;

// Gives null for a missing key and for a value that is no object, so callers need one type check
// and can nest calls. The result is a copy, outside any holder that wipes the original.
Json member_or_null(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? Json(nullptr) : *it;
}

// Zeroes the string members of a reply object (the sign-in poll's token and
// verifier arrive as such), so the parsed reply leaves no copy behind.
void wipe_reply_texts(Json& value) {
  if (!value.is_object()) return;
  for (auto& [key, member] : value.items()) {
    // get_ref reaches the string stored in the reply itself; wiping a copy would leave the
    // original in memory.
    if (member.is_string()) wipe_text(member.get_ref<std::string&>());
  }
}

// A credential zeroed when the holder goes away.
class HeldCredential {
 public:
  explicit HeldCredential(Credential credential) : value_(std::move(credential)) {}
  // Deleting the copy operations also leaves the class without moves, so the value stays in the
  // one place the destructor zeroes.
  HeldCredential(const HeldCredential&) = delete;
  HeldCredential& operator=(const HeldCredential&) = delete;
  ~HeldCredential() { wipe_credential(value_); }
  Credential& get() { return value_; }
  Credential* operator->() { return &value_; }

 private:
  Credential value_;
};

// The session's token as api_request takes it, zeroed when the holder goes away.
class Bearer {
 public:
  // The token is moved out first, then the rest of the session is wiped at once. The caller's
  // credential is used up and must not be read afterwards.
  explicit Bearer(Credential& session) : token_(std::move(session.token)) { wipe_credential(session); }
  Bearer(const Bearer&) = delete;
  Bearer& operator=(const Bearer&) = delete;
  ~Bearer() {
    if (token_) wipe_text(*token_);
  }
  // The reference is valid only while the Bearer lives, so the holder must outlast the request.
  const std::optional<std::string>& token() const { return token_; }

 private:
  std::optional<std::string> token_;
};

// A reply whose texts are zeroed when the holder goes away.
class HeldReply {
 public:
  explicit HeldReply(Json value) : value_(std::move(value)) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() { wipe_reply_texts(value_); }
  Json& get() { return value_; }

 private:
  Json value_;
};

// Holds references only, so it must not outlive the run_account_action call that builds it.
struct Action {
  const fs::path& data_dir;
  const Json& request;
  const AccountConfig& config;
  ApiClient& client;

  // Without a token the request goes out as an anonymous one; a body is never sent.
  Result<Json> get(std::string_view path, const std::optional<std::string>& token = std::nullopt) {
    return api_request(client, "GET", path, token, std::nullopt);
  }
};

// The id is appended to a request path, so only hex digits and hyphens pass. A slash, question
// mark or percent sign, which could turn the path into another one, is refused.
bool is_order_id(const Json& id) {
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  if (text.size() != kIdBytes) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

// The JSON library keeps signed and unsigned integers apart, so both kinds are accepted here. 5
// passes, while -1, 5.0 and "5" do not.
bool is_non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return true;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

// Only a failed platform request fails the whole action. Trouble with the session or the account
// request goes into the reply's "error" with "account" left null, so the page can still show the
// platform.
Result<Json> account_status(Action& a) {
  KVN_ASSIGN_OR_RETURN(Json platform, a.get("/v1/platform"));
  Json account = nullptr;
  Json error = nullptr;
  auto session = load_player_session(a.data_dir, a.config.session);
  if (session) {
    Bearer bearer(*session);
    auto reply = a.get("/v1/account", bearer.token());
    if (reply) {
      account = std::move(*reply);
    } else {
      error = reply.error();
    }
  } else {
    // A session that cannot be loaded is an error only if its file exists. Without the file the
    // player is simply signed out, and both "account" and "error" stay null.
    std::error_code ec;
    const bool present = fs::exists(fs::status(a.data_dir / records::kSessionFile, ec)) && !ec;
    if (present) error = session.error();
  }
  Json reply = Json::object();
  reply["platform"] = std::move(platform);
  reply["account"] = std::move(account);
  reply["error"] = std::move(error);
  reply["cloudEnabled"] = cloud_catalog_enabled(a.data_dir);
  return reply;
}

// Starts a sign-in: the verifier stays on this machine and only the challenge derived from it is
// sent. account_poll later sends the verifier itself, together with the request id the service
// gave.
Result<Json> account_login(Action& a) {
  KVN_ASSIGN_OR_RETURN(std::string verifier_text, new_login_verifier());
  // Held from the start, so each early return below wipes the verifier.
  HeldCredential pending(Credential{.verifier = std::move(verifier_text)});
  const Json body = {{"challenge", login_challenge(pending->verifier)}};
  KVN_ASSIGN_OR_RETURN(Json reply, api_request(a.client, "POST", "/auth/patreon/start", std::nullopt, body));
  const Json request_id = member_or_null(reply, "requestId");
  if (!request_id.is_string()) return fail(kNoRequestId);
  const Json expires_at = member_or_null(reply, "expiresAt");
  // Checked before the conversion to an unsigned number below, where a negative value would wrap
  // to a huge one.
  if (!is_non_negative_integer(expires_at)) return fail(kNoExpiry);
  pending->request_id = request_id.get<std::string>();
  pending->expires_at = expires_at.get<std::uint64_t>();
  // Saved before the link is opened, so that account_poll finds the request id and verifier once
  // the player has confirmed in the browser.
  KVN_TRY(write_credential_file(a.data_dir, records::kPendingFile, pending.get(), a.config.session));
  // The pending sign-in stays even when the page cannot be opened.
  const Json authorization_url = member_or_null(reply, "authorizationUrl");
  if (!authorization_url.is_string()) return fail(kNoAuthorizationUrl);
  // The address comes from the service's reply, so it is opened only through the check against the
  // configured links.
  KVN_TRY(open_trusted_link(authorization_url.get_ref<const std::string&>(), a.config.links));
  return Json{{"pending", true}, {"expiresAt", expires_at}};
}

// Asks the service once whether the sign-in is complete and does not wait. Until a session has
// been stored, each failure and each "pending" answer leaves the pending file in place, so the
// page can call again.
Result<Json> account_poll(Action& a) {
  KVN_ASSIGN_OR_RETURN(std::optional<Credential> stored,
                       read_credential_file(a.data_dir, records::kPendingFile, a.config.session));
  // An empty result means that no sign-in was started; a file that could not be read has already
  // returned its own error above.
  if (!stored) return fail(kNoPendingSignIn);
  HeldCredential pending(std::move(*stored));
  // This is the request, not a reply, but it carries a copy of the verifier and so needs the same
  // wiping.
  HeldReply body(Json{{"requestId", pending->request_id}, {"verifier", pending->verifier}});
  KVN_ASSIGN_OR_RETURN(Json answer, api_request(a.client, "POST", "/auth/patreon/poll", std::nullopt, body.get()));
  HeldReply reply(std::move(answer));
  const Json still_pending = member_or_null(reply.get(), "pending");
  // A missing or non-boolean "pending" counts as finished; the reply must then read as a
  // credential.
  if (still_pending.is_boolean() && still_pending.get<bool>()) return Json{{"pending", true}};
  auto read = records::credential_from_json_value(reply.get());
  // The reader's own error is replaced by a fixed text, so no detail of a reply that may carry a
  // token gets into the message.
  if (!read) return fail(kBadPollReply);
  HeldCredential session(std::move(*read));
  // A token that could never go out as a header line (the HTTP layer refuses
  // CR, LF and NUL there) would be stored as a sign-in that never works.
  if (session->token.size() != kSessionTokenBytes ||
      session->token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return fail(kBadSessionToken);
  KVN_TRY(write_credential_file(a.data_dir, records::kSessionFile, session.get(), a.config.session));
  // The stored session is the sign-in's success. The cloud switch and the
  // pending file's removal are tidying up: when they fail, the player is
  // still signed in (a left-over pending file is replaced or cancelled later).
  (void)records::write_json_bool_atomic(a.data_dir / records::kCloudCatalogFile, true);
  (void)delete_credential_file(a.data_dir, records::kPendingFile);
  return Json{{"signedIn", true}};
}

// Forgets the sign-in on this machine only: the service is not told, and a stored session stays.
Result<Json> account_cancel(Action& a) {
  KVN_TRY(delete_credential_file(a.data_dir, records::kPendingFile));
  return Json{{"cancelled", true}};
}

// Signs out locally even if the service cannot be reached; a failed revocation only becomes the
// reply's "warning". When no session can be loaded there is nothing to revoke, and the warning is
// null.
Result<Json> account_logout(Action& a) {
  bool revoke_failed = false;
  auto session = load_player_session(a.data_dir, a.config.session);
  if (session) {
    Bearer bearer(*session);
    revoke_failed = !api_request(a.client, "POST", "/v1/logout", bearer.token(), std::nullopt).has_value();
  }
  // The session goes first: if its file cannot be deleted, the action fails instead of reporting a
  // sign-out.
  KVN_TRY(delete_credential_file(a.data_dir, records::kSessionFile));
  KVN_TRY(delete_credential_file(a.data_dir, records::kPendingFile));
  return Json{{"signedOut", true}, {"warning", revoke_failed ? Json(kLogoutWarning) : Json(nullptr)}};
}

Result<Json> account_orders(Action& a) {
  KVN_ASSIGN_OR_RETURN(Credential session, load_player_session(a.data_dir, a.config.session));
  Bearer bearer(session);
  return a.get("/v1/purchases", bearer.token());
}

Result<Json> account_order(Action& a) {
  KVN_ASSIGN_OR_RETURN(Credential session, load_player_session(a.data_dir, a.config.session));
  Bearer bearer(session);
  // Checked after the session is loaded, so a signed-out player gets the session's error even for
  // a malformed id.
  const Json id = member_or_null(a.request, "id");
  if (!is_order_id(id)) return fail(kBadOrder);
  return a.get("/v1/orders/" + id.get<std::string>(), bearer.token());
}

// Only switches the cloud catalog on. The session is loaded just to require a sign-in and is wiped
// unused; no request is sent.
Result<Json> account_cloud(Action& a) {
  KVN_ASSIGN_OR_RETURN(Credential session, load_player_session(a.data_dir, a.config.session));
  wipe_credential(session);
  KVN_TRY(records::write_json_bool_atomic(a.data_dir / records::kCloudCatalogFile, true));
  return Json{{"cloudEnabled", true}};
}

// Opens a payment page in the browser: the chosen release's own address when the request has
// "releaseId", otherwise the platform's subscription address. A session is required, but its token
// is not sent with either lookup.
Result<Json> account_checkout(Action& a) {
  KVN_ASSIGN_OR_RETURN(Credential session, load_player_session(a.data_dir, a.config.session));
  wipe_credential(session);
  Json address;
  // The key's presence decides, not its value: {"releaseId": null} is refused as a bad release and
  // does not fall back to the subscription.
  if (a.request.is_object() && a.request.contains("releaseId")) {
    const Json& release_id = a.request["releaseId"];
    if (!release_id.is_string() || release_id.get_ref<const std::string&>().size() != kIdBytes) return fail(kBadRelease);
    KVN_ASSIGN_OR_RETURN(Json store, a.get("/v1/store"));
    // This copy must stay alive until the address is read, because found points into it.
    const Json releases = member_or_null(store, "releases");
    const Json* found = nullptr;
    if (releases.is_array()) {
      for (const Json& entry : releases) {
        const Json id = member_or_null(entry, "id");
        // The type check keeps entries without an id out; the comparison is exact, including
        // letter case.
        if (id.is_string() && id == release_id) {
          found = &entry;
          break;
        }
      }
    }
    if (found == nullptr) return fail(kReleaseGone);
    address = member_or_null(*found, "checkoutUrl");
  } else {
    KVN_ASSIGN_OR_RETURN(Json platform, a.get("/v1/platform"));
    // A missing "subscription" or "url" ends as null and is caught by the type check below, as is
    // a release without "checkoutUrl".
    address = member_or_null(member_or_null(platform, "subscription"), "url");
  }
  if (!address.is_string()) return fail(kTierGone);
  KVN_TRY(open_trusted_link(address.get_ref<const std::string&>(), a.config.links));
  // Reports only that the link was opened; no payment is confirmed or recorded here.
  return Json{{"opened", true}, {"verification", "patreon"}};
}

}  // namespace

Result<Json> run_account_action(const fs::path& data_dir, std::string_view action, const Json& request,
                                const AccountConfig& config) {
  // Runs before anything touches the disk, so a refused checkout creates no folder and takes no
  // lock.
  if (action == "account-checkout") {
    const Json option = member_or_null(request, "option");
    if (!option.is_string() || option.get_ref<const std::string&>() != "subscription") return fail(kOneTimeOff);
  }
  // Must come before the folders are created, since creating them could otherwise follow a link to
  // another place.
  KVN_TRY(reject_links_in_path(data_dir));
  std::error_code ec;
  if (!platform::create_owned_folders(data_dir) || !fs::is_directory(data_dir, ec)) return fail(kDataFolderFailed);
  // The lock lives in this local variable and so covers the whole action, network requests
  // included. A second action started meanwhile is not queued but told to try again.
  auto lock = platform::LockFile::try_acquire(data_dir / kAccountLockFile);
  // Two levels of result: the outer one fails when the lock could not be tried at all, the inner
  // one is empty when someone else holds it.
  if (!lock) return fail(kLockFailed);
  if (!*lock) return fail(kBusy);
  KVN_ASSIGN_OR_RETURN(ApiClient client, open_api_client(config.service));
  Action a{data_dir, request, config, client};
  if (action == "account-status") return account_status(a);
  if (action == "account-login") return account_login(a);
  if (action == "account-poll") return account_poll(a);
  if (action == "account-cancel") return account_cancel(a);
  if (action == "account-logout") return account_logout(a);
  if (action == "account-orders") return account_orders(a);
  if (action == "account-order") return account_order(a);
  if (action == "account-cloud") return account_cloud(a);
  if (action == "account-checkout") return account_checkout(a);
  // An unknown name is refused only here, after the folder, lock and client steps, so their
  // failures are reported first.
  return fail(kUnknownAction);
}

}  // namespace kvn::store
