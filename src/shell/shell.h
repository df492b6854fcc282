// The desktop shell: the one window "main" with its web view, the page
// served from the embedded assets on the shell's own scheme, and the command
// bridge between the page and the native side. The shell knows no
// application command: every call that is not one of its own goes to the
// handler it is given.
//
//   Status s = run_shell(context, [](Invocation call) { return handle(std::move(call)); }, options);
//
// run_shell runs the window's event loop on the calling thread until the
// window is closed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "shell/app_context.h"

namespace kvn::shell {

// One call of the page that is not a shell command.
struct Invocation {
  std::string name;
  // The arguments object; nullopt when the page sent a raw-bytes payload.
  std::optional<nlohmann::json> args;
  // Answers the call once: compact JSON reply text, or the rejection text.
  // May be called from any thread; the reply reaches the page through the
  // main loop.
  std::function<void(Result<std::string>)> answer;
  // Sends one message (JSON text) on a channel of the page; any thread.
  std::function<void(std::uint64_t channel, std::string json_text)> send_channel;
};

// True when the handler took the call (and will answer it); false rejects
// it as an unknown command.
using CommandHandler = std::function<bool(Invocation)>;

// What tests and benchmarks may do with the open window.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  // Runs the body of an async script function in the page; answers its
  // result as JSON text, or the script's failure.
  virtual void run_script(const std::string& body, std::function<void(Result<std::string>)> done) = 0;
  // Writes what the page shows as a PNG file.
  virtual void save_snapshot(const std::filesystem::path& png, std::function<void(Status)> done) = 0;
  virtual void close() = 0;
};

struct ShellOptions {
  // Where the page's local storage and caches live between runs; empty:
  // nothing is kept.
  std::filesystem::path website_data_dir;
  // The web inspector: on in debug builds only.
#ifdef NDEBUG
  bool developer_extras = false;
#else
  bool developer_extras = true;
#endif
  // Called once, when the page has finished loading.
  std::function<void(ShellWindow&)> on_page_loaded;
};

// True for an address of the page's own origin ("kvn://app/...").
bool is_own_page_uri(std::string_view uri);

// Builds the window and runs the event loop until the window closes. A
// failure (no display, no web view) is the description of what could not
// be built.
Status run_shell(const ApplicationContext& context, CommandHandler handler, const ShellOptions& options);

}  // namespace kvn::shell
