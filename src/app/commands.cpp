// The application commands: name matching, argument decoding with the
// reader's texts, and the bodies, each reaching its owner through the
// catalog services or the catalog dispatcher.
#include "app/commands.h"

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
  std::string out = "\"";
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

std::string float_text(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string type_message(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

// Reads the arguments of one command in the order its body asks for them;
// the first failure is the call's rejection.
class ArgsReader {
 public:
  ArgsReader(std::string_view command, const std::optional<Json>& args) : command_(command), args_(args) {}

  Result<std::string> required_text(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/true));
    if (!value->is_string()) return failure(key, type_message(*value, "a string"));
    return value->get<std::string>();
  }

  Result<std::optional<std::string>> optional_text(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/false));
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return failure(key, type_message(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
  }

  Result<Json> any_value(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/true));
    return *value;
  }

  Result<bool> boolean(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/true));
    if (!value->is_boolean()) return failure(key, type_message(*value, "a boolean"));
    return value->get<bool>();
  }

  Result<std::uint64_t> channel(std::string_view key) {
    KVN_ASSIGN_OR_RETURN(const Json* value, lookup(key, /*required=*/true));
    if (value->is_object() && value->size() == 1) {
      auto it = value->find(kChannelKey);
      if (it != value->end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    }
    return failure(key, type_message(*value, "a channel"));
  }

 private:
  std::unexpected<std::string> failure(std::string_view key, std::string_view reason) const {
    return fail(invalid_args_text(command_, key, reason));
  }

  // The value under the key; nullptr for an absent optional key.
  Result<const Json*> lookup(std::string_view key, bool required) const {
    if (!args_) {
      return failure(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                      command_, key));
    }
    if (args_->is_object()) {
      auto it = args_->find(key);
      if (it != args_->end()) return &*it;
    }
    if (!required) return static_cast<const Json*>(nullptr);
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
  host.spawn_blocking([answer = std::move(answer), prefix = std::move(prefix), body = std::move(body)]() {
    Result<std::string> reply = fail("");
    try {
      reply = body();
    } catch (const std::exception& e) {
      reply = fail(prefix + "the blocking job failed: " + e.what());
    } catch (...) {
      reply = fail(prefix + "the blocking job failed with an unknown fault");
    }
    answer(std::move(reply));
  });
}

void run_blocking(const CommandHost& host, Answer answer, std::string prefix, std::function<Result<Json>()> body) {
  run_blocking_text(host, std::move(answer), std::move(prefix), [body = std::move(body)]() { return reply_text(body()); });
}

// --- The bodies. Each decodes its arguments first; a decoding failure
// answers the call and the body does not run.

void launcher_catalog(CommandCall& call, const CommandHost& host) {
  ArgsReader args(call.name, call.args);
  auto action = args.required_text("action");
  if (!action) return call.answer(fail(action.error()));
  auto request = args.any_value("request");
  if (!request) return call.answer(fail(request.error()));
  auto run = host.run_catalog ? host.run_catalog
                              : [](const fs::path& dir, std::string_view name, const Json& req) {
                                  return run_catalog_action(dir, name, req);
                                };
  run_blocking(host, std::move(call.answer), "",
               [host, run = std::move(run), action = std::move(*action), request = std::move(*request)]() -> Result<Json> {
                 // The folder is looked up inside the job: it may touch the file system.
                 KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
                 return run(data_dir, action, request);
               });
}

// Record replies are written as text with their keys in declared order.
Result<std::string> get_launcher_settings(const CommandHost& host) {
  KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
  KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
  return records::launcher_settings_to_json_text(settings);
}

Result<std::string> save_launcher_settings(ArgsReader& args, const CommandHost& host) {
  KVN_ASSIGN_OR_RETURN(Json value, args.any_value("settings"));
  auto settings = records::launcher_settings_from_json_value(value);
  if (!settings) return fail(invalid_args_text("save_launcher_settings", "settings", settings.error()));
  KVN_ASSIGN_OR_RETURN(records::LauncherSettings normalized, normalize_launcher_settings(*settings));
  auto guard = operation_lock().try_lock();
  if (!guard) return fail("Дождитесь завершения операции с библиотекой.");
  KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
  KVN_ASSIGN_OR_RETURN(records::LauncherSettings saved, apply_launcher_settings(data_dir, normalized));
  return records::launcher_settings_to_json_text(saved);
}

Result<std::string> get_installed_mods(const CommandHost& host) {
  KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
  return discovery::mods_scan_result_to_json_text(discovery::get_installed_mods(data_dir));
}

Result<std::string> validate_zaro26_path(ArgsReader& args) {
  KVN_ASSIGN_OR_RETURN(std::string path, args.required_text("path"));
  return discovery::game_path_check_to_json_text(discovery::validate_zaro26_path(path));
}

Result<std::string> validate_mods_path(ArgsReader& args) {
  KVN_ASSIGN_OR_RETURN(std::string path, args.required_text("path"));
  KVN_ASSIGN_OR_RETURN(std::optional<std::string> game_path, args.optional_text("gamePath"));
  return discovery::mods_path_check_to_json_text(discovery::validate_mods_path(path, game_path));
}

void discover_zaro26_installations(CommandCall& call, const CommandHost& host) {
  ArgsReader args(call.name, call.args);
  auto hint = args.optional_text("hintPath");
  if (!hint) return call.answer(fail(hint.error()));
  run_blocking_text(host, std::move(call.answer), "Автоматический поиск ZARO 26 завершился с ошибкой: ",
                    [hint = std::move(*hint)]() -> Result<std::string> {
                      return discovery::discovery_result_to_json_text(discovery::discover_zaro26_installations(hint));
                    });
}

void launch_installed_mod(CommandCall& call, const CommandHost& host) {
  ArgsReader args(call.name, call.args);
  auto path = args.required_text("path");
  if (!path) return call.answer(fail(path.error()));
  run_blocking_text(host, std::move(call.answer), "Запуск мода завершился с ошибкой: ",
                    [host, path = std::move(*path)]() -> Result<std::string> {
                      KVN_ASSIGN_OR_RETURN(fs::path data_dir, data_dir_of(host));
                      // The check never starts a game: it always refuses.
                      KVN_TRY(discovery::launch_installed_mod(data_dir, path));
                      return std::string(R"({"success":false,"message":""})");
                    });
}

// The self-update commands: decode, then run on the blocking pool with the
// built-in updater settings and the process's one update slot.
void launcher_update(CommandCall& call, const CommandHost& host) {
  ArgsReader args(call.name, call.args);
  Status decoded;
  std::string version;
  std::uint64_t channel = 0;
  bool confirmed = false;
  if (call.name == "launcher_update_download") {
    if (auto v = args.required_text("version"); !v) decoded = fail(v.error());
    else if (auto c = args.channel("onProgress"); !c) decoded = fail(c.error());
    else version = std::move(*v), channel = *c;
  } else if (call.name == "launcher_update_install") {
    if (auto c = args.boolean("confirmed"); !c) decoded = fail(c.error());
    else confirmed = *c;
  }
  if (!decoded) return call.answer(fail(decoded.error()));
  if (call.name == "launcher_update_check") {
    return run_blocking_text(host, std::move(call.answer), "", []() -> Result<std::string> {
      KVN_ASSIGN_OR_RETURN(std::optional<LauncherUpdateInfo> info, run_update_check(shipped_self_update_config()));
      if (!info) return std::string("null");
      return to_json(*info).dump();
    });
  }
  if (call.name == "launcher_update_download") {
    return run_blocking_text(host, std::move(call.answer), "",
                             [host, version = std::move(version), channel]() -> Result<std::string> {
                               auto send = [&](const UpdateDownloadProgress& progress) {
                                 if (host.send_channel) host.send_channel(channel, to_json(progress).dump());
                               };
                               KVN_TRY(run_update_download(shipped_self_update_config(), update_state(), version, send));
                               return std::string("null");
                             });
  }
  run_blocking_text(host, std::move(call.answer), "", [confirmed]() -> Result<std::string> {
    KVN_TRY(run_update_install(shipped_self_update_config(), update_state(), confirmed));
    return std::string("null");
  });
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

bool dispatch_command(CommandCall call, const CommandHost& host) {
  const std::string& name = call.name;
  if (name == "launcher_catalog") {
    launcher_catalog(call, host);
    return true;
  }
  if (name == "discover_zaro26_installations") {
    discover_zaro26_installations(call, host);
    return true;
  }
  if (name == "launch_installed_mod") {
    launch_installed_mod(call, host);
    return true;
  }
  if (name == "launcher_update_check" || name == "launcher_update_download" || name == "launcher_update_install") {
    launcher_update(call, host);
    return true;
  }

  // The quick commands run here, on the calling thread.
  ArgsReader args(name, call.args);
  Result<std::string> reply = fail("");
  if (name == "get_launcher_settings") reply = get_launcher_settings(host);
  else if (name == "save_launcher_settings") reply = save_launcher_settings(args, host);
  else if (name == "get_installed_mods") reply = get_installed_mods(host);
  else if (name == "validate_zaro26_path") reply = validate_zaro26_path(args);
  else if (name == "validate_mods_path") reply = validate_mods_path(args);
  else return false;
  call.answer(std::move(reply));
  return true;
}

}  // namespace kvn::app
