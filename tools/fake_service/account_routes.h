// The account side of the stand-in distribution service: the Patreon
// sign-in (start, then a poll that answers "pending" a set number of times
// before it hands out a session, and only for the verifier whose SHA-256 is
// the challenge the start received), the account and platform replies,
// logout, purchases and orders, the public store listing that checkouts
// read, and the signed-in catalog. Everything the routes hand out and see
// lives in one AccountState that the test owns and inspects.
//
//   auto state = std::make_shared<fake_service::AccountState>();
//   httplib::Server server;
//   fake_service::install_account_routes(server, state);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace kvn::fake_service {

struct AccountState {
  AccountState();

  // Held by every route while it reads or changes the state; tests take it
  // too when they change the state while the server runs.
  std::mutex mutex;

  // What the sign-in start hands out.
  std::string authorization_url = "https://www.patreon.com/oauth2/authorize?client_id=korvane&response_type=code";
  std::uint64_t sign_in_expires_at = 4102444800;  // 2100-01-01
  // Polls of one sign-in answered {"pending": true} before the session.
  int pending_polls = 1;
  // The session a finished sign-in hands out: a random 64-character token.
  std::string session_token;
  std::uint64_t session_expires_at = 4102444800;
  bool session_revoked = false;

  nlohmann::json platform;                                  // GET /v1/platform
  nlohmann::json account = {{"name", "Player"}, {"tier", "Supporter"}};  // GET /v1/account
  nlohmann::json purchases = {{"purchases", nlohmann::json::array()}};    // GET /v1/purchases
  std::map<std::string, nlohmann::json> orders;             // GET /v1/orders/{id}
  nlohmann::json store_releases = nlohmann::json::array();  // GET /v1/store "releases"
  nlohmann::json catalog_releases = nlohmann::json::array();  // GET /v1/catalog "releases"

  // Replies answered instead of the start's and the finished poll's own
  // (the poll's only after the verifier has matched).
  std::optional<nlohmann::json> start_reply;
  std::optional<nlohmann::json> poll_reply;

  // A status answered instead of the route's reply, by path ("/v1/platform").
  std::map<std::string, int> fail_status;
  // Called with the path before a route answers (outside the mutex), so a
  // test can hold a request in flight.
  std::function<void(const std::string& path)> before_reply;

  // What the service saw.
  std::vector<std::string> requests;                 // "POST /auth/patreon/start", in order
  std::vector<std::string> authorizations;           // each request's Authorization header ("" when none)
  std::map<std::string, std::string> challenges;     // request id -> challenge of the start
  std::vector<std::string> poll_verifiers;           // every verifier a poll sent
  std::vector<std::string> rejected_verifiers;       // poll verifiers whose SHA-256 did not match
  int next_request_id = 1;
};

// Installs the routes on `server`; they keep `state` alive.
void install_account_routes(httplib::Server& server, std::shared_ptr<AccountState> state);

// SHA-256 of the text as 64 lower-case hexadecimal characters.
std::string sha256_hex(const std::string& text);

}  // namespace kvn::fake_service
