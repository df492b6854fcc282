// The mods folder check and its write probe. The probe file is created only
// when no file of that name exists (never through a link), written, flushed
// to disk and removed again; probes of checks that were killed meanwhile are
// removed first.
#include "discovery/mods_folder_check.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "core/path_text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process_start_time.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

namespace {

bool queryable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

constexpr std::string_view kProbePrefix = ".kvn-launcher-write-test-";
constexpr std::string_view kProbeSuffix = ".tmp";
// How far a process's start time, as the system reports it, may lie past
// the moment it named its probe.
constexpr std::chrono::seconds kStartTimeSlack{2};

// The process id and time a probe's name carries, when it is one.
std::optional<std::pair<std::uint32_t, std::chrono::system_clock::time_point>> probe_origin(std::string_view name) {
  if (!name.starts_with(kProbePrefix) || !name.ends_with(kProbeSuffix)) return std::nullopt;
  name.remove_prefix(kProbePrefix.size());
  name.remove_suffix(kProbeSuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint32_t pid = 0;
  std::int64_t nanos = 0;
  const std::string_view pid_text = name.substr(0, dash), nanos_text = name.substr(dash + 1);
  auto [pid_end, pid_error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  auto [nanos_end, nanos_error] = std::from_chars(nanos_text.data(), nanos_text.data() + nanos_text.size(), nanos);
  if (pid_text.empty() || nanos_text.empty() || pid_error != std::errc() || nanos_error != std::errc() ||
      pid_end != pid_text.data() + pid_text.size() || nanos_end != nanos_text.data() + nanos_text.size())
    return std::nullopt;
  const auto at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos)));
  return std::pair{pid, at};
}

// Whether the process that named a probe is gone: no process has its id, or
// the one that has it started after the probe was named (the id was given
// again). When that cannot be told, the process may still be running.
bool probe_writer_gone(std::uint32_t pid, std::chrono::system_clock::time_point named_at) {
  auto started = platform::process_start_time(pid);
  if (!started) return false;
  return !*started || **started > named_at + kStartTimeSlack;
}

// Removes the probes of checks that were killed before they removed them;
// a probe whose process may still run is that process's to remove.
void remove_stale_probes(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  std::vector<fs::path> stale;
  for (; !ec && it != end; it.increment(ec)) {
    auto origin = probe_origin(it->path().filename().string());
    if (!origin) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    if (probe_writer_gone(origin->first, origin->second)) stale.push_back(it->path());
  }
  for (const auto& probe : stale) {
    std::error_code remove_ec;
    fs::remove(probe, remove_ec);  // what cannot be removed waits for the next check
  }
}

// Success, or the text of the step that failed.
Status write_probe(const fs::path& folder) {
  fs::path probe = folder / write_probe_name();
  KVN_ASSIGN_OR_RETURN(platform::OutputFile file, platform::OutputFile::create(probe, /*exclusive=*/true));
  Status written = file.write_all("KVN");
  if (written) written = file.sync();
  if (written) written = file.close();
  std::error_code ec;
  bool removed = fs::remove(probe, ec) && !ec;
  if (!written && !removed) fs::remove(probe, ec);
  if (!written) return written;
  if (!removed) return fail(core::os_error_text(ec));
  return {};
}

}  // namespace

std::string write_probe_name() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::string(kProbePrefix) + std::to_string(platform::current_process_id()) + "-" +
         std::to_string(nanos < 0 ? 0 : nanos) + std::string(kProbeSuffix);
}

ModsPathCheck validate_mods_folder(std::string_view input, const std::optional<std::string>& game_folder) {
  ModsPathCheck check;
  check.input_path = std::string(input);
  std::string cleaned = core::clean_input_path(input, platform::env_text);
  if (cleaned.empty()) {
    check.message = "Укажите отдельную папку для хранения модов.";
    return check;
  }
  // A NUL would cut the path short for the system: no such folder.
  if (cleaned.find('\0') != std::string::npos) {
    check.message = "Папка для модов не существует или сейчас недоступна.";
    return check;
  }
  fs::path path(cleaned);
  std::error_code ec;
  check.exists = queryable(path);
  check.is_directory = fs::is_directory(path, ec) && !ec;
  if (!check.exists || !check.is_directory) {
    check.message = check.exists ? "Путь для модов должен указывать на папку." : "Папка для модов не существует или сейчас недоступна.";
    return check;
  }
  fs::path folder = core::resolve_display_path(path);
  check.resolved_path = core::display_path(folder);

  if (game_folder) {
    std::string game_cleaned = core::clean_input_path(*game_folder, platform::env_text);
    if (!game_cleaned.empty() && game_cleaned.find('\0') == std::string::npos && queryable(game_cleaned)) {
      std::string game_key = core::game_path_key(core::resolve_display_path(game_cleaned));
      std::string mods_key = core::game_path_key(folder);
      if (core::path_keys_overlap(mods_key, game_key)) {
        check.overlaps_game = true;
        check.message = "Хранилище модов должно находиться вне папки игры.";
        return check;
      }
    }
  }

  remove_stale_probes(folder);
  Status probe = write_probe(folder);
  check.writable = probe.has_value();
  check.valid = check.writable;
  if (check.writable) {
    check.message = "Папка существует и доступна для записи.";
  } else if (core::is_disk_full_text(probe.error())) {
    // A full disk is no lack of access: another folder on it would fail too.
    // The folder is named, not the probe file that existed for a moment.
    check.message = std::string(kNoFreeSpace) + core::with_paths_shown_as_folder(probe.error(), folder);
  } else if (core::is_read_only_drive_text(probe.error())) {
    // Nor is a read-only drive: no right given to anyone would help.
    check.message = std::string(kReadOnlyDrive) + core::with_paths_shown_as_folder(probe.error(), folder);
  } else {
    check.message = "Нет доступа на запись в выбранную папку.";
  }
  return check;
}

nlohmann::json mods_path_check_to_json_value(const ModsPathCheck& check) { return json::to_value(check); }
std::string mods_path_check_to_json_text(const ModsPathCheck& check) { return json::write_text(check); }

}  // namespace kvn::discovery
