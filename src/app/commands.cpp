// The application commands: name matching, argument decoding with the
// reader's texts, and the bodies, each reaching its owner through the
// catalog services or the catalog dispatcher.
#include "app/commands.h"

#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/catalog_dispatcher.h"
#include "app/library_folder.h"
#include "app/operation_lock.h"
#include "app/self_update.h"
#include "discovery/commands.h"
#include "records/json_files.h"
#include "records/launcher_settings.h"

namespace kvn::app {

namespace {

using Answer = std::function<void(Result<std::string>)>;

// The quoted form in which the reader names a text: quotation mark,
// backslash and control characters escaped, everything else as it is.
std::string debug_quoted(std::string_view text) {
  // The bytes a"b followed by a newline come back as "a\"b\n", with the outer quotation marks
  // included.
  std::string out = "\"";
  // Reading each byte as unsigned keeps the bytes of multi-byte UTF-8 characters at 0x80 or above,
  // so they miss the control-character test below and are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// Fixed notation with the shortest digits that read back to the same double: 1.5 gives "1.5" and
// 1e21 gives its 22 digits followed by ".0". The longest finite double in this form takes well
// under the 400 characters of the buffer.
std::string float_text(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", value);
  // A whole number comes out of to_chars without a point; the suffix keeps 2.0 from reading like
  // the integer 2 in a message.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// For the number 5 where text was wanted this gives "invalid type: integer `5`, expected a
// string". The failure helper then puts the argument and command names in front.
std::string type_message(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

// Reads the arguments of one command in the order its body asks for them;
// the first failure is the call's rejection.
class ArgsReader {
 public:
  // The reader only refers to the name and the arguments, so both must outlive it. Bodies take
  // values out of it and must not capture the reader in the work they return, which may run after
  // dispatch_command has ended.
  ArgsReader(std::string_view command, const std::optional<Json>& args) : command_(command), args_(args) {}

  Result<std::string> required_text(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/true));
    if (!value->is_string()) return failure(key, type_message(*value, "a string"));
    return value->get<std::string>();
  }

  // An absent key and an explicit null both give nullopt, while a value of another type is still
  // rejected rather than ignored.
  Result<std::optional<std::string>> optional_text(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/false));
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return failure(key, type_message(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
  }

  // A null under the key is accepted here, since only the key's presence is checked. The value is
  // copied so that it can travel into a job.
  Result<Json> any_value(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/true));
    return *value;
  }

  // Nothing is converted: 1 or "true" is rejected, only a JSON true or false passes.
  Result<bool> boolean(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/true));
    if (!value->is_boolean()) return failure(key, type_message(*value, "a boolean"));
    return value->get<bool>();
  }

  Result<std::uint64_t> channel(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/true));
    // {"__kvnChannel": 7} gives 7. An object with a second member is not taken for a channel, and
    // neither is a bare number.
    if (value->is_object() && value->size() == 1) {
      auto it = value->find(kChannelKey);
      // The integer test holds for signed and unsigned JSON numbers alike. Looking at the value as
      // int64 first refuses negative numbers and also those above the int64 maximum, which turn
      // negative in that view.
      if (it != value->end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    }
    return failure(key, type_message(*value, "a channel"));
  }

 private:
  // Returning the bare error type lets readers with different result types share this helper, as
  // it converts to each of them.
  std::unexpected<std::string> failure(std::string_view key, std::string_view reason) const {
    return fail(invalid_args_text(command_, key, reason));
  }

  // The value under the key; nullptr for an absent optional key.
  Result<const Json*> lookup(std::string_view key, bool required) const {
    // A raw-bytes payload fails even for an optional key, because this test comes before
    // `required` is looked at.
    if (!args_) {
      return failure(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                      command_, key));
    }
    // Arguments that are JSON but not an object, such as an array, are treated as holding no keys.
    // The pointer handed out leads into the caller's arguments and is valid only as long as they
    // are.
    if (args_->is_object()) {
      auto it = args_->find(key);
      if (it != args_->end()) return &*it;
    }
    // Success with a null pointer can occur only for an optional key, which is why the callers
    // that pass required=true dereference without a test.
    if (!required) return static_cast<const Json*>(nullptr);
    // The command's name appears twice in the final text: "invalid args `path` for command
    // `launch_installed_mod`: command launch_installed_mod missing required key path".
    return failure(key, fmt::format("command {} missing required key {}", command_, key));
  }

  std::string_view command_;
  const std::optional<Json>& args_;
};

Result<std::string> reply_text(const Result<Json>& reply) {
  if (!reply) return fail(reply.error());
  return records::to_compact_json(*reply);
}

Result<fs::path> data_dir_of(const CommandHost& host) { return host.data_dir ? host.data_dir() : app_data_dir(); }

// Runs a body on the blocking pool and answers with its result. An
// exception inside the body is an internal fault of that job alone: the
// call is rejected with `prefix` and the fault's description.
void run_blocking_text(const CommandHost& host, Answer answer, std::string prefix,
                       std::function<Result<std::string>()> body) {
  // The job owns the answer, the prefix and the body, because this function may return before the
  // job starts.
  host.spawn_blocking([answer = std::move(answer), prefix = std::move(prefix), body = std::move(body)]() {
    // A placeholder that is replaced on every path below, by the body's result or by one of the
    // handlers.
    Result<std::string> reply = fail("");
    try {
      reply = body();
    } catch (const std::exception& e) {
      // The prefix marks exceptions only; a failure that the body returns normally reaches the
      // page with its own text unchanged.
      reply = fail(prefix + "the blocking job failed: " + e.what());
    } catch (...) {
      reply = fail(prefix + "the blocking job failed with an unknown fault");
    }
    // Answering outside the try block keeps an exception thrown by the answer function from being
    // taken for a fault of the body and answered a second time.
    answer(std::move(reply));
  });
}

// --- The bodies. Each decodes its arguments first, on the calling thread;
// a decoding failure answers the call and the work does not run. What a body
// hands back is the work itself, run at once for a quick command and on the
// blocking pool for the others.

using Work = std::function<Result<std::string>()>;
using Body = Result<Work> (*)(ArgsReader& args, const CommandHost& host);

Result<Work> launcher_catalog(ArgsReader& args, const CommandHost& host) {
  KVN_ASSIGN_OR_RETURN(std::string action, args.required_text("action"));
  KVN_ASSIGN_OR_RETURN(Json request, args.any_value("request"));
  auto run = host.run_catalog ? host.run_catalog
                              : [](const fs::path& dir, std::string_view name, const Json& req) {
                                  return run_catalog_action(dir, name, req);
                                };
  // The host is captured by value, since the job can outlive the reference passed to this body.
  return Work([host, run = std::move(run), action = std::move(action), request = std::move(request)]() {
    // The inner lambda gives the early-return macros a Result<Json> to return from; reply_text
    // then turns either outcome into the text form.
    return reply_text([&]() -> Result<Json> {
      // The folder is looked up inside the job: it may touch the file system.
      KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
      return run(data_dir, action, request);
    }());
  });
}

// Record replies are written as text with their keys in declared order.
Result<Work> get_launcher_settings(ArgsReader&, const CommandHost& host) {
  return Work([host]() -> Result<std::string> {
    KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
    return records::launcher_settings_to_json_text(settings);
  });
}

Result<Work> save_launcher_settings(ArgsReader& args, const CommandHost& host) {
  KVN_ASSIGN_OR_RETURN(Json value, args.any_value("settings"));
  auto settings = records::launcher_settings_from_json_value(value);
  // Settings of the wrong shape are refused during decoding, in the same form as a missing
  // argument, so no work is created for them.
  if (!settings) return fail(invalid_args_text("save_launcher_settings", "settings", settings.error()));
  return Work([host, settings = std::move(*settings)]() -> Result<std::string> {
    // Normalizing comes before the lock, so unacceptable settings get their own message even while
    // a library operation is running.
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings normalized, normalize_launcher_settings(settings));
    // The lock is tried, not waited for, because this command runs on the calling thread and would
    // hold it up for the whole library operation. The guard has to stay in scope until the
    // settings are applied.
    auto guard = operation_lock().try_lock();
    if (!guard) return fail("Дождитесь завершения операции с библиотекой.");
    KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings saved, apply_launcher_settings(data_dir, normalized));
    // The reply carries the settings as they were applied, which may differ from what the page
    // sent.
    return records::launcher_settings_to_json_text(saved);
  });
}

Result<Work> get_installed_mods(ArgsReader&, const CommandHost& host) {
  return Work([host]() -> Result<std::string> {
    KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
    return discovery::mods_scan_result_to_json_text(discovery::get_installed_mods(data_dir));
  });
}

Result<Work> validate_zaro26_path(ArgsReader& args, const CommandHost&) {
  KVN_ASSIGN_OR_RETURN(std::string path, args.required_text("path"));
  return Work([path = std::move(path)]() -> Result<std::string> {
    return discovery::game_path_check_to_json_text(discovery::validate_zaro26_path(path));
  });
}

Result<Work> validate_mods_path(ArgsReader& args, const CommandHost&) {
  KVN_ASSIGN_OR_RETURN(std::string path, args.required_text("path"));
  KVN_ASSIGN_OR_RETURN(std::optional<std::string> game_path, args.optional_text("gamePath"));
  return Work([path = std::move(path), game_path = std::move(game_path)]() -> Result<std::string> {
    return discovery::mods_path_check_to_json_text(discovery::validate_mods_path(path, game_path));
  });
}

Result<Work> discover_zaro26_installations(ArgsReader& args, const CommandHost&) {
  KVN_ASSIGN_OR_RETURN(std::optional<std::string> hint, args.optional_text("hintPath"));
  return Work([hint = std::move(hint)]() -> Result<std::string> {
    return discovery::discovery_result_to_json_text(discovery::discover_zaro26_installations(hint));
  });
}

Result<Work> launch_installed_mod(ArgsReader& args, const CommandHost& host) {
  KVN_ASSIGN_OR_RETURN(std::string path, args.required_text("path"));
  return Work([host, path = std::move(path)]() -> Result<std::string> {
    KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
    // The check never starts a game: it always refuses.
    KVN_TRY(discovery::launch_installed_mod(data_dir, path));
    return std::string(R"({"success":false,"message":""})");
  });
}

// The self-update commands, through the host's update seam or the launcher's own.
UpdateServices update_services(const CommandHost& host) {
  // The services are returned by value, so a job can keep them without depending on the host's
  // lifetime.
  return host.update ? *host.update : default_catalog_services().update;
}

Result<Work> launcher_update_check(ArgsReader&, const CommandHost& host) {
  return Work([update = update_services(host)]() -> Result<std::string> {
    KVN_ASSIGN_OR_RETURN(std::optional<LauncherUpdateInfo> info, update.check());
    // No update information is a successful reply holding the JSON text null, not a rejection.
    if (!info) return std::string("null");
    return to_json(*info).dump();
  });
}

Result<Work> launcher_update_download(ArgsReader& args, const CommandHost& host) {
  KVN_ASSIGN_OR_RETURN(std::string version, args.required_text("version"));
  // The channel is a required argument: without a valid onProgress the download does not start.
  KVN_ASSIGN_OR_RETURN(std::uint64_t channel, args.channel("onProgress"));
  return Work([host, version = std::move(version), channel]() -> Result<std::string> {
    // This callback captures locals by reference and must not be called once the work has
    // returned.
    auto send = [&](const UpdateDownloadProgress& progress) {
      // A host without a channel sender loses the progress messages, but the download goes on.
      if (host.send_channel) host.send_channel(channel, to_json(progress).dump());
    };
    KVN_TRY(update_services(host).download(version, send));
    return std::string("null");
  });
}

Result<Work> launcher_update_install(ArgsReader& args, const CommandHost& host) {
  KVN_ASSIGN_OR_RETURN(bool confirmed, args.boolean("confirmed"));
  return Work([confirmed, update = update_services(host)]() -> Result<std::string> {
    // A false confirmation is not rejected while decoding; it is passed on, and the install
    // service decides what it means.
    KVN_TRY(update.install(confirmed));
    return std::string("null");
  });
}

// Where a command's work runs: at once on the calling thread, or on the
// host's blocking pool.
enum class Runs { quick, blocking };

// One row per command. `fault` opens the rejection of a blocking job that
// ended by an exception.
struct Command {
  std::string_view name;
  Runs runs;
  Body body;
  // Read only for blocking rows; left empty, the rejection starts directly with "the blocking job
  // failed".
  std::string_view fault = "";
};

// Row order is also the order in which kCommandNames lists the names. A quick row occupies the
// calling thread until its work ends, so slow work belongs in a blocking row.
constexpr Command kCommands[] = {
    {"launcher_catalog", Runs::blocking, launcher_catalog},
    {"get_launcher_settings", Runs::quick, get_launcher_settings},
    {"save_launcher_settings", Runs::quick, save_launcher_settings},
    {"get_installed_mods", Runs::quick, get_installed_mods},
    {"validate_zaro26_path", Runs::quick, validate_zaro26_path},
    {"validate_mods_path", Runs::quick, validate_mods_path},
    {"discover_zaro26_installations", Runs::blocking, discover_zaro26_installations,
     "Автоматический поиск ZARO 26 завершился с ошибкой: "},
    {"launch_installed_mod", Runs::blocking, launch_installed_mod, "Запуск мода завершился с ошибкой: "},
    {"launcher_update_check", Runs::blocking, launcher_update_check},
    {"launcher_update_download", Runs::blocking, launcher_update_download},
    {"launcher_update_install", Runs::blocking, launcher_update_install},
};

// Derived from the table at compile time, so the published names cannot drift from the commands
// that dispatch accepts.
constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kCommands)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace

std::string unknown_command_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string invalid_args_text(std::string_view command, std::string_view arg, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason);
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The JSON parser stores 5 as unsigned and -5 as signed, so both cases are needed to print
    // integers over their full range.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

const std::string_view* CommandNames::begin() const { return kNames.data(); }
const std::string_view* CommandNames::end() const { return kNames.data() + kNames.size(); }

bool dispatch_command(CommandCall call, const CommandHost& host) {
  const Command* command = find_command(call.name);
  // The answer function is left uncalled here, so a caller that rejects the call itself needs its
  // own copy of it.
  if (command == nullptr) return false;
  ArgsReader args(call.name, call.args);
  Result<Work> work = command->body(args, host);
  // A decoding failure still returns true: the name was known and the call has been answered, so
  // the host must not answer it again.
  if (!work) {
    call.answer(fail(work.error()));
    return true;
  }
  if (command->runs == Runs::quick) {
    call.answer((*work)());
    return true;
  }
  // The answer is moved away only here, after the paths that use it directly. The fault text is
  // copied into a string that the job can own.
  run_blocking_text(host, std::move(call.answer), std::string(command->fault), std::move(*work));
  return true;
}

}  // namespace kvn::app
