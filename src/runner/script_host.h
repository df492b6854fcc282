// What the runner asks of the user and of Windows through short PowerShell
// scripts (a file dialog, a message box, Live Editor's registry entry), and
// opening an outside program. A script is a fixed text of this file; its
// inputs travel only in environment variables, never in its text or on a
// command line. PowerShell gets exactly "-NoProfile", "-STA",
// "-EncodedCommand" and the script as Base64 of its UTF-16LE bytes.
//
// A machine without "powershell.exe" on PATH answers as Windows would
// without the thing asked for: no registry entry ({}), a cancelled dialog,
// a message box written as one line on standard error.
//
//   KVN_ASSIGN_OR_RETURN(fs::path live_editor, read_live_editor_registry("ZARO26"));
//   show_message_text("Live Editor и файлы проекта установлены.");
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kvn::runner {

using ScriptEnvironment = std::vector<std::pair<std::string, std::string>>;
// The answer of a script on a machine without PowerShell.
using WithoutScriptHost = std::function<Result<std::string>()>;

inline constexpr std::string_view kScriptHostProgram = "powershell.exe";

inline constexpr std::string_view kFileDialogScript =
    "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new(); Add-Type -AssemblyName System.Windows.Forms; "
    "$dialog=New-Object System.Windows.Forms.OpenFileDialog; $dialog.Title=$env:KVN_TITLE; "
    "$dialog.Filter='Application (*.exe)|*.exe'; if($dialog.ShowDialog() -eq 'OK'){[Console]::Write($dialog.FileName)}";
inline constexpr std::string_view kMessageBoxScript =
    "Add-Type -AssemblyName System.Windows.Forms; [System.Windows.Forms.MessageBox]::Show($env:KVN_MESSAGE, "
    "'KORVANE') | Out-Null";
inline constexpr std::string_view kLiveEditorRegistryScript =
    "$ErrorActionPreference='Stop'; [Console]::OutputEncoding=[System.Text.UTF8Encoding]::new(); "
    "$key='Registry::HKEY_LOCAL_MACHINE\\SOFTWARE\\Live Editor\\'+$env:KVN_LE_GAME; $result=@{}; "
    "if(Test-Path -LiteralPath $key){$entry=Get-ItemProperty -LiteralPath $key; $result=@{data=$entry.'Data "
    "Dir';mods=$entry.'Mods Dir'}}; [Console]::Write(($result | ConvertTo-Json -Compress))";

// Base64 (standard alphabet, padded) of the text's UTF-16LE bytes without a byte-order mark.
std::string encode_powershell_command(std::string_view script);

// Exit code 0: standard output as UTF-8 (invalid bytes replaced), trimmed.
// Otherwise: standard error as UTF-8, untrimmed. A failed start: the
// system's text, or `without_host` when no PowerShell is on PATH.
[[nodiscard]] Result<std::string> run_powershell_script(std::string_view script, const ScriptEnvironment& environment,
                                                        const WithoutScriptHost& without_host = {});

// The chosen file when it exists and has this name (ASCII case ignored);
// else "Выберите файл " + name + ".".
[[nodiscard]] Result<std::filesystem::path> pick_exe_file_dialog(const std::string& title,
                                                                 const std::string& file_name);

// A message box captioned "KORVANE"; returns when it was closed. Never fails.
void show_message_text(const std::string& message);
void show_message_box(std::string message);
// The same box from a thread of its own: returns at once.
void show_message_detached(const std::string& message);

// The Live Editor folder of an edition ("ZARO26" or "ZARO27").
[[nodiscard]] Result<std::filesystem::path> read_live_editor_registry(std::string_view game);

// Opens a program with its folder as working folder; the started process's id.
[[nodiscard]] Result<std::uint32_t> shell_open_process(const std::filesystem::path& program, std::string_view label);

}  // namespace kvn::runner
