// The compatibility check of a prepared descriptor against the installed game.
#include "prepared/compatibility.h"

#include "gamedata/language_audit.h"
#include "gamedata/portable_baseline.h"
#include "json/value_reader.h"
#include "prepared/builtin_prepared.h"

namespace kvn::prepared {

namespace {

std::string v2_refusal(std::string_view expected, std::string_view found) {
  return "Не удалось подтвердить совместимость старого выпуска мода (v2). Совпадение Title Update не означает "
         "совпадение файлов. Автору нужен отчёт проверки игры с этого ПК; не переустанавливайте игру вслепую. "
         "Ожидался отпечаток " +
         std::string(expected) + ", обнаружен " + std::string(found) + ".";
}

std::string startup_refusal(std::string_view game_name, std::string_view path) {
  return "Стартовый файл " + std::string(game_name) + " отличается от базы мода: " + std::string(path) +
         ". Проверьте версию и язык установки; передайте имя файла автору.";
}

// The audit reads the delta as game file records carrying the stated digests.
std::vector<gamedata::GameFile> delta_records(const Prepared& d) {
  // Path, size and digest are copied over in descriptor order, because the audit takes GameFile
  // records and not the descriptor's own File type.
  std::vector<gamedata::GameFile> out;
  out.reserve(d.files.size());
  for (const File& f : d.files) out.push_back({f.path, f.bytes, f.sha256});
  return out;
}

}  // namespace

const LegacyRelease& builtin_legacy_release() {
  // A function-local static, so the reference used as the default argument of the checks stays
  // valid after the call.
  static const LegacyRelease release{kLegacyInstallationFingerprint, kLegacyDescriptorText};
  return release;
}

std::string game_display_name(std::string_view code) {
  std::string out;
  for (std::size_t i = 0; i < code.size();) {
    // Each turn moves on by four characters on a match and by one otherwise. For "ZARO26" the
    // match at 0 appends "ZARO " and moves to 4, then "2" and "6" are copied singly.
    if (code.substr(i).starts_with("ZARO")) {
      out += "ZARO ";
      i += 4;
    } else {
      out.push_back(code[i++]);
    }
  }
  return out;
}

std::string format_compatibility_refusal(const std::vector<std::string>& differences, std::string_view game_name,
                                         std::string_view reason) {
  std::string text = "Не удалось подтвердить совместимость файлов " + std::string(game_name) + ": " +
                     std::string(reason) + "\nПервые 12 различий:\n";
  // Nothing is cut here: the caller's list must already be as short as the heading promises.
  for (std::size_t i = 0; i < differences.size(); ++i) {
    if (i) text += "\n";
    text += differences[i];
  }
  text += "\nПроверка обязательных файлов не отключена.";
  return text;
}

bool is_builtin_legacy_release(const Prepared& descriptor, const gamedata::GameIndex& index,
                               const LegacyRelease& legacy) {
  // The length test keeps two empty fingerprints from counting as equal. It also comes before the
  // JSON work, so an ordinary installation is turned away without parsing anything.
  if (index.fingerprint.size() != 64 || index.fingerprint != legacy.installation_fingerprint) return false;
  auto recorded = json::parse_value(legacy.descriptor_text);
  if (!recorded) return false;
  // nlohmann compares objects as key-sorted maps and numbers by value: the
  // equality of JSON values whatever the order of keys.
  return *recorded == prepared_to_json_value(descriptor);
}

Result<std::vector<gamedata::GameFile>> hash_startup_files(const std::filesystem::path& game_folder) {
  const std::vector<std::string> names(std::begin(kStartupFiles), std::end(kStartupFiles));
  return gamedata::hash_game_files(game_folder, names);
}

Status check_prepared_compatibility(const std::filesystem::path& game_folder, const Prepared& descriptor,
                                    const std::filesystem::path& prepared_folder, const LegacyRelease& legacy) {
  // The descriptor has to agree with itself before the game folder is indexed, so a bad descriptor
  // is reported as such and not as a difference in the game.
  KVN_TRY(check_prepared_baseline_consistency(descriptor));
  KVN_ASSIGN_OR_RETURN(gamedata::GameIndex index, gamedata::build_game_index(game_folder));
  // The executable serves only to name the game in the refusals, yet a folder where none is found
  // fails here, before any comparison.
  KVN_ASSIGN_OR_RETURN(std::string exe, gamedata::find_game_executable(index.root));
  const std::string game_name = game_display_name(gamedata::game_code_from_exe(exe));

  if (descriptor.schema == kPreparedSchemaV2) {
    // The legacy comparison runs only when the recorded fingerprint differs from the installed
    // one; either match lets a v2 release through to the start-up files.
    if (index.fingerprint != descriptor.game_fingerprint && !is_builtin_legacy_release(descriptor, index, legacy))
      return fail(v2_refusal(descriptor.game_fingerprint, index.fingerprint));
  } else {
    KVN_ASSIGN_OR_RETURN(std::vector<std::string> differences,
                         gamedata::compare_prepared_baseline(descriptor.baseline_files, index.files));
    // Differences alone do not refuse a v3 release. The audit decides whether they are acceptable,
    // and when it succeeds the list is dropped; when it fails, its error becomes the reason shown
    // above the differences.
    if (!differences.empty()) {
      const std::vector<gamedata::GameFile> delta = delta_records(descriptor);
      auto audit = gamedata::audit_language_portability(prepared_folder, descriptor.baseline_files, delta, index);
      if (!audit) return fail(format_compatibility_refusal(differences, game_name, audit.error()));
    }
  }

  KVN_ASSIGN_OR_RETURN(std::vector<gamedata::GameFile> startup, hash_startup_files(game_folder));
  // Every start-up file the descriptor lists must have an installed counterpart with the same
  // path, size and digest. The path is compared exactly, letter case included, and an installed
  // file without a digest cannot match. The first entry without a match ends the check and is
  // named in the refusal.
  for (const File& entry : descriptor.baseline_support) {
    bool matched = false;
    for (const gamedata::GameFile& installed : startup)
      matched = matched || (installed.path == entry.path && installed.bytes == entry.bytes && installed.sha256 &&
                            *installed.sha256 == entry.sha256);
    if (!matched) return fail(startup_refusal(game_name, entry.path));
  }
  return {};
}

}  // namespace kvn::prepared
