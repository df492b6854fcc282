/*
 * Turns a script into the encoded form PowerShell takes, runs it with its output captured, and
 * reads that output as the user's choice or a registry answer. The dialog, message box and
 * registry calls all pass through run_powershell_script, and each hands it a fallback for a
 * machine without PowerShell. Opening an outside program does not use a script but starts the
 * process directly. No state is shared between calls, so they may come in any order.
 */
#include "runner/script_host.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/path_text.h"
#include "core/text.h"
#include "json/value_reader.h"
#include "platform/captured_run.h"
#include "platform/environment.h"
#include "platform/process_start.h"
#include "runtime/file_primitives.h"
#include "runtime/live_editor_config.h"

namespace kvn::runner {

namespace {

namespace fs = std::filesystem;

// Code points of valid UTF-8 (the input has been made valid already).
std::u16string utf16_of(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0;
    int extra = 0;
    if (byte < 0x80) cp = byte;
    else if (byte >> 5 == 0x6) cp = byte & 0x1F, extra = 1;
    else if (byte >> 4 == 0xE) cp = byte & 0x0F, extra = 2;
    else cp = byte & 0x07, extra = 3;
    // Each continuation byte adds six bits. The size check keeps a cut-off sequence from reading
    // past the end.
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    // UTF-16 holds code points from 0x10000 up as a surrogate pair: 0x1F600 leaves 0xF600, which
    // gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits. A short
// last group is filled with zero bits and padded: the bytes 41 00 give "QQA=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}


}  // namespace

// Invalid UTF-8 is replaced first because utf16_of does not check its input. The low byte of each
// unit goes first, so "A" becomes 41 00.
std::string encode_powershell_command(std::string_view script) {
  std::u16string units = utf16_of(core::lossy_utf8(script));
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return base64(bytes);
}

Result<std::string> run_powershell_script(std::string_view script, const ScriptEnvironment& environment,
                                          const WithoutScriptHost& without_host) {
  const std::string program(kScriptHostProgram);
  // Without a fallback the start is still tried, so the caller gets the system's own error.
  if (!platform::find_program_on_path(program) && without_host) return without_host();
  platform::CapturedRunOptions options;
  options.extra_env = environment;
  KVN_ASSIGN_OR_RETURN(platform::CapturedRun run,
                       platform::run_captured(program, {"-NoProfile", "-STA", "-EncodedCommand",
                                                        encode_powershell_command(script)},
                                              options));
  if (run.exit_code == 0) return core::unicode_trim(core::lossy_utf8(run.out));
  return fail(core::lossy_utf8(run.err));
}

// A cancelled dialog and a missing PowerShell both give an empty string, which ends in the same
// error as a wrong file. The name is checked here because the dialog's filter admits any .exe.
Result<fs::path> pick_exe_file_dialog(const std::string& title, const std::string& file_name) {
  KVN_ASSIGN_OR_RETURN(std::string chosen,
                       run_powershell_script(kFileDialogScript, {{"KVN_TITLE", title}},
                                             [] { return Result<std::string>(std::string()); }));
  const fs::path path(chosen);
  std::error_code ec;
  if (!chosen.empty() && fs::is_regular_file(path, ec) &&
      core::equals_ignore_ascii_case(runtime::path_text(path.filename()), file_name))
    return path;
  return fail("Выберите файл " + file_name + ".");
}

void show_message_text(const std::string& message) {
  auto shown = run_powershell_script(kMessageBoxScript, {{"KVN_MESSAGE", message}}, [&message] {
    // Without a desktop to show it on, the message goes to standard error as one line.
    std::string line = message;
    // Each line break character becomes one space, so "\r\n" leaves two.
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    return Result<std::string>(std::string());
  });
  (void)shown;  // a message that cannot be shown is simply not shown
}

// Blocks until the script ends. It is the entry of the detached thread, so it takes the text by
// value.
void show_message_box(std::string message) { show_message_text(message); }

void show_message_detached(const std::string& message) {
  // The thread owns its copy of the text and is never joined.
  try {
    // A detached thread ends with the process, so a caller about to exit needs show_message_text
    // to keep the box open.
    std::thread(show_message_box, message).detach();
  } catch (const std::system_error&) {
    // No thread for the box: the notice goes to standard error rather
    // than holding up the caller.
    const std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

// The edition code is mapped to its registry key name, and any other code is refused before a
// script runs. A missing key and a missing PowerShell both yield "{}", so the layout is then
// resolved from an empty object and the system drive.
Result<fs::path> read_live_editor_registry(std::string_view game) {
  std::string edition_name;
  if (game == "ZARO26") edition_name = "ZARO 26";
  else if (game == "ZARO27") edition_name = "ZARO 27";
  else return fail("Неподдерживаемая версия игры.");
  KVN_ASSIGN_OR_RETURN(std::string output,
                       run_powershell_script(kLiveEditorRegistryScript, {{"KVN_LE_GAME", edition_name}},
                                             [] { return Result<std::string>(std::string("{}")); }));
  auto registry = kvn::json::parse_value(output);
  if (!registry) return fail("KVN_RUNTIME_LAYOUT: Не удалось прочитать папку компонентов запуска.");
  auto drive = platform::env_var("SystemDrive");
  if (!drive) return fail("Не найден системный диск Windows.");
  return runtime::resolve_live_editor_layout(*registry, *drive, game);
}

// A bare file name has no parent and a root such as "C:\" is its own parent; both are refused,
// since the parent becomes the working folder.
Result<std::uint32_t> shell_open_process(const fs::path& program, std::string_view label) {
  if (!program.has_parent_path() || program.parent_path() == program)
    return fail("Нет папки программы.");
  auto pid = platform::start_hidden_process(program, {}, program.parent_path());
  if (!pid) return fail("Не удалось открыть " + std::string(label) + ": " + pid.error());
  // Callers use the id to follow the process, so a start that yields zero counts as a failure.
  if (*pid == 0) return fail("Не удалось определить процесс " + std::string(label) + ".");
  return *pid;
}

}  // namespace kvn::runner
