// The window closed while an install it started downloads, as the window
// way ends: the window goes, the install is asked to stop, and within the
// bounded wait it has removed its work folder; nothing is placed and no row
// is written. The archive comes from a web source
// on 127.0.0.1 that holds still after its first part until the window has
// closed, so the install is mid-transfer when the close comes.
//
//   window_close_install <work folder>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include <glib.h>

#include "app/running_installs.h"
#include "fixtures/game_folder_fixtures.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "shell/window_harness.h"
#include "store/download_ticket.h"
#include "store/install_fixture.h"
#include "store/install_progress.h"
#include "store/local_server.h"

// Last: Xlib defines Status, Bool and None as macros.
#include "shell/shown_windows.h"

namespace {

namespace fs = std::filesystem;
using kvn::test::check;
using nlohmann::json;

constexpr std::size_t kFirstPart = 512 * 1024;
const std::string kZaro26Build = "1.0.139.20381";  // Title Update 1.6.6 in the built-in table

std::string close_test_bytes(std::size_t size) {
  std::mt19937 random(67);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

bool download_has(const fs::path& library, std::uintmax_t bytes) {
  for (const auto& name : kvn::test::folder_names(library)) {
    std::error_code ec;
    if (name.starts_with(".install-") && fs::file_size(library / name / "download.part", ec) >= bytes && !ec)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_close_install <work folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::remove_all(out);
  const fs::path data_dir = kvn::test::write_offline_data(out);
  const fs::path library = out / "Mods";
  const fs::path game26 = out / "ZARO 26";
  kvn::test::GameFolderLayout layout;
  layout.installer_build = kZaro26Build;
  kvn::test::make_game_folder(game26, layout);

  kvn::test::TestPublisher publisher;
  kvn::test::PackageFields package;
  package.extra_files.emplace_back("Data/big.bin", close_test_bytes(3 * 1024 * 1024));
  auto release = kvn::test::build_release(
      out / "work", kvn::test::release_fields(kvn::test::kIdA, kvn::test::kBuildA, "a.zip"), package);
  const std::string catalog = publisher.signed_catalog_json(kvn::test::catalog_payload({release.metadata}));
  const auto archive = std::make_shared<std::string>(kvn::test::read_file(release.archive));

  // The web source: catalog.json, and the archive held after its first part
  // until `go_on`.
  std::atomic<bool> go_on{false};
  kvn::test::LocalServer server;
  server.routes().Get("/catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalog, "application/json");
  });
  server.routes().Get("/a.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(archive->size(), "application/zip",
                             [&, archive](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= kFirstPart && !go_on) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 return true;
                               }
                               const std::size_t count = std::min<std::size_t>(length, 64 * 1024);
                               return sink.write(archive->data() + offset, count);
                             });
  });
  server.start();
  if (!kvn::records::write_connection_json(data_dir / kvn::records::kConnectionFile,
                                           {server.origin(), publisher.public_key_hex()}) ||
      !kvn::records::write_json_bool_atomic(data_dir / kvn::records::kCloudCatalogFile, false)) {
    std::fprintf(stderr, "FAIL the data folder could not be written\n");
    return 1;
  }
  json settings = json::parse(kvn::test::read_file(data_dir / "launcher-settings.json"));
  settings["zaro26InstallPath"] = game26.string();
  kvn::test::write_file(data_dir / "launcher-settings.json", settings.dump());

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "FAIL the display could not be opened\n");
    return 1;
  }
  kvn::test::ignore_gone_windows();

  kvn::test::time_out_after(240);
  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;
  const auto handler = kvn::test::command_handler(kvn::test::command_host(data_dir));

  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";
  bool closed_mid_transfer = false, shown_before_close = false;
  options.on_page_loaded = [&](kvn::shell::ShellWindow& window) {
    // The page's own call, answered only once the install ends.
    const std::string start = "window.__KVN_BRIDGE__.invoke('launcher_catalog', {action: 'install', request: {id: '" +
                              kvn::test::kIdA + "'}}); return true;";
    window.run_script(start, [&](kvn::Result<std::string> started) {
      check(started.has_value(), "the page started the install", started ? "" : started.error());
      struct Poll {
        kvn::shell::ShellWindow& window;
        const fs::path& library;
        Display* display;
        bool& closed_mid_transfer;
        bool& shown_before_close;
      };
      g_timeout_add(10, [](gpointer data) -> gboolean {
        auto* poll = static_cast<Poll*>(data);
        if (!download_has(poll->library, kFirstPart)) return G_SOURCE_CONTINUE;
        poll->closed_mid_transfer = true;
        poll->shown_before_close = kvn::test::launcher_window_shown(poll->display);
        poll->window.close();
        delete poll;
        return G_SOURCE_REMOVE;
      }, new Poll{window, library, display, closed_mid_transfer, shown_before_close});
    });
  };
  kvn::test::run_window(*context, handler, options);
  check(closed_mid_transfer, "the window was closed with the archive half downloaded");
  check(shown_before_close, "the window was on the display until then");
  // The player sees the window go at once, while the install still runs.
  bool gone = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !gone && std::chrono::steady_clock::now() < until;) {
    gone = !kvn::test::launcher_window_shown(display);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  check(gone && download_has(library, kFirstPart), "the window is gone before the install ends");

  // What the window way does once its window is gone.
  go_on = true;
  const bool ended = kvn::app::running_installs().stop_and_wait(std::chrono::seconds(60));
  check(ended, "the install ended within the wait");
  check(!kvn::test::has_entry_starting(library, ".install-"), "its work folder is gone");
  check(!fs::exists(library / "releases"), "no release folder");
  auto rows = kvn::store::list_installed_releases(library);
  check(!rows || rows->empty(), "no library row");
  server.stop();
  XCloseDisplay(display);
  std::printf("%d failed\n", kvn::test::failures());
  return kvn::test::failures() == 0 ? 0 : 1;
}
