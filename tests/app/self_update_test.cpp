// The self-update against a real HTTPS server on 127.0.0.1: the manifest
// check, the trust rules for installer addresses, the download with progress
// and minisign verification (with a key made here), the one-slot state and
// the installer start (a small script standing in for the setup program).
#include "app/self_update.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "app/operation_lock.h"
#include "store/local_server.h"
#include "support/connect_proxy.h"
#include "support/program_host.h"
#include "support/temp_dir.h"

namespace kvn::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string sign_raw(std::string_view message, const std::string& secret) {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(secret.data()));
  return sig;
}

// A minisign key pair made for the test.
struct TestKey {
  std::string id = std::string(8, '\0');
  std::string pk = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string sk = std::string(crypto_sign_SECRETKEYBYTES, '\0');

  TestKey() {
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
  }
  // Base64 of the two-line public-key file.
  std::string public_key() const {
    return b64("untrusted comment: minisign public key TEST\n" + b64("Ed" + id + pk) + "\n");
  }
  // Base64 of the signature file, prehashed ("ED") or legacy ("Ed").
  // The comment as minisign writes it, naming the announced installer.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string comment = "timestamp:1\tfile:Korvane-Launcher-0.1.34-win-x64-setup.exe",
                   std::string tampered_comment = "") const {
    std::string message(data);
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    std::string sig = sign_raw(message, sk);
    std::string global = sign_raw(sig + comment, sk);
    std::string shown = tampered_comment.empty() ? comment : tampered_comment;
    return b64("untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + id + sig) +
               "\ntrusted comment: " + shown + "\n" + b64(global) + "\n");
  }
};

std::string ascii_upper_for_test(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

constexpr const char* kInstallerPath = "/downloads/launcher/Korvane-Launcher-0.1.34-win-x64-setup.exe";

// An HTTPS server with a manifest endpoint, a failing endpoint and the installer.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& dir) {
    test::make_self_signed_certificate(dir);
    cert_ = dir / "cert.pem";
    server_ = std::make_unique<test::LocalServer>(dir / "cert.pem", dir / "key.pem");
    auto& r = server_->routes();
    r.Get("/v1/launcher/update", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++manifest_requests_;
      res.status = manifest_status_;
      if (manifest_status_ == 200) res.set_content(manifest_, "application/json");
    });
    r.Get("/broken/update", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // The same file under the distribution path (with a length) and the site path (chunked, no length).
    auto installer = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      accept_ = req.get_header_value("Accept");
      std::string body = installer_;
      if (redirect_ && !req.path.starts_with("/downloads/launcher/")) {
        res.set_redirect(kInstallerPath);
        return;
      }
      if (req.path.starts_with("/downloads/launcher/")) {
        res.set_content(body, "application/octet-stream");
        return;
      }
      bool slow = slow_;
      res.set_chunked_content_provider("application/octet-stream", [body, slow](std::size_t offset, httplib::DataSink& sink) {
        if (slow && offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (offset < body.size()) sink.write(body.data() + offset, std::min<std::size_t>(1000, body.size() - offset));
        else sink.done();
        return true;
      });
    };
    r.Get(kInstallerPath, installer);
    r.Get("/downloads/Korvane-Launcher-0.1.34-win-x64-setup.exe", installer);
    server_->start();
  }

  std::string origin(const std::string& host = "127.0.0.1") const { return server_->origin("https", host); }
  int port() const { return server_->port(); }
  const fs::path& cert() const { return cert_; }

  void set_manifest(std::string manifest, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
    manifest_status_ = status;
  }
  void set_installer(std::string bytes) {
    std::lock_guard lock(mutex_);
    installer_ = std::move(bytes);
  }
  void set_slow(bool slow) {
    std::lock_guard lock(mutex_);
    slow_ = slow;
  }
  void set_redirect(bool redirect) {
    std::lock_guard lock(mutex_);
    redirect_ = redirect;
  }
  std::string accept() {
    std::lock_guard lock(mutex_);
    return accept_;
  }

 private:
  std::unique_ptr<test::LocalServer> server_;
  fs::path cert_;
  std::mutex mutex_;
  std::string manifest_;
  int manifest_status_ = 204;
  int manifest_requests_ = 0;
  std::string installer_;
  std::string accept_;
  bool slow_ = false;
  bool redirect_ = false;
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() : server(dir.path()) {
    // Stands in for the setup program, a Windows program run by the stand-in
    // Windows program host: records the switches it was given.
    installer = "MZ=setup-stand-in\necho \"$@\" > '" + (dir / "ran.txt").string() + "'\n" + std::string(50000, '#') + "\n";
    server.set_installer(installer);
    config.endpoints = {server.origin() + "/v1/launcher/update"};
    config.public_key = key.public_key();
    config.current_version = "0.1.33";
    config.trusted = TrustedUpdateHosts{.distribution_host = "127.0.0.1", .site_host = "localhost",
                                        .former_site_host = "localhost", .scheme = "https",
                                        .port = static_cast<std::uint16_t>(server.port())};
    config.ca_file = server.cert();
    config.temp_root = dir.path();
    config.installer_switches = {"/P", "/UPDATE"};
    config.game_running = [this] { return game_running.load(); };
    config.end_process = [this](int code) { ended_with = code; };
  }

  std::string manifest(const std::string& version = "0.1.34", std::string url = "", std::string signature = "",
                       nlohmann::json extra = nlohmann::json::object()) {
    if (url.empty()) url = server.origin() + kInstallerPath;
    if (signature.empty()) signature = key.sign(installer);
    nlohmann::json m = {{"version", version}, {"url", url}, {"signature", signature}};
    m.update(extra);
    return m.dump();
  }

  test::ProgramHost host;
  test::TempDir dir;
  UpdateServer server;
  TestKey key;
  std::string installer;
  SelfUpdateConfig config;
  UpdateState state;
  std::atomic<bool> game_running{false};
  std::optional<int> ended_with;
};

TEST(SelfUpdateTrust, InstallerAddressesFollowTheShippedRule) {
  const TrustedUpdateHosts shipped = shipped_self_update_config().trusted;
  EXPECT_EQ(shipped.scheme, "https");
  EXPECT_EQ(shipped.port, 443);
  struct Case {
    const char* url;
    bool trusted;
  };
  const std::string d = "https://" + shipped.distribution_host;
  const std::string s = "https://" + shipped.site_host;
  const std::string f = "https://" + shipped.former_site_host;
  const std::string v = "Vantrel-Launcher-0.1.34-win-x64-setup.exe";
  const std::string k = "Korvane-Launcher-0.1.34-win-x64-setup.exe";
  std::vector<std::pair<std::string, bool>> cases = {
      {d + "/downloads/launcher/" + v, true},
      {d + "/downloads/launcher/" + k, true},
      {s + "/downloads/" + v, true},
      {s + "/downloads/" + k, true},
      {f + "/downloads/" + k, true},
      {f + "/downloads/" + v, true},
      {"https://" + ascii_upper_for_test(shipped.distribution_host) + "/downloads/launcher/" + k, true},
      {"https://" + shipped.distribution_host + ":443/downloads/launcher/" + k, true},
      {"http://" + shipped.distribution_host + "/downloads/launcher/" + k, false},
      {"https://" + shipped.distribution_host + ":8443/downloads/launcher/" + k, false},
      {d + "/downloads/launcher/" + k + "?x=1", false},
      {d + "/downloads/launcher/" + k + "?", false},
      {d + "/downloads/launcher/" + k + "#top", false},
      {"https://user@" + shipped.distribution_host + "/downloads/launcher/" + k, false},
      {"https://user:pw@" + shipped.distribution_host + "/downloads/launcher/" + k, false},
      {d + "/downloads/launcher/" + k + "/", false},
      {d + "/Downloads/launcher/" + k, false},
      {d + "/downloads/launcher/korvane-launcher-0.1.34-win-x64-setup.exe", false},
      {d + "/downloads/launcher/Korvane-Launcher-0.1.35-win-x64-setup.exe", false},
      {d + "/downloads/" + k, false},
      {s + "/downloads/launcher/" + k, false},
      {"https://cdn." + shipped.site_host + "/downloads/" + k, false},
      {"https://" + shipped.site_host + ".evil.example/downloads/" + k, false},
      {d + "/downloads/launcher/x/" + k, false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, trusted] : cases) {
    EXPECT_EQ(is_trusted_update_url(shipped, url, "0.1.34"), trusted) << url;
  }
}

TEST(SelfUpdateNotes, NotesAreCutToCodePoints) {
  std::string cyrillic;
  for (int i = 0; i < 5000; ++i) cyrillic += "ж";
  std::string cut = cut_notes(cyrillic);
  EXPECT_EQ(cut.size(), 8000u);
  EXPECT_EQ(cut_notes("short"), "short");
  EXPECT_EQ(cut_notes(""), "");
}

TEST(SelfUpdateSignature, MinisignFormsAndTampering) {
  TestKey key, other;
  const std::string data = "installer bytes";
  EXPECT_TRUE(verify_minisign(key.public_key(), key.sign(data, true), data));
  // Only the prehashed form: a legacy signature of the bytes themselves is refused, valid or not.
  auto legacy = verify_minisign(key.public_key(), key.sign(data, false), data);
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error(), "the signature algorithm is unknown");
  EXPECT_TRUE(verify_minisign(key.public_key(), "  " + key.sign(data) + "\n", data));
  EXPECT_FALSE(verify_minisign(key.public_key(), key.sign(data), data + "!"));
  EXPECT_FALSE(verify_minisign(key.public_key(), key.sign(data, false), "Installer bytes"));
  EXPECT_FALSE(verify_minisign(key.public_key(), other.sign(data), data));
  EXPECT_FALSE(verify_minisign(key.public_key(), key.sign(data, true, "timestamp:1", "timestamp:2"), data));
  EXPECT_FALSE(verify_minisign(key.public_key(), "not base64!", data));
  EXPECT_FALSE(verify_minisign("bad key", key.sign(data), data));
}

TEST(SelfUpdateSignature, TrustedCommentMustNameTheAnnouncedFile) {
  const std::string file = "Korvane-Launcher-0.1.34-win-x64-setup.exe";
  struct Case {
    std::string comment;
    bool names_it;
  };
  const Case cases[] = {
      {"timestamp:1700000000\tfile:" + file, true},
      {"timestamp:1700000000\tfile:" + file + "\thashed", true},
      {"timestamp:1 file:" + file, true},
      {"file:" + file, true},
      {"timestamp:1700000000\tfile:Korvane-Launcher-0.1.20-win-x64-setup.exe", false},
      {"timestamp:1700000000\tfile:" + file + ".old", false},
      {"timestamp:1700000000\tfile:x" + file, false},
      {"timestamp:1700000000\tFILE:" + file, false},
      {"timestamp:1700000000 " + file, false},
      {"timestamp:1700000000", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(trusted_comment_names_file(c.comment, file).has_value(), c.names_it);
  }
  EXPECT_FALSE(trusted_comment_names_file("file:", ""));
}

TEST(SelfUpdateShipped, BuiltInKeyIsAMinisignKey) {
  // The built-in key parses (a signature by another key is refused for the key, not for its form).
  TestKey other;
  auto status = verify_minisign(shipped_self_update_config().public_key, other.sign("x"), "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "the signature was made with another key");
  EXPECT_EQ(shipped_self_update_config().endpoints.size(), 2u);
}

TEST_F(SelfUpdateTest, CheckAnswersWhatTheDialogShows) {
  std::string notes;
  for (int i = 0; i < 5000; ++i) notes += "ж";
  struct Case {
    nlohmann::json extra;
    std::size_t notes_bytes;
    bool is_unsigned;
  };
  const Case cases[] = {
      {{{"notes", notes}, {"authenticode", "signed"}}, 8000, false},
      {{{"authenticode", "Signed"}}, 0, true},
      {{{"authenticode", true}}, 0, true},
      {nlohmann::json::object(), 0, true},
  };
  for (const Case& c : cases) {
    server.set_manifest(manifest("0.1.34", "", "", c.extra));
    auto info = run_update_check(config);
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->current_version, "0.1.33");
    EXPECT_EQ((*info)->version, "0.1.34");
    EXPECT_EQ((*info)->notes.size(), c.notes_bytes);
    EXPECT_EQ((*info)->is_unsigned, c.is_unsigned);
    EXPECT_EQ(to_json(**info).dump().substr(0, 36), R"({"currentVersion":"0.1.33","version")");
  }
}

TEST_F(SelfUpdateTest, CheckOutcomes) {
  // Nothing newer: 204, the same version, an older one.
  server.set_manifest("", 204);
  auto none = run_update_check(config);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  for (const char* version : {"0.1.33", "0.1.32", "0.1.33-beta.1", "v0.1.33"}) {
    server.set_manifest(manifest(version));
    auto older = run_update_check(config);
    ASSERT_TRUE(older) << older.error();
    EXPECT_FALSE(older->has_value()) << version;
  }
  // The installer under the platform's entry is read too.
  nlohmann::json nested = {{"version", "0.1.34"},
                           {"platforms",
                            {{"windows-x86_64",
                              {{"url", server.origin() + kInstallerPath}, {"signature", key.sign(installer)}}}}}};
  server.set_manifest(nested.dump());
  auto found = run_update_check(config);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_value());

  // Untrusted address or blank signature.
  struct Refused {
    std::string url, signature;
  };
  const Refused refused[] = {
      {"http://127.0.0.1:" + std::to_string(server.port()) + kInstallerPath, ""},
      {server.origin() + kInstallerPath + "?a=b", ""},
      {server.origin() + "/downloads/launcher/Korvane-Launcher-0.1.35-win-x64-setup.exe", ""},
      {server.origin(), ""},
      {"", "   "},
  };
  for (const Refused& r : refused) {
    server.set_manifest(manifest("0.1.34", r.url, r.signature));
    auto answer = run_update_check(config);
    ASSERT_FALSE(answer) << r.url;
    EXPECT_EQ(answer.error(), kUpdateUntrusted);
  }

  // A broken first endpoint: the second answers.
  server.set_manifest(manifest());
  SelfUpdateConfig two = config;
  two.endpoints = {server.origin() + "/broken/update", server.origin() + "/v1/launcher/update"};
  auto second = run_update_check(two);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->has_value());

  // No endpoint answers: the broken one, a closed port, garbage, a certificate the store does not know.
  SelfUpdateConfig broken = config;
  broken.endpoints = {server.origin() + "/broken/update", "https://127.0.0.1:1/v1/launcher/update"};
  auto failed = run_update_check(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kUpdateCheckFailed);
  server.set_manifest("{not json");
  failed = run_update_check(config);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kUpdateCheckFailed);
  server.set_manifest(manifest());
  SelfUpdateConfig unknown_ca = config;
  unknown_ca.ca_file.reset();
  failed = run_update_check(unknown_ca);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kUpdateCheckFailed);

  // The checker cannot be set up.
  SelfUpdateConfig empty = config;
  empty.endpoints.clear();
  SelfUpdateConfig bad_key = config;
  bad_key.public_key = "nonsense";
  for (const SelfUpdateConfig& c : {empty, bad_key}) {
    auto setup = run_update_check(c);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error(), kUpdateSetupFailed);
  }
}

TEST_F(SelfUpdateTest, DownloadReportsProgressAndKeepsTheVerifiedInstaller) {
  for (bool declared : {true, false}) {
    std::string url = declared ? server.origin() + kInstallerPath
                               : server.origin("localhost") + "/downloads/Korvane-Launcher-0.1.34-win-x64-setup.exe";
    server.set_manifest(manifest("0.1.34", url));
    std::vector<UpdateDownloadProgress> messages;
    auto status = run_update_download(config, state, "0.1.34",
                                      [&](const UpdateDownloadProgress& p) { messages.push_back(p); });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(server.accept(), "application/octet-stream");
    ASSERT_FALSE(messages.empty());
    EXPECT_GT(messages.size(), 1u);
    std::uint64_t last = 0;
    for (const auto& m : messages) {
      EXPECT_GT(m.received, last);
      last = m.received;
      if (declared) EXPECT_EQ(m.total, installer.size());
      else EXPECT_FALSE(m.total.has_value());
    }
    EXPECT_EQ(last, installer.size());
    EXPECT_EQ(to_json(messages.back()).dump(),
              declared ? fmt::format(R"({{"received":{},"total":{}}})", installer.size(), installer.size())
                       : fmt::format(R"({{"received":{},"total":null}})", installer.size()));
    auto guard = state.try_lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->slot().has_value());
    EXPECT_EQ(guard->slot()->bytes, installer);
  }
}

// Behind the system's proxy the check and the download go through CONNECT
// tunnels, and the proxy's own answer is never read as the update's.
TEST_F(SelfUpdateTest, CheckAndDownloadGoThroughTheSystemsProxy) {
  test::NoProxyVariables clean;
  test::ConnectProxy proxy;
  test::ScopedEnvVar env("HTTPS_PROXY", proxy.address().c_str());
  server.set_manifest(manifest("0.1.34"));
  auto info = run_update_check(config);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->version, "0.1.34");
  auto status = run_update_download(config, state, "0.1.34", [](const UpdateDownloadProgress&) {});
  ASSERT_TRUE(status) << status.error();
  const auto tunnels = proxy.tunnels();
  ASSERT_FALSE(tunnels.empty());
  for (const auto& tunnel : tunnels) EXPECT_EQ(tunnel, "127.0.0.1:" + std::to_string(server.port()));
}

// A proxy setting that cannot be read: the check's and the download's
// failures keep their own texts and never hold the password it carries.
TEST_F(SelfUpdateTest, AnUnreadableProxySettingIsNamedNotQuoted) {
  test::NoProxyVariables clean;
  test::ConnectProxy proxy;
  const std::string value = "htp://user:secret@127.0.0.1:" + std::to_string(proxy.port());
  test::ScopedEnvVar env("HTTPS_PROXY", value.c_str());
  server.set_manifest(manifest("0.1.34"));
  auto info = run_update_check(config);
  ASSERT_FALSE(info);
  auto status = run_update_download(config, state, "0.1.34", [](const UpdateDownloadProgress&) {});
  ASSERT_FALSE(status);
  for (const std::string& text : {info.error(), status.error()}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("user"), std::string::npos) << text;
  }
  EXPECT_TRUE(proxy.tunnels().empty());
}

TEST_F(SelfUpdateTest, DownloadRefusalsLeaveTheSlotEmpty) {
  auto fill_slot = [&] {
    server.set_manifest(manifest());
    ASSERT_TRUE(run_update_download(config, state, "0.1.34", {}));
  };
  auto slot_empty = [&] {
    auto guard = state.try_lock();
    return guard && !guard->slot().has_value();
  };
  TestKey other;
  struct Case {
    std::string manifest;
    std::string version;
    std::string_view message;
  };
  const Case cases[] = {
      {manifest("0.1.34", "", key.sign("other bytes")), "0.1.34", kUpdateDownloadFailed},
      {manifest("0.1.34", "", other.sign(installer)), "0.1.34", kUpdateDownloadFailed},
      // A genuine older installer with its genuine signature, announced as this version.
      {manifest("0.1.34", "", key.sign(installer, true, "timestamp:1\tfile:Korvane-Launcher-0.1.20-win-x64-setup.exe")),
       "0.1.34", kUpdateDownloadFailed},
      {manifest("0.1.34", "", key.sign(installer, true, "timestamp:1")), "0.1.34", kUpdateDownloadFailed},
      {manifest("0.1.34", "", key.sign(installer, true, "timestamp:1\tfile:Vantrel-Launcher-0.1.34-win-x64-setup.exe")),
       "0.1.34", kUpdateDownloadFailed},
      {manifest(), "0.1.35", kUpdateReleaseChanged},
      {"", "0.1.34", kUpdateNothingNew},
      {manifest("0.1.34", server.origin() + "/downloads/launcher/Korvane-Launcher-0.1.34-win-x64-setup.exe?x"), "0.1.34",
       kUpdateUntrusted},
  };
  for (const Case& c : cases) {
    fill_slot();
    if (c.manifest.empty()) server.set_manifest("", 204);
    else server.set_manifest(c.manifest);
    int messages = 0;
    auto status = run_update_download(config, state, c.version, [&](const UpdateDownloadProgress&) { ++messages; });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.message);
    EXPECT_TRUE(slot_empty());
  }

  // The installer is larger than allowed.
  SelfUpdateConfig small = config;
  small.max_installer_bytes = 1000;
  server.set_manifest(manifest());
  auto status = run_update_download(small, state, "0.1.34", {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kUpdateDownloadFailed);

  // The whole download must finish within its time-out; a redirect is not followed.
  const std::string site_url = server.origin("localhost") + "/downloads/Korvane-Launcher-0.1.34-win-x64-setup.exe";
  server.set_manifest(manifest("0.1.34", site_url));
  SelfUpdateConfig hurried = config;
  hurried.download_timeout = 400ms;
  server.set_slow(true);
  int slow_messages = 0;
  status = run_update_download(hurried, state, "0.1.34", [&](const UpdateDownloadProgress&) { ++slow_messages; });
  server.set_slow(false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kUpdateDownloadFailed);
  EXPECT_TRUE(slot_empty());
  server.set_redirect(true);
  int redirect_messages = 0;
  status = run_update_download(config, state, "0.1.34", [&](const UpdateDownloadProgress&) { ++redirect_messages; });
  server.set_redirect(false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kUpdateDownloadFailed);
  EXPECT_EQ(redirect_messages, 0);
  EXPECT_TRUE(slot_empty());
  server.set_manifest(manifest());

  // A progress receiver that fails does not stop the download.
  ASSERT_TRUE(run_update_download(config, state, "0.1.34",
                                  [](const UpdateDownloadProgress&) { throw std::runtime_error("page reloaded"); }));
}

TEST_F(SelfUpdateTest, BusySlotIsRefusedAtOnce) {
  auto held = state.try_lock();
  ASSERT_TRUE(held);
  auto download = run_update_download(config, state, "0.1.34", {});
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), kUpdateDownloadBusy);
  auto install = run_update_install(config, state, true);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), kUpdateWaitDownload);
  // Unconfirmed wins over everything.
  auto unconfirmed = run_update_install(config, state, false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error(), kUpdateConfirm);
}

TEST_F(SelfUpdateTest, InstallRefusalsAndStart) {
  auto expect_refusal = [&](bool confirmed, std::string_view message) {
    auto status = run_update_install(config, state, confirmed);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), message);
  };
  expect_refusal(false, kUpdateConfirm);
  expect_refusal(true, kUpdateNotDownloaded);

  server.set_manifest(manifest());
  ASSERT_TRUE(run_update_download(config, state, "0.1.34", {}));
  game_running = true;
  expect_refusal(true, kUpdateCloseGame);
  game_running = false;

  // A held operation lock consumes the download.
  {
    auto op = operation_lock().try_lock();
    ASSERT_TRUE(op);
    expect_refusal(true, kUpdateWaitOperation);
  }
  expect_refusal(true, kUpdateNotDownloaded);
  EXPECT_FALSE(ended_with.has_value());

  ASSERT_TRUE(run_update_download(config, state, "0.1.34", {}));
  auto status = run_update_install(config, state, true);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(ended_with, 0);
  fs::path ran = dir / "ran.txt";
  // Until the started installer has written, for at most a minute.
  for (int i = 0; i < 6000 && !(fs::exists(ran) && fs::file_size(ran) > 0); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test::read_file(ran), "/P /UPDATE\n");
  expect_refusal(true, kUpdateNotDownloaded);
}

TEST_F(SelfUpdateTest, InstallCatchesEveryExceptionType) {
  // Thrown before the operation lock is taken: the lock stays usable.
  server.set_manifest(manifest());
  ASSERT_TRUE(run_update_download(config, state, "0.1.34", {}));
  config.game_running = []() -> bool { throw 42; };
  auto status = run_update_install(config, state, true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kUpdateInstallAborted);
  EXPECT_TRUE(operation_lock().try_lock().has_value());
}

TEST_F(SelfUpdateTest, InstallCatchesEveryExceptionTypeUnderTheLock) {
  // Thrown under the operation lock, which is then poisoned for the whole
  // process: checked in a child process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        server.set_manifest(manifest());
        int code = 1;
        if (run_update_download(config, state, "0.1.34", {})) {
          config.end_process = [](int) { throw "not a std::exception"; };
          auto status = run_update_install(config, state, true);
          if (!status && status.error() == kUpdateInstallAborted && !operation_lock().try_lock()) code = 0;
        }
        std::error_code ignored;
        fs::remove_all(dir.path(), ignored);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SelfUpdateTest, WithoutAWindowsProgramHostNothingIsStartedAndTheDownloadStays) {
  server.set_manifest(manifest());
  ASSERT_TRUE(run_update_download(config, state, "0.1.34", {}));
  test::ProgramHost none(test::ProgramHost::none);
  auto status = run_update_install(config, state, true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kUpdateNeedsWindows);
  {
    auto guard = state.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->slot().has_value());  // a later attempt with a host can still install it
  }
  DownloadedUpdate update;
  update.descriptor.signature = key.sign(installer);
  update.bytes = installer;
  auto direct = install_downloaded_update(config, update);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), kUpdateNeedsWindows);
  EXPECT_FALSE(ended_with.has_value());
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("korvane-update-")) << entry.path();
  EXPECT_FALSE(fs::exists(dir / "ran.txt"));
}

TEST_F(SelfUpdateTest, UnverifiedBytesAreNeverStarted) {
  DownloadedUpdate forged;
  forged.descriptor.signature = key.sign("the real installer");
  forged.bytes = installer;
  auto status = install_downloaded_update(config, forged);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kUpdateStartFailed);
  EXPECT_FALSE(ended_with.has_value());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(dir / "ran.txt"));
}

TEST(SelfUpdateCommands, UnconfirmedInstallIsRefusedThroughTheCommand) {
  CommandHost host;
  host.spawn_blocking = [](std::function<void()> job) { job(); };
  std::optional<Result<std::string>> answer;
  bool known = dispatch_command({.name = "launcher_update_install",
                                 .args = nlohmann::json{{"confirmed", false}},
                                 .answer = [&](Result<std::string> r) { answer = std::move(r); }},
                                host);
  ASSERT_TRUE(known);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), kUpdateConfirm);
}

}  // namespace
}  // namespace kvn::app
