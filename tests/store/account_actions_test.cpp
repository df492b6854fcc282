// The account actions against the stand-in service's account routes on
// 127.0.0.1: the whole sign-in walk, the frame's order and lock, the
// status, login and poll replies, sign-out, orders and checkouts, and that
// the token and the verifier never leave the protected session file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "fake_service/account_routes.h"
#include "fixtures/release_fixtures.h"
#include "platform/files.h"
#include "store/account_actions.h"
#include "store/local_server.h"
#include "store/store_listing.h"
#include "support/connect_proxy.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using records::Credential;
using records::kPendingFile;
using records::kSessionFile;

// It serves as an order id and as a release id. CheckoutTable cuts its first character to get an
// id of 35 characters, one too short.
const std::string kReleaseId = "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";
// The shared refusal of the actions that need a stored session: orders, a single order, the cloud
// switch and checkout.
const std::string kNotSignedIn = "Войдите через Patreon в разделе «Аккаунт».";

// Each test gets its own folder, service state and server, so nothing carries over between tests.
// `data` is only a path here; SetUp does not create it, and FrameOrderAndTheLock relies on that.
// Members are destroyed in reverse order, so the server goes before the state its routes use and
// before the temporary folder.
struct Account : ::testing::Test {
  test::TempDir tmp;
  fs::path data = tmp / "data";
  std::shared_ptr<fake_service::AccountState> service = std::make_shared<fake_service::AccountState>();
  test::LocalServer server;
  std::vector<std::string> opened;
  AccountConfig config;

  void SetUp() override {
    // Routes are in place before the server starts, and the address is read once it is running.
    fake_service::install_account_routes(server.routes(), service);
    server.start();
    config.service.base_address = server.origin();
    // The key lies outside `data` but under the temporary folder.
    // StoreListingAsksWithTheStoredSession sets XDG_CONFIG_HOME to this `config` folder and
    // expects the default session source to find the same key, so the path below it must not
    // change on its own.
    config.session.key_file = tmp / "config/com.vantrel.launcher/data-protection.key";
    // Stands in for the browser: the address is noted and success returned, so tests can compare
    // which links would have been opened.
    config.links.open = [this](const std::string& address) -> Status {
      opened.push_back(address);
      return {};
    };
  }

  Result<Json> run(std::string_view action, const Json& request = Json::object()) {
    return run_account_action(data, action, request, config);
  }
  // An unexpected success becomes "no error: " and the reply, so the comparison in the test fails
  // with the reply visible.
  std::string error_of(std::string_view action, const Json& request = Json::object()) {
    auto reply = run(action, request);
    return reply ? "no error: " + reply->dump() : reply.error();
  }
  // Writes the session directly, without login and poll, so the service's request list stays
  // empty. An ASSERT in a helper ends only the helper; the calling test goes on after a failure.
  void sign_in() {
    ASSERT_TRUE(write_credential_file(data, kSessionFile, Credential{service->session_token, 4102444800, "r", ""},
                                      config.session));
  }
  // A copy made under the mutex, since the server appends while it handles requests; callers can
  // then walk the list without holding the lock.
  std::vector<std::string> requests() {
    std::lock_guard lock(service->mutex);
    return service->requests;
  }
  // The result has two layers: no value at all means the lock file could not be used, an empty
  // inner value means somebody holds it. A lock taken here is let go on return, so asking does not
  // block the next action.
  bool lock_is_free() {
    auto lock = platform::LockFile::try_acquire(data / "account.lock");
    return lock && lock->has_value();
  }
};

// Every file under a folder, with its bytes.
std::vector<std::pair<fs::path, std::string>> files_under(const fs::path& folder) {
  std::vector<std::pair<fs::path, std::string>> found;
  // Folders and other entries that are not regular files are skipped; the walk throws if the
  // folder does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found.emplace_back(entry.path(), test::read_file(entry.path()));
  }
  return found;
}

TEST_F(Account, SignInWalkKeepsTheTokenInTheProtectedSessionOnly) {
  // Capture begins before the first action and is read after sign-out, so the search at the end
  // covers the output of the whole walk.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<Json> replies;
  // Errors are kept among the replies too, because a leaked token in an error text counts as well.
  // A failed step returns null and the walk continues.
  auto step = [&](std::string_view action, const Json& request = Json::object()) {
    auto reply = run(action, request);
    EXPECT_TRUE(reply) << action << ": " << reply.error();
    replies.push_back(reply ? *reply : Json(reply.error()));
    return reply ? *reply : Json();
  };

  Json status = step("account-status");
  EXPECT_EQ(status, (Json{{"platform", service->platform}, {"account", nullptr}, {"error", nullptr}, {"cloudEnabled", true}}));

  EXPECT_EQ(step("account-login"), (Json{{"pending", true}, {"expiresAt", 4102444800u}}));
  EXPECT_EQ(opened, std::vector<std::string>{service->authorization_url});
  EXPECT_TRUE(fs::exists(data / kPendingFile));

  EXPECT_EQ(step("account-poll"), (Json{{"pending", true}}));
  EXPECT_FALSE(fs::exists(data / kSessionFile));
  EXPECT_EQ(step("account-poll"), (Json{{"signedIn", true}}));
  EXPECT_TRUE(fs::exists(data / kSessionFile));
  EXPECT_FALSE(fs::exists(data / kPendingFile));
  // A finished sign-in also turns the cloud switch on, stored as the bare JSON text true.
  EXPECT_EQ(test::read_file(data / "cloud-catalog.json"), "true");
  {
    // The service saw the verifier whose SHA-256 the start carried, twice.
    std::lock_guard lock(service->mutex);
    // Two polls were made, so two verifiers arrived. They are equal because the verifier is kept
    // in the pending file between separate action calls; a new one for each poll would not match
    // the start.
    ASSERT_EQ(service->poll_verifiers.size(), 2u);
    EXPECT_EQ(service->poll_verifiers[0], service->poll_verifiers[1]);
    EXPECT_EQ(service->poll_verifiers[0].size(), 64u);
    EXPECT_TRUE(service->rejected_verifiers.empty());
  }

  status = step("account-status");
  EXPECT_EQ(status["account"], service->account);
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(step("account-orders"), service->purchases);
  service->orders["AbCdEf01-2345-6789-abcd-ef0123456789"] = Json{{"status", "paid"}};
  EXPECT_EQ(step("account-order", Json{{"id", "AbCdEf01-2345-6789-abcd-ef0123456789"}}), (Json{{"status", "paid"}}));
  EXPECT_EQ(step("account-cloud"), (Json{{"cloudEnabled", true}}));

  // Nothing but the session file holds the token or the verifier: not the
  // data folder's other files, not the replies, not the output.
  std::string verifier;
  {
    std::lock_guard lock(service->mutex);
    verifier = service->poll_verifiers[0];
  }
  const std::string token = service->session_token;
  // The walk covers the whole temporary folder, the session file included, so it also shows that
  // the token does not stand there as plain text.
  for (const auto& [path, bytes] : files_under(tmp.path())) {
    EXPECT_EQ(bytes.find(token), std::string::npos) << path;
    EXPECT_EQ(bytes.find(verifier), std::string::npos) << path;
  }
  for (const Json& reply : replies) {
    EXPECT_EQ(reply.dump().find(token), std::string::npos);
    EXPECT_EQ(reply.dump().find(verifier), std::string::npos);
  }

  // A null warning means the service took the revocation; CancelAndLogout covers the case where it
  // does not.
  EXPECT_EQ(step("account-logout"), (Json{{"signedOut", true}, {"warning", nullptr}}));
  EXPECT_TRUE(service->session_revoked);
  EXPECT_FALSE(fs::exists(data / kSessionFile));
  status = step("account-status");
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(status["account"], nullptr);

  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find(token), std::string::npos);
  EXPECT_EQ(out.find(verifier), std::string::npos);

  // The bearer token went only to the calls that need it.
  std::lock_guard lock(service->mutex);
  // `requests` and `authorizations` run in parallel, so index i is the same call in both. For
  // example "GET /v1/account" must carry the bearer token, while the platform, sign-in start and
  // poll calls must have an empty header.
  for (std::size_t i = 0; i < service->requests.size(); ++i) {
    const bool with_token = service->requests[i] == "GET /v1/account" || service->requests[i] == "GET /v1/purchases" ||
                            service->requests[i].starts_with("GET /v1/orders/") || service->requests[i] == "POST /v1/logout";
    EXPECT_EQ(service->authorizations[i], with_token ? "Bearer " + token : "") << service->requests[i];
  }
}

// Sign-in and the account's status behind a proxy that refuses the
// player's credentials: the proxy is named, not the connection to the
// internet, and nothing is written.
TEST(AccountThroughAProxy, TheProxysFaultIsNamed) {
  test::TempDir tmp;
  // The certificate must exist before the server is built from cert.pem and key.pem. The same
  // cert.pem is later given to the client as its CA file, since no public authority signed it.
  test::make_self_signed_certificate(tmp.path());
  test::LocalServer server(tmp / "cert.pem", tmp / "key.pem");
  auto state = std::make_shared<fake_service::AccountState>();
  fake_service::install_account_routes(server.routes(), state);
  server.start();
  AccountConfig config;
  // HTTPS is needed because the proxy is set through HTTPS_PROXY, which applies to https
  // addresses.
  config.service.base_address = server.origin("https");
  config.service.ca_file = tmp / "cert.pem";
  config.session.key_file = tmp / "config/data-protection.key";
  config.links.open = [](const std::string&) -> Status { return {}; };
  const fs::path data = tmp / "data";
  // Without a stored session `account-orders` would stop at the sign-in message and not reach the
  // proxy.
  ASSERT_TRUE(write_credential_file(data, kSessionFile, Credential{state->session_token, 4102444800, "r", ""},
                                    config.session));

  // Declared before the HTTPS_PROXY variable is set, so that the proxy settings of the machine
  // running the test do not mix with it; the scopes are undone in reverse order.
  test::NoProxyVariables clean;
  test::ConnectProxy proxy({.credentials = "alice:wonderland"});
  test::ScopedEnvVar env("HTTPS_PROXY", proxy.address_with("alice:wrong").c_str());
  // The expected text has the proxy's address without user name and password, although the
  // variable carries both.
  const std::string refused =
      "Прокси-сервер " + proxy.address() + " не принял имя пользователя и пароль. Проверьте их в настройке HTTPS_PROXY.";
  // One action that needs no session and one that does: both must give the same text.
  for (const char* action : {"account-login", "account-orders"}) {
    auto reply = run_account_action(data, action, Json::object(), config);
    ASSERT_FALSE(reply) << action;
    EXPECT_EQ(reply.error(), refused) << action;
  }
  // The start got no reply, so there was nothing to keep as pending. The proxy's own record then
  // shows that the calls really went through it.
  EXPECT_FALSE(fs::exists(data / kPendingFile));
  EXPECT_FALSE(proxy.tunnels().empty());
}

// The frame's steps are told apart by what each refusal leaves behind: a bad checkout option
// leaves no folder, an unknown action leaves the folder and the lock file, and neither sends a
// request.
TEST_F(Account, FrameOrderAndTheLock) {
  // The checkout option is checked before the data folder is even made.
  for (const Json& request : {Json::object(), Json{{"option", "one-time"}}, Json{{"option", nullptr}},
                              Json{{"option", Json::array({"subscription"})}}}) {
    // Only the string "subscription" will do: a missing option, another word, null and an array
    // holding the right word all get the same text.
    EXPECT_EQ(error_of("account-checkout", request), "Разовые покупки отключены. Выберите подписку Patreon.");
  }
  EXPECT_FALSE(fs::exists(data));

  // Names are matched exactly, so a capital letter or a trailing space makes an action unknown.
  for (const std::string name : {"account-", "account-Status", "account-status ", "account-unknown"})
    EXPECT_EQ(error_of(name), "Неизвестная операция аккаунта.") << name;
  EXPECT_TRUE(fs::exists(data / "account.lock"));
  EXPECT_TRUE(lock_is_free());

  {
    // The lock is held by this very process, and the action is still refused, so the lock also
    // keeps apart two actions within one program.
    auto held = platform::LockFile::try_acquire(data / "account.lock");
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(error_of("account-status"), "Операция аккаунта уже выполняется. Повторите через несколько секунд.");
  }
  // Everything so far was refused before the network was reached.
  EXPECT_TRUE(requests().empty());

  // The lock is released after a failure too.
  service->fail_status["/v1/platform"] = 503;
  // A failing platform call fails the whole action, unlike a failing account call, which
  // StatusReplies finds in the reply's `error` field.
  EXPECT_EQ(error_of("account-status"), "Вход или проверка Patreon пока недоступны. Повторите позже. (HTTP 503)");
  EXPECT_TRUE(lock_is_free());

  // A copy, so the fixture's own configuration keeps the working address for the checks that
  // follow.
  AccountConfig bad = config;
  bad.service.base_address = "ftp://127.0.0.1/";
  EXPECT_THAT(run_account_action(data, "account-status", Json::object(), bad),
              FailsWith("API должен использовать HTTPS без параметров и пароля."));

  // A link as the data folder, a file in its way, a folder as the lock.
  fs::create_symlink(data, tmp / "linked");
  // The link points to a data folder that exists and works, so the link itself is the reason for
  // the refusal.
  EXPECT_THAT(run_account_action(tmp / "linked", "account-status", Json::object(), config),
              FailsWith("Ссылки и junction в путях модов не поддерживаются."));
  // With a regular file as its parent the data folder cannot be created, which has its own text,
  // distinct from the lock's.
  test::write_file(tmp / "file", "");
  EXPECT_THAT(run_account_action(tmp / "file" / "data", "account-status", Json::object(), config),
              FailsWith("Не удалось открыть данные лаунчера."));
  // A folder cannot be opened as the lock file. That must be told as a lock error and not as
  // "already running", which would invite the player to wait.
  fs::create_directories(tmp / "other" / "account.lock");
  EXPECT_THAT(run_account_action(tmp / "other", "account-status", Json::object(), config),
              FailsWith("Ошибка блокировки аккаунта."));
}

TEST_F(Account, TwoActionsAtOnceOneRunsTheOtherIsBusy) {
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false, release = false;
  // The hook holds the platform reply back until `release` is set, so the first action stays in
  // the middle of its request with the account lock held. Other paths pass straight through.
  service->before_reply = [&](const std::string& path) {
    if (path != "/v1/platform") return;
    std::unique_lock lock(m);
    arrived = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  auto first = std::async(std::launch::async, [&] { return run("account-status"); });
  {
    // Waits until the first action is inside its request and therefore owns the lock. Without this
    // the second action might take the lock first and the test would depend on timing.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return arrived; });
  }
  // EXPECT and not ASSERT: an early return would skip the release below, and the destructor of a
  // std::async future waits for its task, so the test would hang.
  EXPECT_EQ(error_of("account-orders"), "Операция аккаунта уже выполняется. Повторите через несколько секунд.");
  {
    std::lock_guard lock(m);
    // Set under the mutex the waiting predicate is read with, so the wake-up cannot be lost
    // between its test and its wait.
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(first.get());
  // The hook refers to locals of this test, so it is taken out before they go, after the first
  // action has ended.
  service->before_reply = nullptr;
}

TEST_F(Account, StatusReplies) {
  // Expired session: its text in `error`, and no account call.
  ASSERT_TRUE(write_credential_file(data, kSessionFile, Credential{service->session_token, 1, "", ""}, config.session));
  auto status = run("account-status");
  // The action itself succeeds; a problem with the session is told inside the reply, so the
  // platform data still reaches the page.
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["error"], "Сессия истекла. Войдите через Patreon заново.");
  EXPECT_EQ((*status)["account"], nullptr);

  // A session that cannot be opened is reported, not taken for "signed out".
  AccountConfig foreign = config;
  // Another key file than the one `sign_in` protects the session with, so the stored file is
  // intact but cannot be opened.
  foreign.session.key_file = tmp / "other/com.vantrel.launcher/data-protection.key";
  sign_in();
  status = run_account_action(data, "account-status", Json::object(), foreign);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["error"], "Windows не смог открыть защищённую сессию. Войдите заново.");

  // Only the account call fails: the service's message in `error`.
  service->fail_status["/v1/account"] = 500;
  // This file changes `cloudEnabled`: the sign-in walk gets true with neither this file nor a
  // stored switch, and here, with the file present and no switch stored, the reply says false.
  test::write_file(data / "catalog-connection.json", "{}");
  status = run("account-status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["account"], nullptr);
  EXPECT_EQ((*status)["error"], "Сервер не смог выполнить запрос. Обновите каталог и повторите. (HTTP 500)");
  EXPECT_EQ((*status)["cloudEnabled"], false);
  EXPECT_EQ((*status)["platform"], service->platform);
}

TEST_F(Account, LoginRepliesThatAreNotUsable) {
  const std::string url = service->authorization_url;
  // `pending_written` shows the order of the steps: the code and the expiry are checked before the
  // pending file is written, the link after it. So a bad link leaves the file and a bad expiry
  // does not. The expiry must be a non-negative JSON integer; 5.0 and "5" are both refused.
  struct Case {
    Json reply;
    std::string error;
    bool pending_written;
  } cases[] = {
      {{{"expiresAt", 5}, {"authorizationUrl", url}}, "Нет кода входа.", false},
      {{{"requestId", 7}, {"expiresAt", 5}, {"authorizationUrl", url}}, "Нет кода входа.", false},
      {{{"requestId", "r"}, {"expiresAt", -1}, {"authorizationUrl", url}}, "Нет срока входа.", false},
      {{{"requestId", "r"}, {"expiresAt", 5.0}, {"authorizationUrl", url}}, "Нет срока входа.", false},
      {{{"requestId", "r"}, {"expiresAt", "5"}, {"authorizationUrl", url}}, "Нет срока входа.", false},
      {{{"requestId", "r"}, {"expiresAt", 5}}, "Нет ссылки входа.", true},
      {{{"requestId", "r"}, {"expiresAt", 5}, {"authorizationUrl", "https://evil.example/login"}},
       "Недоверенная ссылка оплаты или входа.", true},
      {{{"requestId", "r"}, {"expiresAt", 5}, {"authorizationUrl", "javascript:alert(1)"}},
       "Недоверенная ссылка оплаты или входа.", true},
  };
  for (const auto& c : cases) {
    // Cases that got as far as the link leave a pending file; without the removal the next case
    // would find it and its own result would be hidden.
    fs::remove(data / kPendingFile);
    service->start_reply = c.reply;
    EXPECT_EQ(error_of("account-login"), c.error) << c.reply.dump();
    EXPECT_EQ(fs::exists(data / kPendingFile), c.pending_written) << c.reply.dump();
  }
  // Checked over all cases: a link that was refused was not handed to the opener.
  EXPECT_TRUE(opened.empty());

  // Zero is the smallest expiry accepted, and login passes it on without comparing it with the
  // clock.
  service->start_reply = Json{{"requestId", "r"}, {"expiresAt", 0}, {"authorizationUrl", url}};
  EXPECT_THAT(run("account-login"), SucceedsWith((Json{{"pending", true}, {"expiresAt", 0}})));
}

TEST_F(Account, PollReplies) {
  EXPECT_EQ(error_of("account-poll"), "Начните вход через Patreon.");

  service->pending_polls = 0;
  const std::string token(64, 'k');
  // Two texts separate two faults. A reply without a usable token and expiry is a wrong answer; a
  // well-formed one whose token is not 64 acceptable characters is a wrong session. Lengths 63 and
  // 65 fix the boundary on both sides, and the control characters are tried at the start, middle
  // and end.
  struct Case {
    Json reply;
    std::string error;
  } cases[] = {
      {{{"pending", false}}, "Неверный ответ входа."},
      {{{"pending", "true"}, {"token", token}}, "Неверный ответ входа."},
      {{{"token", token}, {"expiresAt", -5}}, "Неверный ответ входа."},
      {{{"token", nullptr}, {"expiresAt", 5}}, "Неверный ответ входа."},
      {Json::array(), "Неверный ответ входа."},
      {{{"token", std::string(63, 'k')}, {"expiresAt", 4102444800u}}, "Неверная сессия входа."},
      {{{"token", std::string(65, 'k')}, {"expiresAt", 4102444800u}}, "Неверная сессия входа."},
      // 64 characters that could never go out in the Authorization header.
      {{{"token", std::string(31, 'k') + "\r\n" + std::string(31, 'k')}, {"expiresAt", 4102444800u}},
       "Неверная сессия входа."},
      {{{"token", std::string(63, 'k') + "\n"}, {"expiresAt", 4102444800u}}, "Неверная сессия входа."},
      {{{"token", "\r" + std::string(63, 'k')}, {"expiresAt", 4102444800u}}, "Неверная сессия входа."},
      {{{"token", std::string(32, 'k') + std::string(1, '\0') + std::string(31, 'k')}, {"expiresAt", 4102444800u}},
       "Неверная сессия входа."},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run("account-login"));
    service->poll_reply = c.reply;
    EXPECT_EQ(error_of("account-poll"), c.error) << c.reply.dump();
    EXPECT_FALSE(fs::exists(data / kSessionFile)) << c.reply.dump();
    // A bad reply does not end the sign-in: the pending file stays, so the player can poll again.
    EXPECT_TRUE(fs::exists(data / kPendingFile)) << c.reply.dump();
  }

  // The positional form of a credential is a credential too; other keys are ignored.
  service->poll_reply = Json::array({token, 4102444800u});
  // Here the reply is the array [token, expiry], read by position; loading the session below shows
  // that both landed in the right fields.
  EXPECT_THAT(run("account-poll"), SucceedsWith((Json{{"signedIn", true}})));
  auto session = load_player_session(data, config.session);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, token);

  // A pending file whose verifier is not the one the start was made with.
  ASSERT_TRUE(run("account-login"));
  // The pending file is read, given another verifier of the same length and written back, so only
  // the match with the start's challenge can fail. The service answers 403, and its general text
  // for that status is what the player sees.
  auto pending = read_credential_file(data, kPendingFile, config.session);
  ASSERT_TRUE(pending && *pending);
  (*pending)->verifier = std::string(64, '0');
  ASSERT_TRUE(write_credential_file(data, kPendingFile, **pending, config.session));
  EXPECT_EQ(error_of("account-poll"),
            "Нет оплаченного доступа к этому моду. Установленные моды остаются в библиотеке. (HTTP 403)");
}

TEST_F(Account, StoredSessionIsTheSuccessOfAPoll) {
  service->pending_polls = 0;
  ASSERT_TRUE(run("account-login"));
  // The cloud switch cannot be written: the player is signed in all the same.
  fs::create_directories(data / "cloud-catalog.json");
  // A folder stands where the switch file belongs, so that write fails. The session is what
  // counts, and an error here would tell a signed-in player that sign-in had failed.
  EXPECT_THAT(run("account-poll"), SucceedsWith((Json{{"signedIn", true}})));
  EXPECT_TRUE(load_player_session(data, config.session));
}

TEST_F(Account, CancelAndLogout) {
  ASSERT_TRUE(run("account-login"));
  // Cancelling twice gives the same reply, so the page need not know whether a sign-in was under
  // way.
  EXPECT_THAT(run("account-cancel"), SucceedsWith((Json{{"cancelled", true}})));
  EXPECT_FALSE(fs::exists(data / kPendingFile));
  EXPECT_THAT(run("account-cancel"), SucceedsWith((Json{{"cancelled", true}})));

  // Without a session no call is made.
  EXPECT_THAT(run("account-logout"), SucceedsWith((Json{{"signedOut", true}, {"warning", nullptr}})));
  for (const auto& r : requests()) EXPECT_NE(r, "POST /v1/logout");

  // With a session and the service failing: both files go, with the warning.
  sign_in();
  // Login on top of a stored session leaves both files in place, so the sign-out below has two to
  // remove.
  ASSERT_TRUE(run("account-login"));
  service->fail_status["/v1/logout"] = 503;
  // Removing the local files does not depend on the service. The failed revocation is a warning in
  // a successful reply, not an error.
  EXPECT_THAT(run("account-logout"),
              SucceedsWith((Json{
                  {"signedOut", true},
                  {"warning", "Локальный выход выполнен. Сервер недоступен: отозвать сессию сейчас не удалось."}})));
  EXPECT_FALSE(fs::exists(data / kSessionFile));
  EXPECT_FALSE(fs::exists(data / kPendingFile));
}

TEST_F(Account, OrdersAndTheCloudSwitchNeedASession) {
  EXPECT_EQ(error_of("account-orders"), kNotSignedIn);
  EXPECT_EQ(error_of("account-order", Json{{"id", kReleaseId}}), kNotSignedIn);
  EXPECT_EQ(error_of("account-cloud"), kNotSignedIn);
  EXPECT_FALSE(fs::exists(data / "cloud-catalog.json"));
  EXPECT_TRUE(requests().empty());

  sign_in();
  // An id is 36 characters, each a hex digit of either case or a hyphen, with no check of where
  // the hyphens stand: 36 hyphens pass, and so do 36 hex digits. Since "/" and "." are refused, an
  // id cannot lead the request to another path.
  struct Case {
    Json id;
    std::string error;  // empty: sent as is
  } cases[] = {
      {std::string(36, '-'), ""},
      {"ABCDEF01-2345-6789-ABCD-EF0123456789", ""},
      {"abcdef0123456789abcdef0123456789abcd", ""},
      {std::string(35, 'a'), "Неверный заказ."},
      {std::string(37, 'a'), "Неверный заказ."},
      {"g" + std::string(35, 'a'), "Неверный заказ."},
      {"../" + std::string(33, 'a'), "Неверный заказ."},
      {36, "Неверный заказ."},
      {nullptr, "Неверный заказ."},
  };
  for (const auto& c : cases) {
    const std::string text = error_of("account-order", Json{{"id", c.id}});
    if (c.error.empty()) {
      // Unknown to the stand-in: the service's own 404 text, so it was asked.
      EXPECT_EQ(text, "Сервер не смог выполнить запрос. Обновите каталог и повторите. (HTTP 404)") << c.id.dump();
      // The id goes into the address unchanged, upper case included.
      EXPECT_EQ(requests().back(), "GET /v1/orders/" + c.id.get<std::string>());
    } else {
      EXPECT_EQ(text, c.error) << c.id.dump();
    }
  }
  // A request without an id is treated like one with a wrong id.
  EXPECT_EQ(error_of("account-order"), "Неверный заказ.");
}

TEST_F(Account, CheckoutTable) {
  const Json subscription{{"option", "subscription"}};
  EXPECT_EQ(error_of("account-checkout", subscription), kNotSignedIn);
  sign_in();
  // The first entry has no link at all, and two entries share one id. The expected address with
  // rid=7 shows that the first match is used and that entries for other releases do no harm.
  service->store_releases = Json::array(
      {Json{{"id", "other"}},
       Json{{"id", kReleaseId}, {"checkoutUrl", "https://www.patreon.com/checkout/KORVANE?rid=7"}},
       Json{{"id", kReleaseId}, {"checkoutUrl", "https://www.patreon.com/second"}},
       Json{{"id", "1b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9"}, {"checkoutUrl", nullptr}},
       Json{{"id", "2b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9"}, {"checkoutUrl", "https://pay.evil.example/x"}}});
  auto with_release = [&](const Json& id) {
    Json request = subscription;
    request["releaseId"] = id;
    return request;
  };
  // A request without `releaseId` takes the platform's general subscription link, while a null
  // `releaseId` is a wrong release, so absent and null are not the same. A release without a link
  // and one with a foreign link get different texts.
  struct Case {
    Json request;
    std::string opened;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {subscription, "https://www.patreon.com/checkout/KORVANE?rid=12345", ""},
      {with_release(kReleaseId), "https://www.patreon.com/checkout/KORVANE?rid=7", ""},
      {with_release(nullptr), "", "Неверный выпуск мода."},
      {with_release(kReleaseId.substr(1)), "", "Неверный выпуск мода."},
      {with_release(7), "", "Неверный выпуск мода."},
      {with_release("ffffffff-4f50-4617-8293-a4b5c6d7e8f9"), "", "Мод больше не доступен в каталоге."},
      {with_release("1b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9"), "", "Тариф больше не доступен. Обновите каталог."},
      {with_release("2b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9"), "", "Недоверенная ссылка оплаты или входа."},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so an address opened by the case before cannot pass for this one's.
    opened.clear();
    auto reply = run("account-checkout", c.request);
    if (c.opened.empty()) {
      ASSERT_FALSE(reply) << c.request.dump();
      EXPECT_EQ(reply.error(), c.error) << c.request.dump();
      EXPECT_TRUE(opened.empty());
    } else {
      ASSERT_TRUE(reply) << c.request.dump() << ": " << reply.error();
      EXPECT_EQ(*reply, (Json{{"opened", true}, {"verification", "patreon"}}));
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    }
  }

  // A subscription without a link gives the same text as a release whose link is null.
  service->platform = Json{{"subscription", Json{{"title", "Supporter"}}}};
  EXPECT_EQ(error_of("account-checkout", subscription), "Тариф больше не доступен. Обновите каталог.");
  // An object in place of the list of releases counts as a list without the release, not as a
  // separate error.
  service->store_releases = Json::object();
  EXPECT_EQ(error_of("account-checkout", with_release(kReleaseId)), "Мод больше не доступен в каталоге.");
}

TEST_F(Account, StoreListingAsksWithTheStoredSession) {
  // The listing's default session source reads the user's own key: here
  // the configuration folder is the test's.
  ::setenv("XDG_CONFIG_HOME", (tmp / "config").string().c_str(), 1);
  auto release = [](const std::string& id) {
    test::ReleaseFields fields;
    fields.id = id;
    return Json::parse(test::release_json(fields).dump());
  };
  const std::string other = "1b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";
  // The store offers two releases while the catalog below holds only the first. That difference
  // decides `canDownload`: after sign-in the flags are true, false.
  service->store_releases = Json::array({Json{{"id", kReleaseId}, {"metadata", release(kReleaseId)}},
                                         Json{{"id", other}, {"metadata", release(other)}}});
  service->catalog_releases = Json::array({Json{{"metadata", release(kReleaseId)}}});
  // Only the service is set, so the session comes from the default source, which is why the
  // configuration folder had to be redirected first.
  StoreConfig store;
  store.service = config.service;
  // Flags come in the order of the listing, paired with the account error. A failed listing gives
  // no flags and "failed", so the comparison fails instead of reading a missing value.
  auto can_download = [&] {
    auto listing = fetch_store_releases(data, store);
    EXPECT_TRUE(listing) << listing.error();
    std::vector<bool> flags;
    if (listing) {
      for (const Json& item : listing->releases) flags.push_back(item["canDownload"].get<bool>());
    }
    return std::pair(flags, listing ? listing->account_error : std::optional<std::string>("failed"));
  };

  // Signed out: no catalog request, nothing downloadable.
  EXPECT_EQ(can_download(), std::pair(std::vector<bool>{false, false}, std::optional<std::string>()));
  // The first listing ran without a session, so asking for the catalog would have had no token to
  // send.
  for (const auto& r : requests()) EXPECT_NE(r, "GET /v1/catalog");

  service->pending_polls = 0;
  ASSERT_TRUE(run("account-login"));
  ASSERT_TRUE(run("account-poll"));
  EXPECT_EQ(can_download(), std::pair(std::vector<bool>{true, false}, std::optional<std::string>()));
  {
    std::lock_guard lock(service->mutex);
    // The last call of the listing carried the token that the poll stored, so sign-in and listing
    // agree on the file and its key.
    EXPECT_EQ(service->authorizations.back(), "Bearer " + service->session_token);
  }

  // A session the service has revoked: the listing stands, with the account error.
  {
    std::lock_guard lock(service->mutex);
    service->session_revoked = true;
  }
  // Both releases are still listed, but the first is no longer downloadable: the flag follows the
  // current session, not the earlier answer.
  EXPECT_EQ(can_download(), std::pair(std::vector<bool>{false, false},
                                      std::optional<std::string>(
                                          "Войдите в Patreon заново: сессия завершена или отозвана. (HTTP 401)")));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kvn::store
