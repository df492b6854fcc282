#include "runner/launch_session.h"

#include <limits>
#include <string>

#include "platform/own_process.h"
#include "platform/process_snapshot.h"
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

}  // namespace

Result<bool> process_id_is_running(std::uint32_t pid) {
  KVN_ASSIGN_OR_RETURN(auto processes, platform::process_snapshot());
  for (const auto& p : processes)
    if (p.id == pid) return true;
  return false;
}

Result<nlohmann::json> read_launch_session_status(const std::filesystem::path& data_dir) {
  const auto active_file = data_dir / "active-launch.json";
  // No entry of that name at all (a link counts as one): no launch recorded.
  if (!platform::entry_info(active_file, /*follow_links=*/false)) return nlohmann::json();

  KVN_ASSIGN_OR_RETURN(nlohmann::json active, records::read_json_value_capped(active_file));
  const nlohmann::json& session = member(active, "session");
  if (!is_session_name(session)) return fail("Invalid launch session");
  const std::string session_name = session.get<std::string>();

  KVN_ASSIGN_OR_RETURN(nlohmann::json status,
                       records::read_json_value_capped(data_dir / "launches" / session_name / "status.json"));
  auto pid = pid_of(member(active, "pid"));
  if (!pid) return fail("Invalid launch PID");

  const nlohmann::json& stage = member(status, "stage");
  const bool terminal = stage.is_string() && (stage == "failed" || stage == "finished");
  // A reused process id or a run that has ended but is not yet reaped is not
  // the managed run any more.
  KVN_ASSIGN_OR_RETURN(bool running, platform::process_runs_own_executable(*pid));

  nlohmann::json reply = status.is_object() ? std::move(status) : nlohmann::json::object();
  if (!terminal && !running) {
    reply["stage"] = "failed";
    reply["message"] = kVanishedRunMessage;
  }
  reply["session"] = session_name;
  reply["releaseId"] = member(active, "releaseId");
  reply["active"] = running && !terminal;
  return reply;
}

}  // namespace kvn::runner
