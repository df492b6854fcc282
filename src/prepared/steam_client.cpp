// Steam client registration, Steam.exe checks and the library's appmanifest.
#include "prepared/steam_client.h"
#include "gamedata/game_index.h"

#include "core/editions.h"
#include "core/path_text.h"
#include "core/text.h"
#include "prepared/keyvalues.h"

namespace kvn::prepared {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSteamKey = "Software\\Valve\\Steam";

// Code points of valid UTF-8 text, in order.
template <class F>
void each_code_point(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    f(cp);
    i += len;
  }
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool has_control(std::string_view text) {
  bool found = false;
  each_code_point(text, [&](char32_t cp) { found = found || is_control(cp); });
  return found;
}

bool unsafe_installdir(std::string_view d) {
  if (d.empty() || d == "." || d == "..") return true;
  if (d.find_first_of(std::string_view("/\\:\"\0", 5)) != std::string_view::npos) return true;
  if (d.back() == ' ' || d.back() == '.') return true;
  return has_control(d);
}

std::string file_name_of(const fs::path& path) { return core::last_path_component(path.string()); }

// UTF-16LE bytes to UTF-8, unpaired surrogates as U+FFFD.
std::string utf8_of_utf16le(std::string_view bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      core::append_utf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      core::append_utf8(out, 0xFFFD);
    } else {
      core::append_utf8(out, u);
    }
  }
  return out;
}

struct RegistrySource {
  platform::RegistryHive root;
  std::string_view value;
  RegistryValueView view;
};

constexpr RegistrySource kSources[] = {
    {platform::RegistryHive::current_user, "SteamPath", RegistryValueView::default_view},
    {platform::RegistryHive::current_user, "InstallPath", RegistryValueView::default_view},
    {platform::RegistryHive::local_machine, "InstallPath", RegistryValueView::wow6432},
    {platform::RegistryHive::local_machine, "InstallPath", RegistryValueView::wow6464},
};

// The registered folder of one source, or a read problem's text, or nothing.
struct SourceRead {
  std::optional<std::string> folder;
  std::optional<std::string> problem;
};

SourceRead read_source(const SteamRegistry& registry, const RegistrySource& source) {
  RegistryTextRead read = registry.read_text(source.root, kSteamKey, source.value, source.view, kRegistryValueBufferBytes);
  switch (read.outcome) {
    case RegistryTextRead::Outcome::not_found: return {};
    case RegistryTextRead::Outcome::more_data: return {std::nullopt, "Registered Steam path exceeds the Windows path limit"};
    case RegistryTextRead::Outcome::failed:
      return {std::nullopt, "Cannot read registered Steam installation (Windows error " + std::to_string(read.code) + ")"};
    case RegistryTextRead::Outcome::value: break;
  }
  const std::string& b = read.bytes;
  if (b.size() < 2 || b.size() > kRegistryValueBufferBytes || b.size() % 2 != 0)
    return {std::nullopt, "Registered Steam path has an invalid string length"};
  const std::size_t units = b.size() / 2;
  auto is_nul = [&](std::size_t i) { return b[2 * i] == '\0' && b[2 * i + 1] == '\0'; };
  if (!is_nul(units - 1)) return {std::nullopt, "Registered Steam path is not one terminated Windows string"};
  for (std::size_t i = 0; i + 1 < units; ++i)
    if (is_nul(i)) return {std::nullopt, "Registered Steam path is not one terminated Windows string"};
  if (units == 1) return {std::nullopt, "Registered Steam path is empty"};
  return {utf8_of_utf16le(std::string_view(b).substr(0, b.size() - 2)), std::nullopt};
}

}  // namespace

std::string_view zaro26_steam_app_id() { return core::edition(2).steam_app_id; }

Result<gamedata::EntryInfo> steam_file_metadata(const fs::path& path) {
  auto info = gamedata::entry_info(path, /*follow_links=*/false);
  if (!info) return fail(core::display_path(path) + ": " + info.error());
  if (info->kind == gamedata::EntryKind::link) return fail("Refusing a linked Steam launch file: " + core::display_path(path));
  return *info;
}

std::string steam_path_key(const fs::path& path) {
  std::string text = core::lossy_utf8(path.string());
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.starts_with("//?/")) text.erase(0, 4);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return core::unicode_lower(text);
}

bool same_steam_path(const fs::path& a, const fs::path& b) { return steam_path_key(a) == steam_path_key(b); }

Result<SteamAppManifest> read_steam_appmanifest(std::string_view bytes) {
  KVN_ASSIGN_OR_RETURN(KeyValuesObject top, read_steam_keyvalues_file(bytes, kAppManifestLimit));
  if (top.size() != 1 || top.begin()->first != "appstate" || !top.begin()->second.is_object())
    return fail(std::string("Steam appmanifest must contain one AppState object"));
  const KeyValuesObject& state = top.begin()->second.object;
  auto scalar = [&](std::string_view key) -> Result<std::string> {
    const KeyValuesValue* v = find_key(state, key);
    if (!v || v->is_object()) return fail("Steam AppState is missing scalar field " + std::string(key));
    return v->text;
  };
  KVN_ASSIGN_OR_RETURN(std::string appid, scalar("appid"));
  if (appid != zaro26_steam_app_id()) return fail("Steam appmanifest is not for ZARO26 app " + appid);
  SteamAppManifest manifest;
  KVN_ASSIGN_OR_RETURN(manifest.installdir, scalar("installdir"));
  if (unsafe_installdir(manifest.installdir)) return fail(std::string("Unsafe installdir in Steam appmanifest"));
  if (const KeyValuesValue* launcher = find_key(state, "launcherpath")) {
    if (launcher->is_object() || launcher->text.empty() || has_control(launcher->text))
      return fail(std::string("Invalid LauncherPath in Steam appmanifest"));
    manifest.launcher_path = fs::path(launcher->text);
  }
  return manifest;
}

Result<fs::path> verify_steam_executable(const fs::path& path) {
  const std::string text = path.string();
  if (!core::path_text_is_absolute(text) || !core::equals_ignore_ascii_case(core::last_path_component(text), "steam.exe"))
    return fail(std::string("Steam LauncherPath must be an absolute Steam.exe path"));
  KVN_ASSIGN_OR_RETURN(gamedata::EntryInfo info, steam_file_metadata(path));
  if (info.kind == gamedata::EntryKind::directory) return fail(std::string("Steam LauncherPath is not a regular executable"));
  KVN_ASSIGN_OR_RETURN(fs::path canonical, gamedata::canonical_folder(path));
  KVN_ASSIGN_OR_RETURN(bool executable, gamedata::has_windows_executable_header(canonical));
  if (!executable) return fail(std::string("Recorded Steam.exe is not a Windows executable"));
  if (!canonical.has_parent_path() || canonical.parent_path() == canonical)
    return fail(std::string("Steam.exe has no directory"));
  KVN_ASSIGN_OR_RETURN(gamedata::EntryInfo client, steam_file_metadata(canonical.parent_path() / "steamclient.dll"));
  if (client.kind == gamedata::EntryKind::directory)
    return fail(std::string("Recorded Steam.exe is not accompanied by the installed Steam client"));
  return canonical;
}

Result<RegisteredSteamList> registered_steam_installations(const SteamHost& host) {
  RegisteredSteamList list;
  bool read_problem = false;
  for (const RegistrySource& source : kSources) {
    SourceRead read = read_source(*host.registry, source);
    if (read.problem) read_problem = true;
    if (!read.folder) continue;
    auto verified = verify_steam_executable(fs::path(*read.folder) / "Steam.exe");
    if (!verified) continue;
    if (!find_registered_steam(list, *verified)) list.push_back(std::move(*verified));
  }
  if (!list.empty()) return list;
  if (read_problem) return fail(std::string("Cannot safely read or validate the registered Steam installation"));
  return fail(std::string("Steam is not registered for the current Windows installation"));
}

std::optional<fs::path> find_registered_steam(const RegisteredSteamList& list, const fs::path& path) {
  for (const fs::path& entry : list)
    if (same_steam_path(entry, path)) return entry;
  return std::nullopt;
}

Result<fs::path> verify_steam_library(const fs::path& game_folder, const SteamHost& host) {
  const fs::path common = game_folder.parent_path();
  if (!game_folder.has_parent_path() || common == game_folder)
    return fail(std::string("ZARO26 directory has no Steam library parent"));
  if (!core::equals_ignore_ascii_case(file_name_of(common), "common"))
    return fail(std::string("Selected ZARO26 directory is not inside a Steam library's common directory"));
  const fs::path steamapps = common.parent_path();
  if (!common.has_parent_path() || steamapps == common) return fail(std::string("Missing Steam library steamapps directory"));
  if (!core::equals_ignore_ascii_case(file_name_of(steamapps), "steamapps"))
    return fail(std::string("Selected ZARO26 directory has no Steam steamapps parent"));

  const fs::path manifest_path = steamapps / ("appmanifest_" + std::string(zaro26_steam_app_id()) + ".acf");
  KVN_ASSIGN_OR_RETURN(gamedata::EntryInfo info, steam_file_metadata(manifest_path));
  if (info.kind == gamedata::EntryKind::directory || info.size > kAppManifestLimit)
    return fail(std::string("Steam appmanifest is not a regular file within the size limit"));
  std::string bytes;
  {
    // Checked for a link just above; a link swapped in since is not followed either.
    auto file = gamedata::ReadOnlyFile::open(manifest_path, /*refuse_final_link=*/true);
    if (!file && file.error().final_link)
      return fail("Refusing a linked Steam launch file: " + core::display_path(manifest_path));
    if (!file) return fail(file.error().text);
    KVN_ASSIGN_OR_RETURN(bytes, file->read_at_most(kAppManifestLimit + 1, info.size));
  }
  KVN_ASSIGN_OR_RETURN(SteamAppManifest manifest, read_steam_appmanifest(bytes));

  auto installed = gamedata::canonical_folder(common / manifest.installdir);
  if (!installed) return fail("Steam appmanifest installation directory: " + installed.error());
  if (!same_steam_path(*installed, game_folder))
    return fail(std::string("Steam appmanifest points to a different ZARO26 installation"));
  if (!manifest.launcher_path) return fail(std::string("Steam appmanifest has no LauncherPath to verify"));
  KVN_ASSIGN_OR_RETURN(fs::path launcher, verify_steam_executable(*manifest.launcher_path));
  KVN_ASSIGN_OR_RETURN(RegisteredSteamList registered, registered_steam_installations(host));
  auto found = find_registered_steam(registered, launcher);
  if (!found) return fail(std::string("Steam appmanifest LauncherPath does not match a registered Steam installation"));
  return *found;
}

}  // namespace kvn::prepared
