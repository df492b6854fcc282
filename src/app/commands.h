// The eleven application commands that the page in the window may invoke,
// behind one entry, `dispatch_command`. The window host hands every call
// whose name is not a shell command here; this side decodes the arguments,
// runs the body (at once for the five quick commands, on the host's blocking
// pool for the others) and answers the call exactly once.
//
//   CommandHost host{.spawn_blocking = pool_spawn, .send_channel = send};
//   bool known = dispatch_command({.name = "launcher_catalog",
//                                  .args = Json{{"action", "state"}, {"request", Json::object()}},
//                                  .answer = reply_to_page},
//                                 host);
//   if (!known) reply_to_page(fail(unknown_command_text(name)));
//
// Nothing here knows GTK or the window; the host is a few functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/catalog_services.h"  // fs, Json
#include "core/result.h"

namespace kvn::app {

// The application commands' names, in the order of the command table.
struct CommandNames {
  const std::string_view* begin() const;
  const std::string_view* end() const;
};
inline constexpr CommandNames kCommandNames{};

// The JSON form in which the page passes one of its channels as an argument:
// an object whose only member "__kvnChannel" holds the channel's number.
inline constexpr std::string_view kChannelKey = "__kvnChannel";

// What the window host lends the commands. Every member may be called from
// any thread.
struct CommandHost {
  // Runs a job on the blocking worker pool, never on the calling thread.
  std::function<void(std::function<void()>)> spawn_blocking;
  // Sends one message (compact JSON text) on a channel of the page.
  std::function<void(std::uint64_t channel, std::string json_text)> send_channel;
  // The launcher data folder; app_data_dir() when empty.
  std::function<Result<fs::path>()> data_dir;
  // The catalog dispatcher; run_catalog_action() when empty.
  std::function<Result<Json>(const fs::path&, std::string_view, const Json&)> run_catalog;
  // The self-update seam; the launcher's own update service when empty.
  std::optional<UpdateServices> update;
};

// One invocation of the page.
struct CommandCall {
  std::string name;
  // The arguments object; nullopt when the page sent a raw-bytes payload.
  std::optional<Json> args;
  // Answers the call once: the reply as compact JSON text, or the rejection text.
  std::function<void(Result<std::string>)> answer;
};

// True when the name is one of the eleven (compared whole, byte for byte):
// the call is then answered by this side, at once or later. False: nothing
// was called and the host rejects the call with unknown_command_text().
[[nodiscard]] bool dispatch_command(CommandCall call, const CommandHost& host);

// "Command <name> not found"
std::string unknown_command_text(std::string_view name);

// "invalid args `<arg>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view command, std::string_view arg, std::string_view reason);

// How the JSON reader names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe_json_value(const Json& value);

}  // namespace kvn::app
