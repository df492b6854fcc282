// The mods folder check: can this folder hold mods? It must be given, exist,
// be a folder, lie outside the game folder (when one is given) and accept a
// written file. It never fails; the answer carries its verdict and one
// sentence for the user.
//
//   ModsPathCheck c = validate_mods_folder(path, game_folder);
//   if (!c.valid) return fail(c.message);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/record.h"

namespace kvn::discovery {

struct ModsPathCheck {
  std::string input_path;
  std::optional<std::string> resolved_path;
  bool exists = false;
  bool is_directory = false;
  bool writable = false;
  bool overlaps_game = false;
  bool valid = false;
  std::string message;
  bool operator==(const ModsPathCheck&) const = default;
};

constexpr auto json_record(json::Tag<ModsPathCheck>) {
  return json::record<ModsPathCheck>("ModsPathCheck", json::required("inputPath", &ModsPathCheck::input_path),
                                     json::optional("resolvedPath", &ModsPathCheck::resolved_path),
                                     json::required("exists", &ModsPathCheck::exists),
                                     json::required("isDirectory", &ModsPathCheck::is_directory),
                                     json::required("writable", &ModsPathCheck::writable),
                                     json::required("overlapsGame", &ModsPathCheck::overlaps_game),
                                     json::required("valid", &ModsPathCheck::valid),
                                     json::required("message", &ModsPathCheck::message));
}

ModsPathCheck validate_mods_folder(std::string_view path, const std::optional<std::string>& game_folder);

// Keys in alphabetical order; the text form keeps the declared order.
nlohmann::json mods_path_check_to_json_value(const ModsPathCheck& check);
std::string mods_path_check_to_json_text(const ModsPathCheck& check);

// The verdict's message when the probe failed because the disk is full; the
// system's text follows it.
inline constexpr std::string_view kNoFreeSpace = "В выбранной папке нет свободного места: ";
// The same when the folder's drive is mounted read-only.
inline constexpr std::string_view kReadOnlyDrive =
    "Выбранная папка на диске, подключённом только для чтения: записать в неё ничего нельзя. ";

// The probe's file name: ".kvn-launcher-write-test-<pid>-<nanoseconds>.tmp".
std::string write_probe_name();

}  // namespace kvn::discovery
