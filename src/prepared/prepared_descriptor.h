// The prepared descriptor of a release package (prepared.json) and the
// receipt of a prepared generation (kvn-prepared.json): one record,
// `Prepared`, read strictly from JSON text, written back as the receipt,
// turned into a JSON value for comparisons, and the full check of a
// package's prepared folder against its descriptor.
//
//   KVN_ASSIGN_OR_RETURN(Prepared d, validate_prepared_descriptor(package / "Package/Prepared Files"));
//   KVN_TRY(check_prepared_baseline_consistency(d));
//   KVN_ASSIGN_OR_RETURN(std::string receipt, write_prepared_receipt(d));
//
// A prepared folder holds prepared.json, the delta under files/ (a delta
// path "Data/x.toc" lies at files/Data/x.toc) and the loader CryptBase.dll.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "gamedata/game_file.h"

namespace kvn::prepared {

inline constexpr std::string_view kPreparedSchemaV2 = "kvn.prepared-zaro26.v2";
inline constexpr std::string_view kPreparedSchemaV3 = "kvn.prepared-zaro26.v3";
inline constexpr std::string_view kPreparedDescriptorFile = "prepared.json";
inline constexpr std::string_view kPreparedReceiptFile = "kvn-prepared.json";
inline constexpr std::string_view kPreparedLoaderFile = "CryptBase.dll";

inline constexpr std::uint64_t kPreparedFileLimit = 16777216;           // prepared.json, receipts
inline constexpr std::size_t kPreparedMaxDeltaFiles = 10000;
inline constexpr std::size_t kPreparedMaxExtraMods = 8;
inline constexpr std::uint64_t kPreparedMaxDeltaBytes = 4294967296ULL;  // exactly 4 GiB is allowed

// The start-up files, in their order; a descriptor's baselineSupport names exactly these.
inline constexpr std::string_view kStartupFiles[] = {"Data/chunkmanifest", "Data/initfs_Win32", "Data/locale.ini",
                                                     "Patch/initfs_win32"};

// One delta file or one start-up file.
struct File {
  std::string path;  // '/'-separated, relative
  std::uint64_t bytes = 0;
  std::string sha256;
  bool operator==(const File&) const = default;
};

// A further mod the descriptor names; only its form is checked.
struct ExtraMod {
  std::string name;
  std::string sha256;
  bool operator==(const ExtraMod&) const = default;
};

struct Prepared {
  std::string schema;
  std::string game_fingerprint;
  std::vector<gamedata::GameFile> baseline_files;  // empty when absent
  std::string mod_sha256;
  std::vector<File> files;
  std::vector<File> baseline_support;
  std::uint64_t legacy_files = 0;
  std::string loader_sha256;
  std::string compiler;
  std::vector<ExtraMod> extra_mods;  // empty when absent
  bool operator==(const Prepared&) const = default;
};

// The record from JSON text: unknown, repeated and (where required)
// missing members are refused with "unknown field `k`", "duplicate field
// `k`" and "missing field `k`" and the line and column; null fits only
// the optional digest of a baseline file; only blanks may follow.
[[nodiscard]] Result<Prepared> parse_prepared_text(std::string_view text);

// Reads the file with read_file_with_size_check (16,777,216 bytes) and
// parses it. Used for prepared.json and for receipts.
[[nodiscard]] Result<Prepared> read_prepared_file(const std::filesystem::path& path);

// The whole check of a prepared folder (prepared.json, every delta file's
// size and digest, the loader's digest). Reads only.
[[nodiscard]] Result<Prepared> validate_prepared_descriptor(const std::filesystem::path& prepared_folder);

// v3: gameFingerprint is the portable fingerprint of baselineFiles; v2: no
// baselineFiles. Else "Prepared compatibility baseline is missing or changed".
[[nodiscard]] Status check_prepared_baseline_consistency(const Prepared& descriptor);

// A safe path below "Data/" or "Patch/" ending in ".toc" or ".cas" (letter case exactly so).
bool is_prepared_delta_path(std::string_view text);

// The receipt's bytes: pretty JSON (two blanks per level), members in
// declared order, baselineFiles and extraMods left out when empty, no line
// break at the end. Reading them back gives an equal record. A text member
// that is not UTF-8 (no record read from JSON has one) fails with
// "Prepared receipt holds text that is not UTF-8" rather than be altered.
[[nodiscard]] Result<std::string> write_prepared_receipt(const Prepared& descriptor);

// The JSON value form: the receipt's members as an object value.
nlohmann::json prepared_to_json_value(const Prepared& descriptor);

}  // namespace kvn::prepared
