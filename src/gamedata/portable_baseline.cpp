// Portable baselines, their fingerprint and the baseline comparison.
#include "gamedata/portable_baseline.h"

#include "core/text.h"
#include "gamedata/same_digest.h"
#include "gamedata/sha256.h"

namespace kvn::gamedata {

namespace {

// Whether a record must carry a digest, must not carry one, or has a path that no baseline
// accepts.
enum class Digest { required, forbidden, refused };

// Expects a lower-cased path. The executable counts only at the top level: "data/zaro26.exe"
// passes the folder test but has no accepted extension, so it is refused.
Digest digest_rule(std::string_view key) {
  if (key == "zaro26.exe" || key == "zaro27.exe") return Digest::required;
  if (!key.starts_with("data/") && !key.starts_with("patch/")) return Digest::refused;
  if (key.ends_with(".toc") || key.ends_with(".cat")) return Digest::required;
  if (key.ends_with(".cas") || key.ends_with(".sb")) return Digest::forbidden;
  return Digest::refused;
}

// p must be below end, which bounds the look-ahead. A byte from 0x80 to 0x9f is refused only after
// 0xc2, since it also occurs inside ordinary longer characters.
bool is_forbidden_in_component(const unsigned char* p, const unsigned char* end) {
  unsigned char c = *p;
  if (c < 0x20 || c == 0x7f) return true;
  if (c == 0xc2 && p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9f) return true;  // U+0080 to U+009F
  switch (c) {
    case '<': case '>': case '"': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_safe_path_text(std::string_view text) {
  // UTF-8 validity comes first because the byte tests below rely on well-formed sequences.
  if (text.empty() || !core::is_valid_utf8(text)) return false;
  if (text.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    std::string_view part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.') return false;
    const auto* p = reinterpret_cast<const unsigned char*>(part.data());
    const auto* end = p + part.size();
    for (; p < end; ++p)
      if (is_forbidden_in_component(p, end)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The map points at the caller's records rather than copying them, so they must outlive it. One
// bad record fails the whole baseline.
Result<PortableBaseline> build_portable_baseline(std::span<const GameFile> records) {
  if (records.empty() || records.size() > kPortableBaselineMaxRecords)
    return fail(std::string("Invalid prepared game baseline size"));
  PortableBaseline baseline;
  for (const GameFile& record : records) {
    std::string key = core::ascii_lower(record.path);
    const Digest rule = digest_rule(key);
    bool refused = !is_safe_path_text(record.path) || record.path.find('\\') != std::string::npos ||
                   rule == Digest::refused || (record.sha256 && !core::is_hex_of_length(*record.sha256, 64)) ||
                   (rule == Digest::required && !record.sha256) || (rule == Digest::forbidden && record.sha256);
    // Keys are lower-cased, so "Data/A.toc" and "data/a.toc" are duplicates.
    if (!refused && !baseline.emplace(std::move(key), &record).second) refused = true;
    if (refused) return fail("Invalid or duplicate prepared baseline entry: " + record.path);
  }
  // Equal answers mean that both executables are listed or neither is.
  if (baseline.contains("zaro26.exe") == baseline.contains("zaro27.exe"))
    return fail(std::string("Prepared baseline must name exactly one game executable"));
  for (std::string_view key : {"data/layout.toc", "patch/layout.toc"}) {
    if (!baseline.contains(key)) return fail("Missing prepared baseline: " + std::string(key));
  }
  return baseline;
}

// Hashing in key order makes the result independent of the order of the records and of ASCII
// letter case in paths and digests. Validation runs first, so a refused list gives an error and no
// hash.
Result<std::string> portable_index_fingerprint(std::span<const GameFile> records) {
  KVN_ASSIGN_OR_RETURN(PortableBaseline baseline, build_portable_baseline(records));
  Sha256 hasher;
  hasher.update("KVN-ZARO26-PORTABLE-INDEX-v1");
  hasher.update_byte(0);
  for (const auto& [key, record] : baseline) {
    hasher.update(key);
    // The zero ends the path unambiguously because accepted paths hold no NUL; the size after it
    // has a fixed width and needs no separator.
    hasher.update_byte(0);
    hasher.update_u64_le(record->bytes);
    if (record->sha256) hasher.update(core::ascii_lower(*record->sha256));
    hasher.update_byte(0);
  }
  return hasher.finish_hex();
}

Result<std::vector<std::string>> compare_prepared_baseline(std::span<const GameFile> prepared,
                                                           std::span<const GameFile> installed) {
  KVN_ASSIGN_OR_RETURN(PortableBaseline expected, build_portable_baseline(prepared));
  KVN_ASSIGN_OR_RETURN(PortableBaseline actual, build_portable_baseline(installed));
  std::vector<std::string> lines;
  for (const auto& [key, record] : expected) {
    auto found = actual.find(key);
    // The tests go from absence to size to digest, so a record yields at most one line.
    if (found == actual.end())
      lines.push_back(record->path + ": файл отсутствует");
    else if (found->second->bytes != record->bytes)
      lines.push_back(record->path + ": размер отличается");
    else if (!same_digest(found->second->sha256, record->sha256))
      lines.push_back(record->path + ": содержимое отличается");
    // The cap covers both loops together, so a full list may leave out later differences, and
    // extra archives are reported only if room remains.
    if (lines.size() >= kBaselineDifferenceLines) return lines;
  }
  for (const auto& [key, record] : actual) {
    if (expected.contains(key)) continue;
    lines.push_back(record->path + ": дополнительный игровой архив");
    if (lines.size() >= kBaselineDifferenceLines) return lines;
  }
  // An empty list means that the two baselines match.
  return lines;
}

}  // namespace kvn::gamedata
