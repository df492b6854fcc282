// The account routes of the stand-in service. Replies are JSON; a route
// that refuses answers a plain status (401 without the valid session token,
// 400 for a body it cannot read, 403 for a verifier that does not match).
#include "fake_service/account_routes.h"

#include <openssl/sha.h>

#include <random>

namespace kvn::fake_service {

namespace {

using Json = nlohmann::json;

// Each draw is reduced to one of 16 digits. 16 divides the generator's range evenly, so no digit
// is favoured.
std::string random_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string token;
  for (int i = 0; i < 64; ++i) token.push_back(kHex[random() % 16]);
  return token;
}

void reply_json(httplib::Response& res, const Json& value) { res.set_content(value.dump(), "application/json"); }

// Notes the request and answers true when the test asked for a failure status.
bool note_and_check_failure(AccountState& state, const httplib::Request& req, httplib::Response& res) {
  // The request is recorded only after this hook returns, so a test that holds a request here does
  // not see it in `requests` yet.
  if (state.before_reply) state.before_reply(req.path);
  // This lock ends with the function. The routes lock the same mutex afterwards, which would
  // deadlock if it were still held.
  std::lock_guard lock(state.mutex);
  state.requests.push_back(req.method + " " + req.path);
  state.authorizations.push_back(req.get_header_value("Authorization"));
  // The entry stays in the map, so the path keeps failing until the test removes it. The method
  // plays no part, and an order is looked up by its full path, such as "/v1/orders/7".
  auto it = state.fail_status.find(req.path);
  if (it == state.fail_status.end()) return false;
  res.status = it->second;
  return true;
}

// Whether the request carries the live session token (call under the mutex).
bool signed_in(const AccountState& state, const httplib::Request& req) {
  // The whole header is compared, so a different scheme spelling such as "bearer" is refused as
  // well.
  return !state.session_revoked && req.get_header_value("Authorization") == "Bearer " + state.session_token;
}

// With exceptions switched off, unreadable text parses to a discarded value. That and any
// non-object become null, in which text_member finds no key.
Json body_object(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  return body.is_object() ? body : Json();
}

// A missing key and a value of another type both read as "", so the callers need only one check.
std::string text_member(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The token is drawn once for each state, so two services in one test do not accept each other's
// session.
AccountState::AccountState()
    : session_token(random_token()),
      platform({{"name", "KORVANE"},
                {"subscription", {{"url", "https://www.patreon.com/checkout/KORVANE?rid=12345"}, {"title", "Supporter"}}}}) {}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    // The high half goes first: 0xAF becomes "a", then "f".
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

void install_account_routes(httplib::Server& server, std::shared_ptr<AccountState> state) {
  server.Get("/v1/platform", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    std::lock_guard lock(state->mutex);
    reply_json(res, state->platform);
  });

  server.Get("/v1/account", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    std::lock_guard lock(state->mutex);
    if (!signed_in(*state, req)) {
      res.status = 401;
      return;
    }
    reply_json(res, state->account);
  });

  server.Post("/auth/patreon/start", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    const std::string challenge = text_member(body_object(req), "challenge");
    std::lock_guard lock(state->mutex);
    // Only the length is checked, and before an id is taken: 63 characters get 400 and leave
    // next_request_id alone.
    if (challenge.size() != 64) {
      res.status = 400;
      return;
    }
    const std::string request_id = "sign-in-" + std::to_string(state->next_request_id++);
    // Stored even when start_reply replaces the answer, so a poll that names this id still finds
    // its challenge.
    state->challenges[request_id] = challenge;
    if (state->start_reply) return reply_json(res, *state->start_reply);
    reply_json(res, {{"requestId", request_id},
                     {"expiresAt", state->sign_in_expires_at},
                     {"authorizationUrl", state->authorization_url}});
  });

  server.Post("/auth/patreon/poll", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    const Json body = body_object(req);
    const std::string request_id = text_member(body, "requestId");
    const std::string verifier = text_member(body, "verifier");
    std::lock_guard lock(state->mutex);
    // Noted before the id is looked up, so verifiers sent for unknown sign-ins are listed too.
    state->poll_verifiers.push_back(verifier);
    auto it = state->challenges.find(request_id);
    if (it == state->challenges.end()) {
      res.status = 404;
      return;
    }
    // The hash is lower-case hex, so a challenge sent in upper case never matches. A mismatch
    // keeps the challenge, and a later poll with the right verifier can still finish.
    if (sha256_hex(verifier) != it->second) {
      state->rejected_verifiers.push_back(verifier);
      res.status = 403;
      return;
    }
    // The counter belongs to the whole state, and only polls with a matching verifier use it up.
    // With 1, the first such poll is pending and the second goes on.
    if (state->pending_polls > 0) {
      --state->pending_polls;
      reply_json(res, {{"pending", true}});
      return;
    }
    // Leaves the challenge and the session as they are, so repeating the poll gives the same reply
    // again.
    if (state->poll_reply) return reply_json(res, *state->poll_reply);
    // A finished sign-in is handed out once.
    state->challenges.erase(it);
    // Signing in again after a logout revives the same token, since session_token itself does not
    // change.
    state->session_revoked = false;
    reply_json(res, {{"token", state->session_token},
                     {"expiresAt", state->session_expires_at},
                     {"requestId", request_id},
                     {"player", "Player"}});
  });

  server.Post("/v1/logout", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    std::lock_guard lock(state->mutex);
    if (!signed_in(*state, req)) {
      res.status = 401;
      return;
    }
    // From here signed_in answers false, so a second logout with the same token gets 401.
    state->session_revoked = true;
    reply_json(res, {{"revoked", true}});
  });

  server.Get("/v1/purchases", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    std::lock_guard lock(state->mutex);
    if (!signed_in(*state, req)) {
      res.status = 401;
      return;
    }
    reply_json(res, state->purchases);
  });

  // The pattern captures a single path segment: "/v1/orders/7" looks up "7". The session is
  // checked first, so an unknown order is 404 only for a signed-in caller.
  server.Get(R"(/v1/orders/([^/]+))", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    std::lock_guard lock(state->mutex);
    if (!signed_in(*state, req)) {
      res.status = 401;
      return;
    }
    auto it = state->orders.find(req.matches[1].str());
    if (it == state->orders.end()) {
      res.status = 404;
      return;
    }
    reply_json(res, it->second);
  });

  // Needs no session, unlike /v1/catalog below, and reads a separate list.
  server.Get("/v1/store", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    std::lock_guard lock(state->mutex);
    reply_json(res, {{"releases", state->store_releases}});
  });

  server.Get("/v1/catalog", [state](const httplib::Request& req, httplib::Response& res) {
    if (note_and_check_failure(*state, req, res)) return;
    std::lock_guard lock(state->mutex);
    if (!signed_in(*state, req)) {
      res.status = 401;
      return;
    }
    reply_json(res, {{"releases", state->catalog_releases}});
  });
}

}  // namespace kvn::fake_service
