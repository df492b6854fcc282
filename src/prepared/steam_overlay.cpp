// Reading and switching the ZARO 26 Steam overlay setting.
#include "prepared/steam_overlay.h"

#include <array>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/uuid.h"
#include "gamedata/game_fs.h"
#include "gamedata/game_index.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "prepared/steam_accounts.h"
#include "prepared/steam_client.h"
#include "prepared/steam_launch.h"

namespace kvn::prepared {

namespace {

namespace fs = std::filesystem;

// Reads a per-game overlay switch from Steam's account settings and changes it with the smallest
// possible text edit. Two views of the same bytes are used: a parsed tree answers what is saved,
// while the span scanner yields byte offsets so the edit can leave the rest of the text alone. A
// change runs in a fixed order: status, refusals, edit, comparison of both trees, backup, staged
// file, rename, read-back. Until the rename succeeds the original file stays in place, so earlier
// failures leave the setting as it was.
constexpr std::string_view kInvalidStructure = "Steam's ZARO26 settings contain an invalid object structure";
constexpr std::string_view kCannotRead = "Cannot read the Steam account's ZARO26 overlay setting";

std::string text(std::string_view t) { return std::string(t); }

// ---- the span scanner ----

void skip_space_and_comments(std::string_view t, std::size_t& pos) {
  // A line comment stops at its line feed, which the next round consumes as space. A lone slash is
  // left in place, so the caller's quoted-string read then fails on it.
  while (pos < t.size()) {
    char c = t[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos;
    } else if (c == '/' && pos + 1 < t.size() && t[pos + 1] == '/') {
      std::size_t lf = t.find('\n', pos);
      pos = lf == std::string_view::npos ? t.size() : lf;
    } else {
      return;
    }
  }
}

// Walks one object level and recurses for each nested one. `path` holds the keys still to be
// matched from this level down, and an empty path matches nothing. `inside` tells the top level,
// which must end at the end of the text, from a nested level, which must end at a closing brace.
Status scan_level(std::string_view t, std::size_t& pos, std::size_t depth, bool inside,
                  std::span<const std::string_view> path, OverlaySpans& spans) {
  // Bounds the recursion, so a deeply nested file ends in an error instead of exhausting the
  // stack.
  if (depth > kKeyValuesMaxDepth) return fail(text("Steam KeyValues nesting limit exceeded"));
  while (true) {
    skip_space_and_comments(t, pos);
    if (pos >= t.size()) {
      if (inside) return fail(text("Unterminated Steam KeyValues object"));
      return {};
    }
    if (t[pos] == '}') {
      if (!inside) return fail(text("Unexpected closing Steam KeyValues brace"));
      ++pos;
      return {};
    }
    KVN_ASSIGN_OR_RETURN(QuotedSpan key, read_quoted_span(t, pos));
    // Compared without regard to ASCII case, because the path uses Steam's mixed-case spelling
    // while the tree functions look keys up in lower case.
    const bool matched = !path.empty() && core::equals_ignore_ascii_case(key.text, path.front());
    skip_space_and_comments(t, pos);
    if (pos < t.size() && t[pos] == '{') {
      ++pos;
      if (matched) {
        // `pos` is already past the brace, so each offset is a point where new text can be
        // inserted as the object's first entry. A repeated section overwrites the earlier offset.
        if (depth == 0) spans.store_open = pos;
        else if (depth == 1) spans.apps_open = pos;
        else if (depth == 2) spans.app_open = pos;
      }
      // An unmatched object passes an empty path down, so an "apps" section nested under some
      // other key is walked for syntax but never recorded.
      KVN_TRY(scan_level(t, pos, depth + 1, true, matched ? path.subspan(1) : std::span<const std::string_view>(), spans));
      continue;
    }
    KVN_ASSIGN_OR_RETURN(QuotedSpan value, read_quoted_span(t, pos));
    // Only the last key of the path may hold the value, so a plain string under an earlier key,
    // such as "apps" "x", records nothing.
    if (matched && path.size() == 1) spans.value = std::pair(value.begin, value.end);
  }
}

// ---- trees ----

KeyValuesObject& object_at(KeyValuesObject& parent, const std::string& key) {
  // The subscript creates a missing key, and a text value is replaced by an empty object, so the
  // returned reference always names an object inside `parent`.
  KeyValuesValue& v = parent[key];
  if (!v.is_object()) v = KeyValuesValue::of_object();
  return v.object;
}

// Keeps three outcomes apart: a missing section or key gives an empty optional, "1" or "0" gives a
// bool, and a wrong shape or any other text, such as "2", is an error rather than a guess.
Result<std::optional<bool>> overlay_value_of(const KeyValuesObject& top) {
  const KeyValuesObject* object = &top;
  for (std::string_view key : {std::string_view("userlocalconfigstore"), std::string_view("apps"), zaro26_steam_app_id()}) {
    const KeyValuesValue* v = find_key(*object, key);
    if (!v) return std::optional<bool>();
    if (!v->is_object()) return fail(text(kInvalidStructure));
    object = &v->object;
  }
  const KeyValuesValue* value = find_key(*object, "overlayappenable");
  if (!value) return std::optional<bool>();
  if (value->is_object()) return fail(text("Steam's ZARO26 overlay setting is not a text value"));
  if (value->text == "1") return std::optional<bool>(true);
  if (value->text == "0") return std::optional<bool>(false);
  return fail(text("Steam's ZARO26 overlay setting holds an unexpected value; leaving it untouched"));
}

// Checks from the account folder down to the file, so that each step of the path is covered and
// not just the last one. The caller's message replaces the underlying error.
Status check_account_paths(const SteamAccountConfig& account, std::string_view message) {
  for (const fs::path& step : {account.folder, account.folder / "config", account.config})
    if (!steam_file_metadata(step)) return fail(text(message));
  return {};
}

// Meant for failures after the backup is complete but before the rename has succeeded; its wording
// is true only in that window.
std::string backup_sentence(std::string_view step, const std::string& error, const fs::path& backup) {
  return std::string(step) + error + ". The original file is kept, and a copy is in " + core::display_path(backup) + ".";
}

}  // namespace

nlohmann::ordered_json steam_overlay_status_to_json(const SteamOverlayStatus& s) {
  nlohmann::ordered_json j;
  j["steam"] = core::display_path(s.steam);
  j["steamRunning"] = s.steam_running;
  if (s.account) j["account"] = *s.account;
  if (s.config) j["config"] = core::display_path(*s.config);
  j["inspectedAccounts"] = s.inspected_accounts;
  j["ambiguousAccount"] = s.ambiguous_account;
  if (s.configured) j["configured"] = *s.configured;
  j["enabled"] = s.enabled;
  return j;
}

nlohmann::ordered_json steam_overlay_change_to_json(const SteamOverlayChange& c) {
  nlohmann::ordered_json j;
  j["changed"] = c.changed;
  if (c.config) j["config"] = core::display_path(*c.config);
  if (c.backup) j["backup"] = core::display_path(*c.backup);
  j["status"] = steam_overlay_status_to_json(c.status);
  return j;
}

Result<std::string> read_localconfig_file(const fs::path& path) {
  // Every caller has refused a link here; one swapped in since is not followed.
  auto file = gamedata::ReadOnlyFile::open(path, /*refuse_final_link=*/true);
  if (!file) return fail(text(kCannotRead));
  // Asking for one byte beyond the limit reveals an oversized file without reading all of it:
  // 8388608 bytes pass, while 8388609 fail the size check below.
  auto bytes = file->read_at_most(kLocalConfigLimit + 1, 0);
  if (!bytes) return fail(text(kCannotRead));
  if (bytes->size() > kLocalConfigLimit) return fail(text("Steam's localconfig.vdf exceeds the inspection size limit"));
  return std::move(*bytes);
}

Result<std::optional<bool>> read_overlay_value(std::string_view bytes) {
  KVN_ASSIGN_OR_RETURN(KeyValuesObject top, read_steam_keyvalues_file(bytes, kLocalConfigLimit));
  return overlay_value_of(top);
}

Result<SteamOverlayStatus> read_steam_overlay_status(const fs::path& game, const SteamHost& host) {
  fs::path folder = game;
  // An executable path is reduced to its folder; anything else, including a path that cannot be
  // inspected, goes on unchanged to the directory check.
  if (auto info = gamedata::entry_info(game, /*follow_links=*/true); info && info->kind == gamedata::EntryKind::regular) {
    if (!game.has_parent_path() || game.parent_path() == game) return fail(text("ZARO26.exe has no directory"));
    folder = game.parent_path();
  }
  KVN_ASSIGN_OR_RETURN(fs::path root, gamedata::check_game_directory(folder));
  SteamOverlayStatus status;
  KVN_ASSIGN_OR_RETURN(status.steam, verify_steam_library(root, host));
  KVN_ASSIGN_OR_RETURN(std::optional<std::uint32_t> running, find_installation_processes(status.steam, host));
  status.steam_running = running.has_value();
  KVN_ASSIGN_OR_RETURN(SteamAccountSearch search, find_steam_account_configs(status.steam, host));
  status.account = search.active_account;
  status.inspected_accounts = search.accounts.size();
  // With no active account and two or more candidates there is no telling which file matters, so
  // `config` and `configured` stay empty and a later change is refused.
  status.ambiguous_account = !search.active_account && search.accounts.size() >= 2;
  // With no settings file the overlay counts as on. Otherwise it starts as off, and a single
  // account can turn it on below.
  bool enabled = search.accounts.empty();
  for (const SteamAccountConfig& account : search.accounts) {
    KVN_TRY(check_account_paths(account, "Cannot safely inspect the Steam account's ZARO26 overlay setting"));
    KVN_ASSIGN_OR_RETURN(std::string bytes, read_localconfig_file(account.config));
    KVN_ASSIGN_OR_RETURN(std::optional<bool> value, read_overlay_value(bytes));
    if (!status.ambiguous_account) {
      status.config = account.config;
      status.configured = value;
    }
    // An unsaved value counts as on. For two ambiguous accounts, one saved as "0" and one with
    // nothing saved, the result is enabled.
    if (!value || *value) enabled = true;
  }
  status.enabled = enabled;
  return status;
}

std::optional<std::string> steam_overlay_advice(const SteamOverlayStatus& status) {
  // Tested first because zero inspected accounts also reports enabled, and that case needs
  // different instructions.
  if (status.inspected_accounts == 0)
    return text(
        "Steam has no saved ZARO26 overlay setting. Open Steam with the account you play ZARO26 with, disable the "
        "overlay in ZARO 26 > Properties > General, then retry.");
  if (status.enabled)
    return text(
        "Disable Enable the Steam Overlay while in-game in Steam > Library > OLVO ZARO 26 > Properties > General, then "
        "retry. Live Editor and the Steam overlay can conflict during D3D12 initialization. If you already changed it, "
        "restart Steam so the saved setting can be verified.");
  return std::nullopt;
}

// Keeps two forms of the string: `text` has its escapes decoded, while `begin` and `end` are raw
// offsets between the quotes. For a\"b the text is 3 bytes and the range 4. On failure `pos` may
// already have moved.
Result<QuotedSpan> read_quoted_span(std::string_view t, std::size_t& pos) {
  skip_space_and_comments(t, pos);
  if (pos >= t.size() || t[pos] != '"') return fail(text("Expected a quoted Steam KeyValues string"));
  ++pos;
  QuotedSpan span;
  span.begin = pos;
  while (true) {
    if (pos >= t.size()) return fail(text("Unterminated Steam KeyValues string"));
    char b = t[pos];
    // Tested before escapes are decoded, so an escaped quote is added to the text instead of
    // ending it.
    if (b == '"') break;
    ++pos;
    if (b == '\\') {
      if (pos >= t.size()) return fail(text("Truncated Steam KeyValues escape"));
      char e = t[pos++];
      switch (e) {
        case '"': b = '"'; break;
        case '\\': b = '\\'; break;
        case 'n': b = '\n'; break;
        case 'r': b = '\r'; break;
        case 't': b = '\t'; break;
        default: return fail(text("Unsupported Steam KeyValues escape"));
      }
    }
    span.text.push_back(b);
  }
  span.end = pos;
  ++pos;
  if (!core::is_valid_utf8(span.text)) return fail(text("Steam KeyValues string is not UTF-8"));
  return span;
}

Result<OverlaySpans> find_overlay_spans(std::string_view t) {
  // The position in this path equals the nesting depth in the scanner, which picks the offset to
  // record by depth; adding or removing a key here means changing those cases too.
  const std::array<std::string_view, 4> path{"UserLocalConfigStore", "apps", zaro26_steam_app_id(), "OverlayAppEnable"};
  OverlaySpans spans;
  std::size_t pos = 0;
  KVN_TRY(scan_level(t, pos, 0, false, path, spans));
  return spans;
}

// Edits at the deepest point that already exists: replace the value, else add the setting to the
// app object, else add the app, else add "apps". Without a store section it fails, since there is
// nothing to attach to.
Result<std::string> edit_overlay_setting_text(std::string_view t, bool on) {
  const std::string v = on ? "1" : "0";
  // One CRLF anywhere selects CRLF for the inserted lines; existing line endings are not
  // converted.
  const std::string nl = t.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  KVN_ASSIGN_OR_RETURN(OverlaySpans spans, find_overlay_spans(t));
  std::string out(t);
  if (spans.value) {
    // Replaces just the range between the quotes, so the key's spelling, the spacing and the
    // quotes survive.
    out.replace(spans.value->first, spans.value->second - spans.value->first, v);
    return out;
  }
  const std::string app = "\"" + std::string(zaro26_steam_app_id()) + "\"";
  const std::string setting = "\t\t\t\"OverlayAppEnable\"\t\t\"" + v + "\"";
  if (spans.app_open) {
    // Inserted directly after the brace, starting with a line break and ending without one,
    // because the text that followed the brace still follows.
    out.insert(*spans.app_open, nl + setting);
    return out;
  }
  if (spans.apps_open) {
    out.insert(*spans.apps_open, nl + "\t\t" + app + nl + "\t\t{" + nl + setting + nl + "\t\t}");
    return out;
  }
  if (spans.store_open) {
    out.insert(*spans.store_open, nl + "\t\"apps\"" + nl + "\t{" + nl + "\t\t" + app + nl + "\t\t{" + nl + setting + nl +
                                      "\t\t}" + nl + "\t}");
    return out;
  }
  return fail(text(
      "Steam's localconfig.vdf has no UserLocalConfigStore section to update; no Steam setting was changed."));
}

// Applies the change to a copy of the parsed tree, independently of the text edit, so the two
// results can be compared.
KeyValuesObject expected_overlay_tree(const KeyValuesObject& tree, bool on) {
  KeyValuesObject out = tree;
  KeyValuesObject& app = object_at(object_at(object_at(out, "userlocalconfigstore"), "apps"), std::string(zaro26_steam_app_id()));
  app["overlayappenable"] = KeyValuesValue::of_text(on ? "1" : "0");
  return out;
}

Result<SteamOverlayChange> set_steam_overlay(const fs::path& game, const fs::path& backup_root, bool on,
                                             const SteamHost& host) {
  KVN_ASSIGN_OR_RETURN(SteamOverlayStatus status, read_steam_overlay_status(game, host));
  // Nothing to do only if the value is actually saved. Asking for on when no value is saved still
  // writes "1", although the status already reads enabled. This return precedes the running check,
  // so it also succeeds while Steam is open.
  if (on == status.enabled && status.configured) return SteamOverlayChange{false, status.config, std::nullopt, status};
  // Must come before the `config` test: ambiguity leaves `config` empty too, and the user would
  // get the wrong instructions.
  if (status.ambiguous_account)
    return fail(text(
        "Several Steam accounts exist on this computer and Windows does not report which one is signed in. Open "
        "Steam with the account you play ZARO26 with, then retry; no Steam setting was changed."));
  if (!status.config)
    return fail(text(
        "This Steam installation has no saved settings for the signed-in account yet. Sign in to Steam once, close "
        "it, then retry; no Steam setting was changed."));
  if (status.steam_running)
    return fail(text(
        "Close Steam before changing its per-game overlay setting: a running client rewrites localconfig.vdf when it "
        "exits and would restore the old value. You can also uncheck \"Enable the Steam Overlay while in-game\" in "
        "ZARO 26 > Properties yourself. No Steam setting was changed."));
  const fs::path config = *status.config;
  if (!steam_file_metadata(config)) return fail(text("Cannot safely update the Steam account's ZARO26 overlay setting"));

  // Read afresh instead of reusing the status result; these same bytes feed the edit, the
  // comparison and the backup.
  KVN_ASSIGN_OR_RETURN(std::string bytes, read_localconfig_file(config));
  if (!core::is_valid_utf8(bytes)) return fail(text("Steam's localconfig.vdf is not UTF-8; no Steam setting was changed"));
  KVN_ASSIGN_OR_RETURN(KeyValuesObject before, read_steam_keyvalues_file(bytes, kLocalConfigLimit));
  KVN_ASSIGN_OR_RETURN(std::string edited, edit_overlay_setting_text(bytes, on));
  KVN_ASSIGN_OR_RETURN(KeyValuesObject after, read_steam_keyvalues_file(edited, kLocalConfigLimit));
  // Catches an edit that landed in the wrong place or a section the scanner and parser see
  // differently. Nothing has been written to disk yet.
  if (after != expected_overlay_tree(before, on))
    return fail(text(
        "Refusing to write Steam's localconfig.vdf: the prepared edit changed more than the ZARO26 overlay setting. "
        "No Steam setting was changed."));

  // A new identifier per change gives each backup its own folder, so an earlier copy is not
  // overwritten.
  const fs::path backup_folder = backup_root / core::format_uuid(core::uuid_v4());
  const fs::path backup = backup_folder / "localconfig.vdf";
  std::error_code ec;
  fs::create_directories(backup_folder, ec);
  if (ec) return fail("Prepare the Steam settings backup: " + core::os_error_text(ec));
  // The copy is the bytes just read and checked, flushed to disk with its
  // folder entry before the original is touched: after a power cut during the
  // replace below, the backup the messages point to must be whole.
  auto backed_up = [&]() -> Status {
    KVN_ASSIGN_OR_RETURN(platform::NewFile file, platform::NewFile::create(backup));
    KVN_TRY(file.write_all(bytes));
    KVN_TRY(file.flush_to_disk());
    return platform::sync_folder(backup_folder);
  }();
  if (!backed_up) return fail("Back up Steam's localconfig.vdf: " + backed_up.error());
  // The replacement keeps the original's permissions (Steam's, or the user's own choice).
  const fs::perms mode = fs::symlink_status(config, ec).permissions();
  if (ec) return fail(backup_sentence("Stage the updated Steam settings: ", core::os_error_text(ec), backup));

  // Staged in the config's own folder so the rename stays on one volume and can replace the file
  // in a single step.
  const fs::path stage = config.parent_path() / (std::string(kStagedLocalConfigPrefix) + core::format_uuid(core::uuid_v4()));
  auto staged = [&]() -> Status {
    KVN_ASSIGN_OR_RETURN(platform::NewFile file, platform::NewFile::create(stage));
    KVN_TRY(file.write_all(edited));
    KVN_TRY(file.flush_to_disk());
    std::error_code mode_ec;
    fs::permissions(stage, mode, fs::perm_options::replace, mode_ec);
    if (mode_ec) return fail(core::os_error_text(mode_ec));
    return {};
  }();
  // The lambda has returned, so its file object is gone before the stage is removed here or
  // renamed below.
  if (!staged) {
    fs::remove(stage, ec);
    return fail(backup_sentence("Stage the updated Steam settings: ", staged.error(), backup));
  }
  // The point of no return: before it the original is untouched, after it the edited text is the
  // live file.
  fs::rename(stage, config, ec);
  if (ec) {
    const std::string error = core::os_error_text(ec);
    std::error_code ignored;
    fs::remove(stage, ignored);
    return fail(backup_sentence("Replace Steam's localconfig.vdf: ", error, backup));
  }
  (void)platform::sync_folder(config.parent_path());

  KVN_ASSIGN_OR_RETURN(std::string written, read_localconfig_file(config));
  KVN_ASSIGN_OR_RETURN(std::optional<bool> value, read_overlay_value(written));
  // The file has been replaced by now, so this message asks for the backup to be restored instead
  // of saying the original was kept.
  if (!value || *value != on)
    return fail("Steam's ZARO26 overlay setting did not read back as expected. Restore " + core::display_path(backup) +
                " over " + core::display_path(config) + " before starting the game.");
  // Taken again from disk so the caller receives the state after the change, not the one read at
  // the start.
  KVN_ASSIGN_OR_RETURN(SteamOverlayStatus after_status, read_steam_overlay_status(game, host));
  return SteamOverlayChange{true, config, backup, after_status};
}

}  // namespace kvn::prepared
