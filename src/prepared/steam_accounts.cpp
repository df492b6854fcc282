// Steam account settings files and the saved launch-options refusal.
#include "prepared/steam_accounts.h"

#include <array>
#include <limits>

#include "core/path_text.h"
#include "core/text.h"
#include "gamedata/game_fs.h"
#include "prepared/keyvalues.h"
#include "prepared/steam_client.h"

namespace kvn::prepared {

namespace {

namespace fs = std::filesystem;

std::optional<std::uint32_t> account_id_of(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

fs::path config_of(const fs::path& account_folder) { return account_folder / "config" / "localconfig.vdf"; }

bool readable_following_links(const fs::path& path) { return gamedata::entry_info(path, true).has_value(); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr std::string_view kDataPathSaved =
    "Steam's saved ZARO26 Launch Options already contain -dataPath. Remove only -dataPath and its value in Steam > "
    "ZARO26 > Properties > General > Launch Options, then retry. Other launch options may stay; KORVANE supplies its "
    "own data path automatically.";
constexpr std::string_view kDataPathAmbiguous =
    "A local Steam account has a saved ZARO26 -dataPath option, but the active account could not be identified. Open "
    "Steam with the account you will use, then remove only -dataPath and its value in ZARO26 > Properties > General > "
    "Launch Options. KORVANE supplies this option automatically.";

// The launch-options text of one settings file, or none when it has no saved options.
Result<std::optional<std::string>> saved_launch_options(const KeyValuesObject& top) {
  const std::array<std::string_view, 6> path{"userlocalconfigstore", "software", "valve", "steam", "apps",
                                             zaro26_steam_app_id()};
  const KeyValuesObject* object = &top;
  for (std::string_view key : path) {
    const KeyValuesValue* v = find_key(*object, key);
    if (!v) return std::optional<std::string>();
    if (!v->is_object()) return fail(std::string("Steam ZARO26 launch settings contain an invalid object structure"));
    object = &v->object;
  }
  const KeyValuesValue* options = find_key(*object, "launchoptions");
  if (!options) return std::optional<std::string>();
  if (options->is_object()) return fail(std::string("Steam ZARO26 LaunchOptions must be a text value"));
  return std::optional<std::string>(options->text);
}

}  // namespace

std::optional<std::uint32_t> active_steam_user(const SteamHost& host) {
  RegistryDwordRead read =
      host.registry->read_dword(platform::RegistryHive::current_user, "Software\\Valve\\Steam\\ActiveProcess", "ActiveUser");
  if (!read.ok || read.size != 4 || read.value == 0) return std::nullopt;
  return read.value;
}

Result<SteamAccountSearch> find_steam_account_configs(const fs::path& steam_exe, const SteamHost& host) {
  if (!steam_exe.has_parent_path() || steam_exe.parent_path() == steam_exe)
    return fail(std::string("Steam client path has no parent"));
  const fs::path userdata = steam_exe.parent_path() / "userdata";
  SteamAccountSearch search;
  if (!readable_following_links(userdata)) {
    search.active_account = active_steam_user(host);
    return search;
  }
  auto info = steam_file_metadata(userdata);
  if (!info) return fail(std::string("Cannot safely inspect Steam launch settings"));
  if (info->kind != gamedata::EntryKind::directory) return fail(std::string("Steam userdata location is not a directory"));
  search.active_account = active_steam_user(host);

  if (search.active_account) {
    const fs::path folder = userdata / std::to_string(*search.active_account);
    if (readable_following_links(config_of(folder))) search.accounts.push_back({folder, config_of(folder)});
    return search;
  }
  auto names = gamedata::list_folder_names(userdata);
  if (!names) return fail(std::string("Cannot inspect Steam account launch settings"));
  std::size_t counted = 0;
  for (const std::string& name : *names) {
    if (!account_id_of(core::lossy_utf8(name))) continue;
    if (++counted > kMaxSteamAccountFolders)
      return fail(std::string("Steam account directory count exceeds the inspection limit"));
    const fs::path folder = userdata / name;
    if (readable_following_links(config_of(folder))) search.accounts.push_back({folder, config_of(folder)});
  }
  return search;
}

Status check_steam_launch_options(const fs::path& steam_exe, const SteamHost& host) {
  KVN_ASSIGN_OR_RETURN(SteamAccountSearch search, find_steam_account_configs(steam_exe, host));
  for (const SteamAccountConfig& account : search.accounts) {
    for (const fs::path& step : {account.folder, account.folder / "config", account.config})
      if (!steam_file_metadata(step))
        return fail(std::string("Cannot safely inspect the selected Steam account's ZARO26 launch settings"));
    std::string bytes;
    {
      auto file = gamedata::ReadOnlyFile::open(account.config, /*refuse_final_link=*/true);
      if (!file && file.error().final_link)
        return fail(std::string("Cannot safely inspect the selected Steam account's ZARO26 launch settings"));
      if (!file) return fail(std::string("Cannot read Steam ZARO26 launch settings"));
      auto read = file->read_at_most(kLaunchSettingsLimit + 1, 0);
      if (!read) return fail(std::string("Cannot read Steam ZARO26 launch settings"));
      bytes = std::move(*read);
    }
    KVN_ASSIGN_OR_RETURN(KeyValuesObject top, read_steam_keyvalues_file(bytes, kLaunchSettingsLimit));
    KVN_ASSIGN_OR_RETURN(std::optional<std::string> options, saved_launch_options(top));
    if (!options) continue;
    for (const std::string& token : split_launch_options(*options)) {
      if (!is_data_path_option(token)) continue;
      if (search.active_account || search.accounts.size() < 2) return fail(std::string(kDataPathSaved));
      return fail(std::string(kDataPathAmbiguous));
    }
  }
  return {};
}

std::vector<std::string> split_launch_options(std::string_view text) {
  std::vector<std::string> tokens;
  std::string token;
  std::size_t backslashes = 0;
  bool in_quotes = false;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    len = std::min(len, text.size() - i);
    std::string_view bytes = text.substr(i, len);
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    i += len;
    if (cp == '\\') {
      ++backslashes;
      continue;
    }
    if (cp == '"') {
      token.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) token.push_back('"');
      else in_quotes = !in_quotes;
      backslashes = 0;
      continue;
    }
    token.append(backslashes, '\\');
    backslashes = 0;
    if (is_white_space(cp) && !in_quotes) {
      tokens.push_back(std::move(token));
      token.clear();
    } else {
      token.append(bytes);
    }
  }
  token.append(backslashes, '\\');
  tokens.push_back(std::move(token));
  return tokens;
}

bool is_data_path_option(std::string_view token) {
  const std::string lower = core::ascii_lower(token);
  if (lower.size() < 9) return false;
  for (std::string_view prefix : {"-datapath", "--datapath", "/datapath"}) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(lower).substr(prefix.size());
    if (rest.empty()) return true;
    if (std::string_view("./\\:= \t").find(rest.front()) != std::string_view::npos) return true;
    if (rest == "tarsamoddata" || rest.starts_with("tarsamoddata/") || rest.starts_with("tarsamoddata\\")) return true;
    if (rest.starts_with("kvnmoddata-")) return true;
    if (rest.size() >= 2 && ((rest[0] >= 'a' && rest[0] <= 'z')) && rest[1] == ':') return true;
  }
  return false;
}

}  // namespace kvn::prepared
