// What the Steam checks and launches need of the machine, as small
// interfaces so that tests can stand in for what this machine lacks (the
// registry's Steam values, a process table with a running Steam client, a
// clock that does not make a test wait a minute):
//
//   SteamRegistry    RegGetValueW-style reads of text and DWORD values
//   ProcessTable     a snapshot of processes and the image path of one
//   ProgramStarter   starting Steam.exe hidden with an argument list
//   LaunchClock      the monotonic clock and sleeping between polls
//
// Every operation of the Steam Parts takes a `const SteamHost&`, which
// defaults to system_steam_host(): the registry through platform/registry.h,
// /proc processes, posix_spawn, and std::chrono::steady_clock.
//
//   SteamHost host = system_steam_host();
//   host.registry = &fake_registry;           // a test's registry values
//   KVN_ASSIGN_OR_RETURN(auto steam, verify_steam_library(game, host));
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/process_image.h"
#include "platform/process_snapshot.h"
#include "platform/registry.h"

namespace kvn::prepared {

// ---- registry ----

// Which registry view a read asks for (RRF_SUBKEY_WOW6432KEY / WOW6464KEY).
enum class RegistryValueView { default_view, wow6432, wow6464 };

// A text value as RegGetValueW (RRF_RT_REG_SZ, RRF_ZEROONFAILURE) answers it.
struct RegistryTextRead {
  enum class Outcome {
    value,      // `bytes` holds the c bytes written (UTF-16LE, normally NUL-terminated)
    not_found,  // ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
    more_data,  // ERROR_MORE_DATA: larger than the buffer
    failed,     // any other code, in `code` (a value of another type: ERROR_UNSUPPORTED_TYPE)
  };
  Outcome outcome = Outcome::not_found;
  std::uint32_t code = 0;
  std::string bytes;
};

// A DWORD value as RegGetValueW (RRF_RT_REG_DWORD) answers it.
struct RegistryDwordRead {
  bool ok = false;
  std::uint32_t size = 0;  // bytes written
  std::uint32_t value = 0;
};

inline constexpr std::size_t kRegistryValueBufferBytes = 65536;

class SteamRegistry {
 public:
  virtual ~SteamRegistry() = default;
  // `key` below the root, backslash-separated; `buffer_bytes` the caller's buffer.
  virtual RegistryTextRead read_text(platform::RegistryHive root, std::string_view key, std::string_view value,
                                     RegistryValueView view, std::size_t buffer_bytes) const = 0;
  virtual RegistryDwordRead read_dword(platform::RegistryHive root, std::string_view key,
                                       std::string_view value) const = 0;
};

// Reads through the platform's read-only registry. It tells a present text
// value from an absent one only; it has no DWORD values (so no signed-in
// account is reported), and a value longer than the buffer is more_data.
class PlatformSteamRegistry final : public SteamRegistry {
 public:
  explicit PlatformSteamRegistry(const platform::Registry& registry) : registry_(registry) {}
  RegistryTextRead read_text(platform::RegistryHive root, std::string_view key, std::string_view value,
                             RegistryValueView view, std::size_t buffer_bytes) const override;
  RegistryDwordRead read_dword(platform::RegistryHive root, std::string_view key,
                               std::string_view value) const override;

 private:
  const platform::Registry& registry_;
};

// ---- processes ----

// Why a process snapshot could not be walked: taking it (CreateToolhelp32Snapshot,
// `text` the system text), its first entry or a later one (`code` the Windows error).
struct SnapshotFailure {
  enum class Step { take, first, next };
  Step step = Step::take;
  std::string text;
  std::uint32_t code = 0;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process with the names its executable goes by.
  virtual std::expected<std::vector<platform::ProcessEntry>, SnapshotFailure> snapshot() const = 0;
  // The full image path of one process (not yet canonical); `name` is the
  // executable name the caller matched it by.
  virtual platform::ProcessImage image_path(std::uint32_t pid, std::string_view name) const = 0;
};

class SystemProcessTable final : public ProcessTable {
 public:
  std::expected<std::vector<platform::ProcessEntry>, SnapshotFailure> snapshot() const override;
  platform::ProcessImage image_path(std::uint32_t pid, std::string_view name) const override;
};

// ---- starting programs ----

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Starts hidden with the null device as standard streams; the process id,
  // or the system's error text.
  virtual Result<std::uint32_t> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& working_folder) const = 0;
};

class SystemProgramStarter final : public ProgramStarter {
 public:
  Result<std::uint32_t> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::filesystem::path& working_folder) const override;
};

// ---- time ----

class LaunchClock {
 public:
  virtual ~LaunchClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::steady_clock::duration duration) const = 0;
};

class SteadyLaunchClock final : public LaunchClock {
 public:
  std::chrono::steady_clock::time_point now() const override;
  void sleep_for(std::chrono::steady_clock::duration duration) const override;
};

// ---- the host ----

struct SteamHost {
  const SteamRegistry* registry = nullptr;
  const ProcessTable* processes = nullptr;
  const ProgramStarter* starter = nullptr;
  const LaunchClock* clock = nullptr;
};

// The machine's implementations (static objects; the host is a copy to adjust).
const SteamHost& system_steam_host();

}  // namespace kvn::prepared
