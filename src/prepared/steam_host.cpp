// The machine's implementations behind the Steam interfaces.
#include "prepared/steam_host.h"

#include <thread>

#include "platform/process_start.h"

namespace kvn::prepared {

namespace {

// Supplies the machine's own registry, process list, program start and clock behind the interfaces
// that a SteamHost points to. Registry text is the part with real conversion: the platform's UTF-8
// is re-encoded as UTF-16LE, terminated and measured against the caller's buffer, so a caller sees
// the sizes and outcomes of a RegGetValueW-style read. The other operations forward to the
// platform layer or the standard library, and one static object of each kind serves the whole
// program.
constexpr std::uint32_t kErrorMoreData = 234;

// UTF-8 text to UTF-16LE bytes; the platform registry hands out valid UTF-8.
std::string utf16le_bytes(std::string_view text) {
  std::string out;
  // Low byte first makes the output little-endian: unit 0x20AC is written as AC 20.
  auto put = [&](std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
  };
  // The lead byte decides the sequence length, and the bounds tests keep a sequence cut off at the
  // end from being read past it. A byte that fits no case becomes one U+FFFD and advances by one,
  // so the loop always ends.
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 0x6 && i + 1 < text.size()) {
      cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      len = 2;
    } else if ((b >> 4) == 0xE && i + 2 < text.size()) {
      cp = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      len = 3;
    } else if ((b >> 3) == 0x1E && i + 3 < text.size()) {
      cp = ((b & 0x07) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 12) |
           ((static_cast<unsigned char>(text[i + 2]) & 0x3F) << 6) | (static_cast<unsigned char>(text[i + 3]) & 0x3F);
      len = 4;
    }
    i += len;
    // Code points above the 16-bit range need a surrogate pair. U+1F600 less 0x10000 is 0xF600;
    // its top bits 0x3D give D83D and its low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace

RegistryTextRead PlatformSteamRegistry::read_text(platform::RegistryHive root, std::string_view key,
                                                  std::string_view value, RegistryValueView view,
                                                  std::size_t buffer_bytes) const {
  RegistryTextRead read;
  const platform::RegistryView platform_view =
      view == RegistryValueView::wow6432 ? platform::RegistryView::bits32 : platform::RegistryView::bits64;
  auto opened = registry_.open(root, key, platform_view);
  if (!opened) return read;
  auto text = opened->read_text(value);
  if (!text) return read;
  std::string bytes = utf16le_bytes(*text);
  // The terminator counts towards the size: 32767 units plus NUL take 65536 bytes and just fit
  // kRegistryValueBufferBytes, while one more unit gives more_data with no bytes.
  bytes.append(2, '\0');
  if (bytes.size() > buffer_bytes) {
    read.outcome = RegistryTextRead::Outcome::more_data;
    read.code = kErrorMoreData;
    return read;
  }
  read.outcome = RegistryTextRead::Outcome::value;
  read.bytes = std::move(bytes);
  return read;
}

RegistryDwordRead PlatformSteamRegistry::read_dword(platform::RegistryHive, std::string_view, std::string_view) const {
  return {};
}

std::expected<std::vector<platform::ProcessEntry>, SnapshotFailure> SystemProcessTable::snapshot() const {
  auto processes = platform::process_snapshot();
  // The platform returns the list whole, so a failure is reported as the take step, whose message
  // uses the text and not the code.
  if (!processes) return std::unexpected(SnapshotFailure{SnapshotFailure::Step::take, processes.error(), 0});
  return std::move(*processes);
}

platform::ProcessImage SystemProcessTable::image_path(std::uint32_t pid, std::string_view name) const {
  return platform::process_image_path(pid, name);
}

Result<std::uint32_t> SystemProgramStarter::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& working_folder) const {
  return platform::start_hidden_process(program, args, working_folder);
}

std::chrono::steady_clock::time_point SteadyLaunchClock::now() const { return std::chrono::steady_clock::now(); }

void SteadyLaunchClock::sleep_for(std::chrono::steady_clock::duration duration) const {
  std::this_thread::sleep_for(duration);
}

// The statics are built on the first call, with host last because it stores the addresses of the
// other four. A copied SteamHost therefore keeps valid pointers, which it does not own.
const SteamHost& system_steam_host() {
  static const PlatformSteamRegistry registry(platform::system_registry());
  static const SystemProcessTable processes;
  static const SystemProgramStarter starter;
  static const SteadyLaunchClock clock;
  static const SteamHost host{&registry, &processes, &starter, &clock};
  return host;
}

}  // namespace kvn::prepared
