// Strict reading of the four descriptor records over the pull reader, the
// receipt writer, and the checks of a prepared folder.
#include "prepared/prepared_descriptor.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/text.h"
#include "gamedata/game_fs.h"
#include "gamedata/game_index.h"
#include "gamedata/portable_baseline.h"
#include "gamedata/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "prepared/builtin_prepared.h"
#include "prepared/engine_files.h"

namespace kvn::prepared {

namespace {

using json::Next;
using json::TextReader;

constexpr std::string_view kUnsupported = "Unsupported prepared archive descriptor";
constexpr std::string_view kBaselineMissingOrChanged = "Prepared compatibility baseline is missing or changed";
constexpr std::string_view kStartupMissing = "Prepared package lacks its startup file fingerprints";
constexpr std::string_view kInvalidFingerprint = "Invalid prepared fingerprint";
constexpr std::string_view kInvalidExtraMod = "Invalid prepared extra mod";
constexpr std::string_view kInvalidFilePath = "Invalid prepared file path";
constexpr std::string_view kSizeOverflow = "Prepared size overflow";
constexpr std::string_view kTooLarge = "Prepared archives exceed 4 GiB";
// Ends in a space because the path of the failing file is appended to it.
constexpr std::string_view kArchiveChanged = "Prepared archive changed: ";
constexpr std::string_view kUnknownLoader = "Unknown prepared mod loader";

// With the keys name and sha256, an unknown key x gives "unknown field `x`, expected one of
// `name`, `sha256`". With a single key the words "one of" are left out.
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys) {
  std::string text = "unknown field `" + std::string(key) + "`, expected ";
  text += keys.size() == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) text += ", ";
    text += "`" + std::string(keys[i]) + "`";
  }
  return text;
}

// One object whose members are exactly `keys`: `read_member(i)` reads the
// value of key i; keys whose bit is in `required` must be present.
template <class ReadMember>
Status read_strict_object(TextReader& in, std::string_view name, std::span<const std::string_view> keys,
                          std::uint32_t required, ReadMember&& read_member) {
  if (in.peek() != Next::object) return fail(in.invalid_type("struct " + std::string(name)));
  KVN_TRY(in.enter_object());
  // Bit i stands for keys[i], here and in `required`, so a record can have at most 32 keys.
  std::uint32_t seen = 0;
  std::string_view key;
  while (true) {
    KVN_ASSIGN_OR_RETURN(bool more, in.next_key(key));
    if (!more) break;
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return fail(in.data_error(unknown_field_message(key, keys)));
    const auto index = static_cast<std::size_t>(it - keys.begin());
    const std::uint32_t bit = 1u << index;
    // A repeated key is an error and does not overwrite the earlier value. The test comes before
    // the value is read, so read_member runs at most once per key.
    if (seen & bit) return fail(in.data_error(json::duplicate_field_message(key)));
    seen |= bit;
    KVN_TRY(in.colon());
    KVN_TRY(read_member(index));
  }
  // Absence can be judged only once the object has ended, since members may come in any order. The
  // first missing key in the order of `keys` is the one reported.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if ((required & (1u << i)) && !(seen & (1u << i)))
      return fail(in.data_error(json::missing_field_message(keys[i])));
  return {};
}

// Calls read_element with the reader placed at the next element, which the callback must consume.
// An empty array succeeds without a call, so a minimum length has to be checked elsewhere, as
// validate_prepared_descriptor does for `files`.
template <class ReadElement>
Status read_list(TextReader& in, ReadElement&& read_element) {
  if (in.peek() != Next::array) return fail(in.invalid_type("a sequence"));
  KVN_TRY(in.enter_array());
  while (true) {
    KVN_ASSIGN_OR_RETURN(bool more, in.next_element());
    if (!more) return {};
    KVN_TRY(read_element());
  }
}

Status read_text_member(TextReader& in, std::string& out) { return json::Kind<std::string>::read(in, out); }
Status read_u64_member(TextReader& in, std::uint64_t& out) { return json::Kind<std::uint64_t>::read(in, out); }

Status read_file_record(TextReader& in, File& out) {
  static constexpr std::array<std::string_view, 3> keys{"path", "bytes", "sha256"};
  // The index passed in is the position in `keys`, so the array, the mask and these branches have
  // to change together.
  return read_strict_object(in, "File", keys, 0b111, [&](std::size_t i) -> Status {
    if (i == 0) return read_text_member(in, out.path);
    if (i == 1) return read_u64_member(in, out.bytes);
    return read_text_member(in, out.sha256);
  });
}

Status read_extra_mod(TextReader& in, ExtraMod& out) {
  static constexpr std::array<std::string_view, 2> keys{"name", "sha256"};
  return read_strict_object(in, "ExtraMod", keys, 0b11, [&](std::size_t i) -> Status {
    if (i == 0) return read_text_member(in, out.name);
    return read_text_member(in, out.sha256);
  });
}

// The mask 0b011 leaves out bit 2, so a baseline file may come without sha256, which then stays
// empty in `out`. In read_file_record the hash is required.
Status read_game_file(TextReader& in, gamedata::GameFile& out) {
  static constexpr std::array<std::string_view, 3> keys{"path", "bytes", "sha256"};
  return read_strict_object(in, "GameFile", keys, 0b011, [&](std::size_t i) -> Status {
    if (i == 0) return read_text_member(in, out.path);
    if (i == 1) return read_u64_member(in, out.bytes);
    return json::Kind<std::optional<std::string>>::read(in, out.sha256);
  });
}

template <class T, class ReadOne>
Status read_records(TextReader& in, std::vector<T>& out, ReadOne&& read_one) {
  // The element is appended first and filled in place. If reading fails, a partly filled element
  // remains in the vector, but parse_prepared_text returns the error and drops the whole record.
  return read_list(in, [&]() -> Status { return read_one(in, out.emplace_back()); });
}

Status read_prepared(TextReader& in, Prepared& out) {
  // A name's position here is both its case number in the switch and its bit in `required`.
  // Inserting a name in the middle shifts the later ones, so add new names at the end or update
  // the mask and the cases too.
  static constexpr std::array<std::string_view, 10> keys{
      "schema", "gameFingerprint", "baselineFiles", "modSha256", "files", "baselineSupport", "legacyFiles",
      "loaderSha256", "compiler", "extraMods"};
  // Everything but baselineFiles (2) and extraMods (9) is required.
  constexpr std::uint32_t required = 0b0111111011;
  return read_strict_object(in, "Prepared", keys, required, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return read_text_member(in, out.schema);
      case 1: return read_text_member(in, out.game_fingerprint);
      case 2: return read_records(in, out.baseline_files, read_game_file);
      case 3: return read_text_member(in, out.mod_sha256);
      case 4: return read_records(in, out.files, read_file_record);
      case 5: return read_records(in, out.baseline_support, read_file_record);
      case 6: return read_u64_member(in, out.legacy_files);
      case 7: return read_text_member(in, out.loader_sha256);
      case 8: return read_text_member(in, out.compiler);
      default: return read_records(in, out.extra_mods, read_extra_mod);
    }
  });
}

bool is_hex64(std::string_view text) { return core::is_hex_of_length(text, 64); }

// Covers the strings of the record, nested lists included. A new text field in Prepared has to be
// added here as well, or write_prepared_receipt would write it unchecked.
bool all_text_is_utf8(const Prepared& d) {
  auto ok = [](std::string_view t) { return core::is_valid_utf8(t); };
  if (!ok(d.schema) || !ok(d.game_fingerprint) || !ok(d.mod_sha256) || !ok(d.loader_sha256) || !ok(d.compiler))
    return false;
  for (const auto& f : d.baseline_files)
    if (!ok(f.path) || (f.sha256 && !ok(*f.sha256))) return false;
  // The list holds pointers so that the loop visits both vectors without copying them.
  for (const auto* list : {&d.files, &d.baseline_support})
    for (const File& f : *list)
      if (!ok(f.path) || !ok(f.sha256)) return false;
  for (const ExtraMod& m : d.extra_mods)
    if (!ok(m.name) || !ok(m.sha256)) return false;
  return true;
}

// An empty list is still written as an empty array, because the reader requires both members that
// are written this way.
void write_file_list(json::TextWriter& w, std::string_view key, const std::vector<File>& files) {
  w.key(key);
  w.begin_array();
  for (const File& f : files) {
    w.begin_object();
    w.key("path");
    w.string(f.path);
    w.key("bytes");
    w.unsigned_int(f.bytes);
    w.key("sha256");
    w.string(f.sha256);
    w.end_object();
  }
  w.end_array();
}

nlohmann::json file_list_value(const std::vector<File>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const File& f : files) list.push_back(nlohmann::json{{"path", f.path}, {"bytes", f.bytes}, {"sha256", f.sha256}});
  return list;
}

// Requires the startup files to be listed exactly, in any order, with a size above zero and a
// well-formed hash. It looks at the descriptor alone and opens none of the files.
Status check_startup_entries(const Prepared& d) {
  std::set<std::string_view> paths;
  for (const File& f : d.baseline_support) paths.insert(f.path);
  const std::set<std::string_view> expected(std::begin(kStartupFiles), std::end(kStartupFiles));
  // A set hides repeats, so the count is compared too: five entries with one path given twice form
  // a set of four and would otherwise match.
  if (paths != expected || d.baseline_support.size() != 4) return fail(std::string(kStartupMissing));
  for (const File& f : d.baseline_support)
    if (f.bytes == 0 || !is_hex64(f.sha256)) return fail(std::string(kStartupMissing));
  return {};
}

// Checks the listed archives against the files on disk, stopping at the first mismatch. The tests
// on the path and the running total come before any disk access for that entry, and hashing, the
// costly step, comes last.
Status check_delta(const std::filesystem::path& folder, const Prepared& d) {
  std::set<std::string_view> seen;
  std::uint64_t total = 0;
  for (const File& f : d.files) {
    // The insert doubles as the duplicate test: `second` is false when the path was listed before.
    // The set's views point into `d`, which outlives it.
    if (!is_prepared_delta_path(f.path) || !seen.insert(f.path).second || f.bytes == 0)
      return fail(std::string(kInvalidFilePath));
    // Tested before the addition, because unsigned arithmetic would wrap. With total 10 and
    // f.bytes at UINT64_MAX - 5 the sum would become 4 and pass the limit below.
    if (f.bytes > UINT64_MAX - total) return fail(std::string(kSizeOverflow));
    total += f.bytes;
    if (total > kPreparedMaxDeltaBytes) return fail(std::string(kTooLarge));
    // Descriptor paths are relative to the files folder, so Data/a.toc is looked up as
    // files/Data/a.toc.
    KVN_ASSIGN_OR_RETURN(std::filesystem::path file, gamedata::resolve_game_relative_path(folder, "files/" + f.path));
    KVN_ASSIGN_OR_RETURN(gamedata::EntryInfo info, gamedata::entry_info(file, /*follow_links=*/true));
    // A file of the wrong length is rejected here without being hashed.
    if (info.size != f.bytes) return fail(std::string(kArchiveChanged) + f.path);
    KVN_ASSIGN_OR_RETURN(std::string digest, gamedata::game_file_sha256(file));
    // The descriptor's hash gets no format check of its own, since a malformed one cannot equal
    // the computed digest.
    if (digest != f.sha256) return fail(std::string(kArchiveChanged) + f.path);
  }
  return {};
}

}  // namespace

// Judges structure and member types alone. Text such as an unknown schema or a malformed hash
// passes here and is left to validate_prepared_descriptor.
Result<Prepared> parse_prepared_text(std::string_view text) {
  TextReader in(text);
  Prepared out;
  KVN_TRY(read_prepared(in, out));
  KVN_TRY(in.finish());
  return out;
}

Result<Prepared> read_prepared_file(const std::filesystem::path& path) {
  KVN_ASSIGN_OR_RETURN(std::string bytes, read_file_with_size_check(path, kPreparedFileLimit));
  return parse_prepared_text(bytes);
}

// Reads the descriptor, tests its contents in memory, then compares the folder's archives and
// loader with it. The order decides which message a caller gets when several things are wrong, and
// it keeps the file hashing behind the quick tests.
Result<Prepared> validate_prepared_descriptor(const std::filesystem::path& prepared_folder) {
  KVN_ASSIGN_OR_RETURN(std::filesystem::path json_path,
                       gamedata::resolve_game_relative_path(prepared_folder, kPreparedDescriptorFile));
  KVN_ASSIGN_OR_RETURN(Prepared d, read_prepared_file(json_path));

  const bool known_schema = d.schema == kPreparedSchemaV2 || d.schema == kPreparedSchemaV3;
  // The loader hash is compared with a built-in constant, so a descriptor cannot introduce a
  // loader of its own. This covers what the descriptor claims; the loader file itself is hashed at
  // the end.
  if (!known_schema || d.loader_sha256 != kExpectedLoaderSha256 || d.files.empty() ||
      d.files.size() > kPreparedMaxDeltaFiles || d.legacy_files == 0)
    return fail(std::string(kUnsupported));
  KVN_TRY(check_prepared_baseline_consistency(d));
  KVN_TRY(check_startup_entries(d));

  if (!is_hex64(d.game_fingerprint) || !is_hex64(d.mod_sha256)) return fail(std::string(kInvalidFingerprint));
  for (const ExtraMod& m : d.extra_mods)
    if (!is_hex64(m.sha256)) return fail(std::string(kInvalidFingerprint));
  // Comes after the hash loop, so a list that is too long and also holds a bad hash is reported as
  // a fingerprint error.
  if (d.extra_mods.size() > kPreparedMaxExtraMods) return fail(std::string(kInvalidExtraMod));
  // Safe path text may contain '/', as the delta paths do, but a mod name has to be a single
  // component, hence the extra test.
  for (const ExtraMod& m : d.extra_mods)
    if (!gamedata::is_safe_path_text(m.name) || m.name.find('/') != std::string::npos)
      return fail(std::string(kInvalidExtraMod));

  KVN_TRY(check_delta(prepared_folder, d));

  KVN_ASSIGN_OR_RETURN(std::filesystem::path loader,
                       gamedata::resolve_game_relative_path(prepared_folder, kPreparedLoaderFile));
  KVN_ASSIGN_OR_RETURN(std::string loader_digest, gamedata::game_file_sha256(loader));
  if (loader_digest != kExpectedLoaderSha256) return fail(std::string(kUnknownLoader));
  return d;
}

// For V3 the fingerprint is recomputed from the listed baseline files and must equal the stated
// one. V2 has no list to recompute from, so it passes only when the list is empty. Other schemas,
// a V2 record with a list and a V3 mismatch share the failure at the end, while an error from
// computing the fingerprint is passed on unchanged.
Status check_prepared_baseline_consistency(const Prepared& d) {
  if (d.schema == kPreparedSchemaV3) {
    KVN_ASSIGN_OR_RETURN(std::string fingerprint, gamedata::portable_index_fingerprint(d.baseline_files));
    if (fingerprint == d.game_fingerprint) return {};
  } else if (d.schema == kPreparedSchemaV2 && d.baseline_files.empty()) {
    return {};
  }
  return fail(std::string(kBaselineMissingOrChanged));
}

// The comparison is case-sensitive: Data/a.toc and Patch/b.cas pass, while data/a.toc and
// Data/a.txt do not.
bool is_prepared_delta_path(std::string_view text) {
  if (!gamedata::is_safe_path_text(text) || text.size() < 5) return false;
  if (!text.starts_with("Data/") && !text.starts_with("Patch/")) return false;
  return text.ends_with(".toc") || text.ends_with(".cas");
}

// Writes the members in the order of the key list in read_prepared, under the same names, so that
// the text can be read back by parse_prepared_text. A name changed on one side has to change on
// the other, because the reader rejects unknown fields.
Result<std::string> write_prepared_receipt(const Prepared& d) {
  if (!all_text_is_utf8(d)) return fail(std::string("Prepared receipt holds text that is not UTF-8"));
  std::string out;
  json::TextWriter w(out, json::Style::pretty);
  w.begin_object();
  w.key("schema");
  w.string(d.schema);
  w.key("gameFingerprint");
  w.string(d.game_fingerprint);
  // Left out when empty, which the reader allows; the missing member comes back as an empty
  // vector, so the record is unchanged by the round trip.
  if (!d.baseline_files.empty()) {
    w.key("baselineFiles");
    w.begin_array();
    for (const gamedata::GameFile& f : d.baseline_files) {
      w.begin_object();
      w.key("path");
      w.string(f.path);
      w.key("bytes");
      w.unsigned_int(f.bytes);
      if (f.sha256) {
        w.key("sha256");
        w.string(*f.sha256);
      }
      w.end_object();
    }
    w.end_array();
  }
  w.key("modSha256");
  w.string(d.mod_sha256);
  write_file_list(w, "files", d.files);
  write_file_list(w, "baselineSupport", d.baseline_support);
  w.key("legacyFiles");
  w.unsigned_int(d.legacy_files);
  w.key("loaderSha256");
  w.string(d.loader_sha256);
  w.key("compiler");
  w.string(d.compiler);
  if (!d.extra_mods.empty()) {
    w.key("extraMods");
    w.begin_array();
    for (const ExtraMod& m : d.extra_mods) {
      w.begin_object();
      w.key("name");
      w.string(m.name);
      w.key("sha256");
      w.string(m.sha256);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  return out;
}

// Builds the same members as write_prepared_receipt, with the same ones left out when empty. An
// nlohmann::json object sorts its keys, so the order differs from the receipt's and the two
// serialized texts should not be compared byte by byte.
nlohmann::json prepared_to_json_value(const Prepared& d) {
  nlohmann::json v = nlohmann::json::object();
  v["schema"] = d.schema;
  v["gameFingerprint"] = d.game_fingerprint;
  if (!d.baseline_files.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const gamedata::GameFile& f : d.baseline_files) {
      nlohmann::json e{{"path", f.path}, {"bytes", f.bytes}};
      // A missing hash leaves the member out and does not store null, as in the receipt.
      if (f.sha256) e["sha256"] = *f.sha256;
      list.push_back(std::move(e));
    }
    v["baselineFiles"] = std::move(list);
  }
  v["modSha256"] = d.mod_sha256;
  v["files"] = file_list_value(d.files);
  v["baselineSupport"] = file_list_value(d.baseline_support);
  v["legacyFiles"] = d.legacy_files;
  v["loaderSha256"] = d.loader_sha256;
  v["compiler"] = d.compiler;
  if (!d.extra_mods.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const ExtraMod& m : d.extra_mods) list.push_back(nlohmann::json{{"name", m.name}, {"sha256", m.sha256}});
    v["extraMods"] = std::move(list);
  }
  return v;
}

}  // namespace kvn::prepared
