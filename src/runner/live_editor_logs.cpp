/*
 * Learns how an editor's start is going from the text it appends to its log files. A listing of
 * paths and sizes taken earlier is the baseline; follow_live_editor_log lists the folder again and
 * returns what lies past those sizes, and the text tests judge the strings it returns. Two polling
 * loops and one read after exit are built on that. The baseline is never moved forward, so a poll
 * gets the whole text since then and not just the newest lines.
 */
#include "runner/live_editor_logs.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "runner/flow_support.h"
#include "runner/launch_status.h"
#include "runtime/auth_log.h"
#include "runtime/file_primitives.h"
#include "runtime/process_checks.h"

namespace kvn::runner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLauncherLogPrefix = "live_editor_launcher_";
constexpr std::string_view kSessionLogPrefix = "live_editor_";
constexpr std::string_view kWaitingForGame = "STATUS_WAITING_FOR_GAME";
constexpr std::string_view kInstallDirMarker = "Game Install Dir:";
constexpr std::string_view kGameWindowFound = "Game Window Found";
constexpr std::string_view kInjectionFailed = "Injection failed";

// A log still being written: its last line's carriage return stays until
// the line feed arrives.
std::vector<std::string_view> lines_of(std::string_view text) {
  return core::split_lines(text, core::UnfinishedLine::keep_carriage_return);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Closes the file on each return path of read_range; unique_ptr does not call it for a null
// pointer, so a failed fopen needs no care.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Bytes [offset, offset + count) of the file.
Result<std::string> read_range(const fs::path& path, std::uint64_t offset, std::uint64_t count) {
  // Cleared so that the error text below cannot come from an older, unrelated failure.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(core::os_error_text(errno));
  if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return fail(core::os_error_text(errno));
  std::string bytes(static_cast<std::size_t>(count), '\0');
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (got < bytes.size() && std::ferror(file.get())) return fail(core::os_error_text(errno));
  // A file cut short since the listing gives what it still holds.
  bytes.resize(got);
  return bytes;
}

bool any_of_texts(const std::vector<std::string>& texts, bool (*test)(std::string_view)) {
  for (const std::string& text : texts)
    if (test(text)) return true;
  return false;
}

bool holds_injection_failure(std::string_view text) { return text.find(kInjectionFailed) != std::string_view::npos; }

}  // namespace

bool is_editor_launcher_log(std::string_view file_name) { return file_name.starts_with(kLauncherLogPrefix); }

// The launcher prefix itself begins with the session prefix: "live_editor_launcher_1.txt" passes
// the first test and needs the second to be kept out.
bool is_editor_session_log(std::string_view file_name) {
  return file_name.starts_with(kSessionLogPrefix) && !file_name.starts_with(kLauncherLogPrefix);
}

Result<LogBaseline> list_live_editor_logs(const fs::path& live_editor, LogNameTest test) {
  const fs::path folder = live_editor / "Logs";
  LogBaseline logs;
  std::error_code ec;
  // ec is not looked at here: a folder that cannot be queried gives the same empty list as an
  // absent one.
  if (!fs::is_directory(fs::status(folder, ec))) return logs;
  KVN_TRY(runtime::refuse_linked_path(folder));
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(core::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(core::os_error_text(ec));
    const fs::path& path = it->path();
    if (!test(core::lossy_utf8(path.filename().string()))) continue;
    KVN_TRY(runtime::refuse_linked_path(path));
    const fs::file_status status = it->status(ec);
    if (ec) return fail(core::os_error_text(ec));
    if (fs::is_directory(status)) continue;
    const std::uintmax_t size = it->file_size(ec);
    if (ec) return fail(core::os_error_text(ec));
    logs[path] = static_cast<std::uint64_t>(size);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
  // done. Without this check a partial listing would pass for a full one.
  if (ec) return fail(core::os_error_text(ec));
  return logs;
}

Result<std::vector<std::string>> follow_live_editor_log(const fs::path& live_editor, LogNameTest test,
                                                        const LogBaseline& baseline) {
  KVN_ASSIGN_OR_RETURN(LogBaseline current, list_live_editor_logs(live_editor, test));
  std::vector<std::string> texts;
  std::uint64_t total = 0;
  for (const auto& [path, size] : current) {
    std::uint64_t offset = 0;
    // With 1000 bytes in the baseline, a file of 1500 is read from 1000 for 500 bytes, and one of
    // 300 from 0 for 300. The size comparison also keeps the unsigned subtraction below from
    // wrapping.
    if (auto before = baseline.find(path); before != baseline.end() && before->second <= size) offset = before->second;
    const std::uint64_t grown = size - offset;
    if (grown == 0) continue;
    // Checked before the read, so an oversized file is never loaded; exactly 4194304 new bytes
    // still pass.
    if (grown > kMaxNewLogBytes) return fail(std::string(kLogTooLargeMessage));
    total += grown;
    // Eight files at the full per-file limit, 33554432 bytes together, pass; one byte more fails
    // the whole poll, including texts already read.
    if (total > kMaxNewLogBytesPerPoll) return fail(std::string(kLogTooLargeMessage));
    KVN_ASSIGN_OR_RETURN(std::string bytes, read_range(path, offset, grown));
    texts.push_back(core::lossy_utf8(bytes));
  }
  return texts;
}

// Both sides of a folder comparison go through here: " \\?\D:/Games/ZARO 26/ " becomes
// "d:\games\zaro 26". Trimming comes first, since outer spaces would hide the prefix and the
// trailing separator.
std::string normalize_install_dir(std::string_view folder) {
  std::string text = core::unicode_trim(folder);
  std::string_view view = text;
  while (view.starts_with("\\\\?\\")) view.remove_prefix(4);
  while (!view.empty() && (view.back() == '\\' || view.back() == '/')) view.remove_suffix(1);
  std::string out(view);
  for (char& c : out)
    if (c == '/') c = '\\';
  return core::unicode_lower(out);
}

// The waiting marker may stand anywhere in the text, before or after the folder line. Lines naming
// other folders are passed over, so one match among several is enough.
bool check_editor_game_dir(std::string_view text, const fs::path& game_folder) {
  if (text.find(kWaitingForGame) == std::string_view::npos) return false;
  const std::string wanted = normalize_install_dir(runtime::path_text(game_folder));
  for (std::string_view line : lines_of(text)) {
    const std::size_t at = line.find(kInstallDirMarker);
    if (at == std::string_view::npos) continue;
    if (normalize_install_dir(line.substr(at + kInstallDirMarker.size())) == wanted) return true;
  }
  return false;
}

// The conditions must meet in a single text: a window found in one log cannot be combined with the
// folder named in another.
bool find_editor_log_markers(const std::vector<std::string>& texts, const fs::path& game_folder) {
  for (const std::string& text : texts)
    if (check_editor_game_dir(text, game_folder) && text.find(kGameWindowFound) != std::string::npos &&
        !holds_injection_failure(text))
      return true;
  return false;
}

bool scan_graphics_errors(std::string_view text) {
  for (std::string_view line : lines_of(text))
    if (line.find("DX12 Error") != std::string_view::npos &&
        ascii_upper(line).find("0X887A0005") != std::string::npos)
      return true;
  return false;
}

// Leaves the loop on ready text, an ended editor, a passed deadline, or a failed log read or
// status write. Ready text is ignored while a sign-in is pending.
Status wait_for_live_editor_ready(const fs::path& live_editor, const LogBaseline& baseline, const fs::path& game_folder,
                                  std::uint32_t editor_pid, const prepared::SteamHost& host) {
  const runtime::RuntimeHost processes = runtime_host_of(host);
  auto deadline = host.clock->now() + kEditorReadyDeadline;
  bool reported_waiting = false;
  bool sign_in_seen = false;
  for (;;) {
    KVN_ASSIGN_OR_RETURN(std::vector<std::string> texts,
                         follow_live_editor_log(live_editor, is_editor_launcher_log, baseline));
    const bool waiting = any_of_texts(texts, runtime::classify_live_editor_auth_line);
    // Starts out as not waiting, so "waiting_editor" is written only after a "waiting_auth", not
    // at the start.
    if (waiting != reported_waiting) {
      KVN_TRY(write_launch_status(waiting ? "waiting_auth" : "waiting_editor"));
      reported_waiting = waiting;
    }
    if (waiting) {
      if (!sign_in_seen) {
        // Counted from now and not added to the first limit: a sign-in first seen at 100 s moves
        // the end to 400 s. Later waits do not move it again.
        deadline = host.clock->now() + kSignInDeadline;
        sign_in_seen = true;
      }
    } else {
      for (const std::string& text : texts)
        if (check_editor_game_dir(text, game_folder)) return {};
    }
    // Tested after the texts, so an editor that wrote its ready line and then ended still counts
    // as ready.
    if (!runtime::process_is_running(editor_pid, processes)) return fail(std::string(kEditorEndedMessage));
    if (host.clock->now() >= deadline)
      return fail(std::string(reported_waiting ? kEditorSignInMessage : kEditorNotReadyMessage));
    host.clock->sleep_for(kEditorReadyPoll);
  }
}

bool watch_game_window_marker(const fs::path& live_editor, const LogBaseline& baseline, const fs::path& game_folder,
                              const prepared::LaunchObservation& observation, const prepared::SteamHost& host) {
  const runtime::RuntimeHost processes = runtime_host_of(host);
  const auto deadline = host.clock->now() + kGameWindowDeadline;
  for (;;) {
    std::vector<std::string> texts;
    // A log that cannot be read now may be readable at the next poll.
    if (auto read = follow_live_editor_log(live_editor, is_editor_launcher_log, baseline)) texts = std::move(*read);
    // Success is looked for first: one good log wins even if another holds an injection failure.
    if (find_editor_log_markers(texts, game_folder)) return true;
    if (any_of_texts(texts, holds_injection_failure)) return false;
    if (host.clock->now() >= deadline) return false;
    // Without an observed game process, just the log text and the deadline can end the loop.
    if (observation.last_observed_game_pid &&
        !runtime::process_is_running(*observation.last_observed_game_pid, processes))
      return false;
    host.clock->sleep_for(kGameWindowPoll);
  }
}

// The baseline must come from a listing with the session test; one made for launcher logs holds
// none of these paths, and old session logs would be read from their start.
Result<bool> scan_session_logs_after_exit(const fs::path& live_editor, const LogBaseline& baseline) {
  KVN_ASSIGN_OR_RETURN(std::vector<std::string> texts,
                       follow_live_editor_log(live_editor, is_editor_session_log, baseline));
  return any_of_texts(texts, scan_graphics_errors);
}

}  // namespace kvn::runner
