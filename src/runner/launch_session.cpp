#include "runner/launch_session.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <string>
#include <system_error>

#include "platform/process_snapshot.h"
#include "platform/process_start_time.h"
#include "platform/read_only_file.h"
#include "records/json_files.h"
#include "json/value_reader.h"

namespace kvn::runner {

namespace {

// Session names become a folder name: digits, A-F in either case and hyphens
// only, so a recorded name can never leave the launches folder.
bool is_session_name(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

std::optional<std::uint32_t> pid_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

using kvn::json::member;
using std::chrono::system_clock;

// The moment a session started, from its id "<nanoseconds since 1970>-<pid>";
// nothing for a name of another form or a time past what the clock counts.
std::optional<system_clock::time_point> session_started_at(const std::string& session) {
  const std::size_t dash = session.find('-');
  if (dash == 0 || dash == std::string::npos) return std::nullopt;
  std::uint64_t ns = 0;
  auto [end, ec] = std::from_chars(session.data(), session.data() + dash, ns);
  if (ec != std::errc() || end != session.data() + dash) return std::nullopt;
  if (ns > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max())) return std::nullopt;
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(static_cast<std::int64_t>(ns))));
}

// When active-launch.json was written: the managed run had started by then.
std::optional<system_clock::time_point> recorded_at(const std::filesystem::path& file) {
  std::error_code ec;
  auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<system_clock::duration>(std::chrono::file_clock::to_sys(written));
}

}  // namespace

Result<bool> process_id_is_running(std::uint32_t pid) {
  KVN_ASSIGN_OR_RETURN(auto processes, platform::process_snapshot());
  for (const auto& p : processes)
    if (p.id == pid) return true;
  return false;
}

Result<bool> session_process_is_alive(const std::string& session, std::uint32_t pid,
                                      std::optional<system_clock::time_point> recorded,
                                      const nlohmann::json& start_mark) {
  auto session_start = session_started_at(session);
  if (!session_start) return false;
  if (!start_mark.is_null()) {
    // The process that was recorded lives on, whatever the system clock did since.
    if (!start_mark.is_string()) return false;
    KVN_ASSIGN_OR_RETURN(auto mark, platform::process_start_mark(pid));
    return mark && *mark == start_mark.get_ref<const std::string&>();
  }
  KVN_ASSIGN_OR_RETURN(auto started, platform::process_start_time(pid));
  if (!started) return false;
  // The managed run started after the session's id was taken and before
  // active-launch.json recorded it. A process of that id that started at
  // another time was given the id later, whatever program it runs. The sums
  // are taken on the process's start, a time of this clock: the recorded
  // times may be anything.
  if (*started + kSessionStartSlack < *session_start) return false;
  const auto started_less_slack = *started - kSessionStartSlack;
  if (started_less_slack - kManagedRunStartWindow > *session_start) return false;
  return !recorded || started_less_slack <= *recorded;
}

Result<nlohmann::json> read_launch_session_status(const std::filesystem::path& data_dir) {
  const auto active_file = data_dir / "active-launch.json";
  // No entry of that name at all (a link counts as one): no launch recorded.
  if (!platform::entry_info(active_file, /*follow_links=*/false)) return nlohmann::json();

  nlohmann::json reply = nlohmann::json::object();
  auto vanished = [&reply] {
    reply["stage"] = "failed";
    reply["message"] = kVanishedRunMessage;
  };
  // A record that cannot be read names no run that could still be alive:
  // it is a vanished one and blocks nothing.
  auto active = records::read_json_value_capped(active_file);
  if (!active) {
    vanished();
    reply["session"] = nullptr;
    reply["releaseId"] = nullptr;
    reply["active"] = false;
    return reply;
  }
  const nlohmann::json& session = member(*active, "session");
  if (!is_session_name(session)) return fail("Invalid launch session");
  const std::string session_name = session.get<std::string>();
  auto pid = pid_of(member(*active, "pid"));
  if (!pid) return fail("Invalid launch PID");

  KVN_ASSIGN_OR_RETURN(bool running, session_process_is_alive(session_name, *pid, recorded_at(active_file),
                                                              member(*active, kRunStartKey)));
  auto status = records::read_json_value_capped(data_dir / "launches" / session_name / "status.json");
  // While the run lives its status is replaced whole, so a failed read is
  // a real fault; once it is gone, a missing or damaged status only means
  // that it vanished.
  if (!status && running) return fail(status.error());

  bool terminal = false;
  if (status) {
    const nlohmann::json& stage = member(*status, "stage");
    terminal = stage.is_string() && (stage == "failed" || stage == "finished");
    if (status->is_object()) reply = std::move(*status);
  }
  if (!terminal && !running) vanished();
  reply["session"] = session_name;
  reply["releaseId"] = member(*active, "releaseId");
  reply["active"] = running && !terminal;
  return reply;
}

}  // namespace kvn::runner
