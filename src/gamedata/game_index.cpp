// Path guard, game folder check and archive index. Everything here only
// reads: attributes are taken without following links wherever a link could
// lead the walk out of the game folder, and only executables, tables of
// contents and catalogs are ever opened (content archives are only sized).
#include "gamedata/game_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "core/text.h"
#include "gamedata/db_object.h"
#include "gamedata/game_fs.h"
#include "gamedata/sha256.h"
#include "platform/cores.h"
#include "platform/windows_program_host.h"

namespace kvn::gamedata {

namespace {

constexpr std::string_view kExecutables[] = {"ZARO26.exe", "ZARO27.exe"};

bool is_unsafe_relative_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return true;
  if (name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A space or '.' is one byte in UTF-8 and no continuation byte equals
    // either, so the last byte tells the last character here.
    if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.') return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

enum class ArchiveKind { none, hashed, sized };

ArchiveKind archive_kind(const std::string& name) {
  std::string extension = fs::path(name).extension().string();
  if (extension.size() < 2) return ArchiveKind::none;  // no extension, or a name ending in '.'
  extension.erase(0, 1);
  if (!core::is_valid_utf8(extension)) return ArchiveKind::none;
  extension = core::ascii_lower(extension);
  if (extension == "toc" || extension == "cat") return ArchiveKind::hashed;
  if (extension == "sb" || extension == "cas") return ArchiveKind::sized;
  return ArchiveKind::none;
}

// A hashed archive found by the walk whose digest is still to be taken:
// the index of its record and its path on disk.
struct PendingHash {
  std::size_t record = 0;
  fs::path path;
};

Status walk_folder(const fs::path& folder, const std::string& relative, unsigned depth, std::vector<GameFile>& files,
                   std::vector<PendingHash>& pending) {
  if (depth > kGameWalkMaxDepth) return fail(std::string("Game directory nesting limit exceeded"));
  auto listed = list_folder_names(folder);
  if (!listed) return fail(folder.string() + ": " + listed.error());
  std::vector<std::string>& names = *listed;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path entry = folder / name;
    KVN_ASSIGN_OR_RETURN(EntryInfo info, entry_info(entry, /*follow_links=*/false));
    if (info.kind == EntryKind::link) return fail("Cannot inspect linked game entry: " + entry.string());
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (info.kind == EntryKind::directory) {
      KVN_TRY(walk_folder(entry, path, depth + 1, files, pending));
      continue;
    }
    ArchiveKind kind = archive_kind(name);
    if (kind == ArchiveKind::none) continue;
    if (files.size() >= kGameIndexMaxFiles) return fail(std::string("Game file-count limit exceeded"));
    if (!core::is_valid_utf8(path)) return fail(std::string("Non-Unicode game path"));
    if (kind == ArchiveKind::hashed) pending.push_back({files.size(), entry});
    files.push_back(GameFile{path, info.size, std::nullopt});
  }
  return {};
}

// Takes the digests of the pending archives on the cores the process may
// run on (its affinity, not the machine's count). Files are handed out in
// walk order and a failure stops the handing out, so the failure reported
// is the one of the first failing file in walk order: the one a walk
// hashing as it went would have met.
Status hash_pending(std::vector<GameFile>& files, const std::vector<PendingHash>& pending) {
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(platform::usable_core_count(), pending.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::pair<std::size_t, std::string>> failures(workers, {SIZE_MAX, {}});
  auto work = [&](unsigned w) {
    while (!stop.load(std::memory_order_relaxed)) {
      std::size_t at = next.fetch_add(1);
      if (at >= pending.size()) return;
      auto digest = game_file_sha256(pending[at].path);
      if (!digest) {
        failures[w] = {at, digest.error()};
        stop = true;
        return;
      }
      files[pending[at].record].sha256 = std::move(*digest);
    }
  };
  if (workers <= 1) {
    if (workers == 1) work(0);
  } else {
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);
    for (auto& t : threads) t.join();
  }
  auto first = std::min_element(failures.begin(), failures.end());
  if (first != failures.end() && first->first != SIZE_MAX) return fail(first->second);
  return {};
}

// Walks a folder as walk_folder does, then takes the digests. A fault of
// the walk comes after those of the files the walk had passed before it.
Status walk_and_hash(const fs::path& folder, const std::string& relative, unsigned depth,
                     std::vector<GameFile>& files) {
  std::vector<PendingHash> pending;
  Status walked = walk_folder(folder, relative, depth, files, pending);
  KVN_TRY(hash_pending(files, pending));
  return walked;
}

}  // namespace

Result<fs::path> resolve_game_relative_path(const fs::path& root, std::string_view name) {
  if (is_unsafe_relative_name(name)) return fail("Unsafe game-relative path: " + std::string(name));
  fs::path path = root;
  EntryKind last = EntryKind::other;
  for (std::string_view part : core::split(name, '/')) {
    path /= part;
    auto info = entry_info(path, /*follow_links=*/false);
    if (!info) return fail(path.string() + ": " + info.error());
    if (info->kind == EntryKind::link) return fail("Game index points to a link: " + path.string());
    last = info->kind;
  }
  if (last != EntryKind::regular) return fail("Not a regular game file: " + path.string());
  return path;
}

std::vector<std::string> find_existing_files(const fs::path& folder, std::span<const std::string> candidates) {
  std::vector<std::string> found;
  for (const std::string& candidate : candidates) {
    auto info = entry_info(folder / candidate, /*follow_links=*/true);
    if (info && info->kind == EntryKind::regular) found.push_back(candidate);
  }
  return found;
}

Result<std::string> find_game_executable(const fs::path& folder) {
  const std::array<std::string, 2> candidates{std::string(kExecutables[0]), std::string(kExecutables[1])};
  std::vector<std::string> found = find_existing_files(folder, candidates);
  if (found.empty()) return fail(std::string("--game must name an ZARO26 or ZARO27 installation directory"));
  if (found.size() > 1) return fail(std::string("The game directory contains more than one ZARO executable"));
  return found.front();
}

std::string game_code_from_exe(std::string_view exe_name) {
  while (exe_name.ends_with(".exe")) exe_name.remove_suffix(4);
  return std::string(exe_name);
}

Result<fs::path> check_game_directory(const fs::path& folder) {
  auto canonical = canonical_folder(folder);
  if (!canonical) return fail("Game directory: " + canonical.error());
  const fs::path& root = *canonical;
  auto kind = entry_info(root, /*follow_links=*/true);
  if (!kind || kind->kind != EntryKind::directory)
    return fail(std::string("--game must name the ZARO26 or ZARO27 installation directory"));
  KVN_ASSIGN_OR_RETURN(std::string exe, find_game_executable(root));
  KVN_ASSIGN_OR_RETURN(fs::path exe_path, resolve_game_relative_path(root, exe));
  KVN_ASSIGN_OR_RETURN(bool executable, has_windows_executable_header(exe_path));
  if (!executable) return fail(exe + " is not a Windows executable");
  KVN_TRY(resolve_game_relative_path(root, "Data/layout.toc"));
  return root;
}

Status walk_game_archives(const fs::path& root, const fs::path& folder, unsigned depth, std::vector<GameFile>& files) {
  return walk_and_hash(folder, folder.lexically_relative(root).generic_string(), depth, files);
}

Result<GameIndex> build_game_index(const fs::path& folder) {
  GameIndex index;
  KVN_ASSIGN_OR_RETURN(index.root, check_game_directory(folder));
  const fs::path& root = index.root;

  KVN_ASSIGN_OR_RETURN(fs::path data_layout, resolve_game_relative_path(root, "Data/layout.toc"));
  KVN_ASSIGN_OR_RETURN(index.data_layout, read_layout_file(data_layout));
  if (entry_info(root / "Patch/layout.toc", /*follow_links=*/true)) {
    KVN_ASSIGN_OR_RETURN(fs::path patch_layout, resolve_game_relative_path(root, "Patch/layout.toc"));
    KVN_ASSIGN_OR_RETURN(index.patch_layout, read_layout_file(patch_layout));
  }

  KVN_ASSIGN_OR_RETURN(std::string exe, find_game_executable(root));
  KVN_ASSIGN_OR_RETURN(EntryInfo exe_info, entry_info(root / exe, /*follow_links=*/true));
  KVN_ASSIGN_OR_RETURN(std::string exe_digest, game_file_sha256(root / exe));
  index.files.push_back(GameFile{exe, exe_info.size, std::move(exe_digest)});

  // Both halves are walked first and their archives hashed together, so
  // every core has work.
  std::vector<PendingHash> pending;
  Status walked;
  for (std::string_view half : {"Data", "Patch"}) {
    const fs::path top = root / half;
    if (!entry_info(top, /*follow_links=*/true)) continue;
    auto info = entry_info(top, /*follow_links=*/false);
    if (!info) {
      walked = fail(info.error());
      break;
    }
    if (info->kind == EntryKind::link) {
      walked = fail(std::string(half) + " is a linked directory");
      break;
    }
    walked = walk_folder(top, std::string(half), 0, index.files, pending);
    if (!walked) break;
  }
  KVN_TRY(hash_pending(index.files, pending));
  KVN_TRY(walked);

  std::stable_sort(index.files.begin(), index.files.end(),
                   [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
  index.fingerprint = readonly_index_fingerprint(index.files);
  return index;
}

std::string readonly_index_fingerprint(std::span<const GameFile> files) {
  std::vector<const GameFile*> ordered;
  ordered.reserve(files.size());
  for (const GameFile& f : files) ordered.push_back(&f);
  std::stable_sort(ordered.begin(), ordered.end(), [](const GameFile* a, const GameFile* b) { return a->path < b->path; });
  Sha256 hasher;
  hasher.update("KVN-ZARO26-READONLY-INDEX-v1");
  hasher.update_byte(0);
  for (const GameFile* f : ordered) {
    hasher.update(f->path);
    hasher.update_byte(0);
    hasher.update_u64_le(f->bytes);
    if (f->sha256) hasher.update(*f->sha256);
    hasher.update_byte(0);
  }
  return hasher.finish_hex();
}

Result<std::vector<GameFile>> hash_game_files(const fs::path& root, std::span<const std::string> names) {
  std::vector<GameFile> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    KVN_ASSIGN_OR_RETURN(fs::path path, resolve_game_relative_path(root, name));
    KVN_ASSIGN_OR_RETURN(EntryInfo info, entry_info(path, /*follow_links=*/true));
    KVN_ASSIGN_OR_RETURN(std::string digest, game_file_sha256(path));
    out.push_back(GameFile{name, info.size, std::move(digest)});
  }
  return out;
}

Result<bool> has_windows_executable_header(const fs::path& path) {
  return platform::has_windows_executable_header(path);
}

}  // namespace kvn::gamedata
