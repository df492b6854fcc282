// Building, verifying, reusing and retiring prepared generations.
#include "prepared/generations.h"

#include <algorithm>
#include <set>
#include <vector>
#include <system_error>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/uuid.h"
#include "gamedata/game_fs.h"
#include "gamedata/game_index.h"
#include "gamedata/sha256.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "prepared/build_uuid.h"
#include "prepared/compatibility.h"
#include "prepared/engine_files.h"
#include "prepared/steam_launch.h"

namespace kvn::prepared {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOtherMod = "Prepared generation belongs to another mod";
constexpr std::string_view kListChanged = "Prepared generation file list changed";
constexpr std::string_view kBaselineFileChanged = "Prepared baseline changed: ";
constexpr std::string_view kDeltaChanged = "Prepared delta changed: ";

std::string path_prefixed(const fs::path& path, std::string_view error) {
  return core::display_path(path) + ": " + std::string(error);
}

std::string not_a_prepared_folder(const fs::path& path) {
  return core::display_path(path) + " is not a prepared folder; it was left unchanged";
}

// Lower-cased keys let paths that differ only in ASCII letter case count as one file. The set also
// removes order and duplicates, so two trees can be compared with a plain !=.
std::set<std::string> path_keys(const std::vector<std::string>& paths) {
  std::set<std::string> keys;
  for (const std::string& p : paths) keys.insert(core::ascii_lower(p));
  return keys;
}

std::set<std::string> delta_keys(const std::vector<File>& delta) {
  std::set<std::string> keys;
  for (const File& f : delta) keys.insert(core::ascii_lower(f.path));
  return keys;
}

// Compared position by position, so the same entries in another order count as different.
bool same_support(const std::vector<File>& a, const std::vector<File>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].path != b[i].path || a[i].bytes != b[i].bytes || a[i].sha256 != b[i].sha256) return false;
  return true;
}

// Folders that already exist are not an error, so this can be called for each file without
// tracking what was made before.
Status create_parent_folders(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec));
  return {};
}

// Copies a file into a new file and flushes it to disk before answering.
Status copy_file_synced(const fs::path& source, const fs::path& target) {
  auto in = gamedata::ReadOnlyFile::open(source);
  if (!in) return fail(in.error().text);
  auto out = platform::NewFile::create(target);
  if (!out) return fail(out.error());
  // One 1 MiB buffer is reused for the whole copy, so memory use does not depend on the file's
  // size.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    KVN_ASSIGN_OR_RETURN(std::size_t n, in->read_some(buffer.data(), buffer.size()));
    if (n == 0) break;
    KVN_TRY(out->write_all(std::string_view(buffer.data(), n)));
  }
  return out->flush_to_disk();
}

// Whether the stage's volume refuses hard links altogether (exFAT, FAT32):
// a fresh file of our own in the stage cannot be linked either.
bool volume_refuses_hard_links(const fs::path& stage) {
  const fs::path probe = stage / (".kvn-link-probe-" + core::format_uuid(core::uuid_v4()));
  const fs::path link = probe.string() + "-link";
  // If even an ordinary file cannot be created, nothing is learned about links; answering false
  // keeps the plain system text in the message.
  if (auto made = platform::NewFile::create(probe); !made) return false;
  const bool refused = !platform::create_hard_link(probe, link);
  std::error_code ec;
  // Both names are removed whatever the outcome. Errors are ignored, because the link is missing
  // whenever the volume refused it.
  fs::remove(link, ec);
  fs::remove(probe, ec);
  return refused;
}

// Why a generation cannot be built on the game's drive, for the player.
std::string link_failure(const fs::path& game_folder, const fs::path& stage, const std::string& system_text) {
  const std::string link_text = "Link base file: " + system_text;
  if (!volume_refuses_hard_links(stage)) return link_text;
  return "Диск с папкой игры " + core::display_path(game_folder) +
         " не поддерживает жёсткие ссылки, поэтому подготовленные данные мода на нём создать нельзя (так бывает на "
         "exFAT и FAT32). Перенесите игру средствами Steam на диск с файловой системой NTFS и повторите запуск. " +
         link_text;
}

// `file`'s folder and every folder between it and `stage` (both included).
void add_folders_up_to(const fs::path& stage, const fs::path& file, std::set<fs::path>& folders) {
  // Walks upward from the file: for stage/Data/x/a it adds stage/Data/x, stage/Data and stage.
  // Stopping at a folder already in the set is right because whoever inserted it went on to insert
  // its parents.
  for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (!folders.insert(folder).second) return;  // it and its parents are in already
    // The second test ends the walk at a filesystem root, whose parent is itself, should the file
    // not lie below the stage.
    if (folder == stage || folder == folder.parent_path()) return;
  }
}

Result<std::uint64_t> size_following_links(const fs::path& path) {
  KVN_ASSIGN_OR_RETURN(gamedata::EntryInfo info, gamedata::entry_info(path, /*follow_links=*/true));
  return info.size;
}

// Removes a stage folder this preparation created. It holds only our hard
// links, copies and folders; removing a link leaves the game's file alone.
void discard_stage(const fs::path& stage) {
  std::error_code ec;
  fs::remove_all(stage, ec);
}

// Declared ahead because prepare_generation and verify_generation use the two halves before their
// definitions further down.
Status verify_generation_receipt(const fs::path& generation, const Prepared& descriptor);
Status verify_generation_files(const fs::path& game_folder, const fs::path& generation, const Prepared& descriptor);

Result<std::string> build_new_generation(const fs::path& root, const fs::path& prepared_folder,
                                         const fs::path& generation, const Prepared& descriptor,
                                         const BuildWatcher& watcher) {
  // The stage is made inside the game folder, beside its final name, so that the last step can be
  // a rename of one folder. The random UUID keeps it apart from stages left by earlier runs.
  const fs::path stage = root / (std::string(kStagePrefix) + core::format_uuid(core::uuid_v4()));
  KVN_TRY(platform::create_new_folder(stage));
  auto notify = [&](BuildStep step) {
    if (watcher) watcher(step, stage);
  };
  notify(BuildStep::stage_created);
  bool renamed = false;
  // The steps run inside a lambda so that a failure in any of them returns to the cleanup below
  // instead of leaving the function with the stage still on disk.
  auto built = [&]() -> Status {
    KVN_TRY(build_generation_tree(root, prepared_folder, stage, descriptor.files));
    notify(BuildStep::tree_built);
    KVN_ASSIGN_OR_RETURN(std::string receipt, write_prepared_receipt(descriptor));
    KVN_TRY(write_new_file_synced(stage / kPreparedReceiptFile, receipt));
    KVN_TRY(platform::sync_folder(stage));
    notify(BuildStep::receipt_written);
    // The stage is checked in full while it still has its temporary name, so a tree that fails
    // verification does not get the generation's name.
    KVN_TRY(verify_generation(root, stage, descriptor));
    notify(BuildStep::stage_verified);
    std::error_code ec;
    fs::rename(stage, generation, ec);
    if (ec) return fail(core::os_error_text(ec));
    renamed = true;
    // The rename is what publishes the generation; keep it across a power loss.
    return platform::sync_folder(root);
  }();
  if (!built) {
    // After a successful rename the stage path no longer exists. If the folder sync then fails,
    // the error is reported but the published generation stays and can be verified by the next
    // call.
    if (!renamed) discard_stage(stage);
    return fail(built.error());
  }
  return generation.filename().string();
}

}  // namespace

Result<std::string> generation_name(std::string_view game_code, std::string_view build_id) {
  // Parsed before the game code is looked at, so an invalid build identifier is refused even for
  // ZARO27, whose fixed name does not contain it.
  KVN_ASSIGN_OR_RETURN(core::Uuid id, read_build_uuid(build_id));
  if (game_code == "ZARO27") return std::string(kZaro27GenerationName);
  return std::string(kGenerationPrefix) + core::format_uuid(id);
}

Result<std::string> prepare_generation(const fs::path& game_folder, const fs::path& prepared_folder,
                                       std::string_view build_id, const SteamHost& host, const BuildWatcher& watcher) {
  // The descriptor, the compatibility and the running game are checked in this order before
  // anything is created or retired in the game folder.
  KVN_ASSIGN_OR_RETURN(Prepared descriptor, validate_prepared_descriptor(prepared_folder));
  KVN_TRY(check_prepared_compatibility(game_folder, descriptor, prepared_folder));
  KVN_TRY(refuse_if_installation_running(game_folder, host));
  KVN_ASSIGN_OR_RETURN(gamedata::GameIndex index, gamedata::build_game_index(game_folder));
  const fs::path& root = index.root;
  KVN_ASSIGN_OR_RETURN(std::string exe, gamedata::find_game_executable(root));
  KVN_ASSIGN_OR_RETURN(std::string name, generation_name(gamedata::game_code_from_exe(exe), build_id));
  const fs::path generation = root / name;

  // A link at this place that leads to something also enters the branch; the receipt check then
  // refuses it by its kind instead of using its target.
  if (gamedata::entry_info(generation, /*follow_links=*/true)) {
    // The two halves of verify_generation are called separately because the decision below needs
    // to know whether the receipt itself matched.
    const Status receipt = verify_generation_receipt(generation, descriptor);
    const Status verified = receipt ? verify_generation_files(root, generation, descriptor) : receipt;
    if (verified) return name;
    // A generation of this build whose receipt is this descriptor's but whose
    // files no longer verify (short files after a power cut, an edited copy)
    // is ours and useless: it is rebuilt rather than blocking this build
    // until it is deleted by hand. One of another mod, or one whose game
    // tree cannot be listed, stays as it is.
    const bool ours_but_broken = receipt && list_archive_tree(root);
    // The ZARO27 name is the same for every build, so the folder there may belong to an earlier
    // one and is retired even when its receipt differs. Other names contain the build's UUID, so a
    // foreign receipt there is refused.
    if (name != kZaro27GenerationName && !ours_but_broken) return fail(verified.error());
    KVN_TRY(retire_generation(root, generation));
  }
  return build_new_generation(root, prepared_folder, generation, descriptor, watcher);
}

Status verify_generation(const fs::path& game_folder, const fs::path& generation, const Prepared& descriptor) {
  // The receipt goes first: it costs one small read, while the file check walks two trees and
  // hashes the delta.
  KVN_TRY(verify_generation_receipt(generation, descriptor));
  return verify_generation_files(game_folder, generation, descriptor);
}

namespace {

Status verify_generation_receipt(const fs::path& generation, const Prepared& descriptor) {
  // A generation is a folder of its own, never a link to one elsewhere.
  auto self = gamedata::entry_info(generation, /*follow_links=*/false);
  if (!self) return fail(path_prefixed(generation, self.error()));
  if (self->kind != gamedata::EntryKind::directory) return fail(not_a_prepared_folder(generation));

  KVN_ASSIGN_OR_RETURN(fs::path receipt_path, gamedata::resolve_game_relative_path(generation, kPreparedReceiptFile));
  KVN_ASSIGN_OR_RETURN(Prepared receipt, read_prepared_file(receipt_path));
  // The receipt's own delta list is not compared here; verify_generation_files checks the files on
  // disk against the descriptor's list instead.
  if (receipt.schema != descriptor.schema || receipt.mod_sha256 != descriptor.mod_sha256 ||
      receipt.game_fingerprint != descriptor.game_fingerprint ||
      !gamedata::game_file_lists_equal(receipt.baseline_files, descriptor.baseline_files) ||
      !same_support(receipt.baseline_support, descriptor.baseline_support))
    return fail(std::string(kOtherMod));
  return {};
}

Status verify_generation_files(const fs::path& game_folder, const fs::path& generation, const Prepared& descriptor) {
  const std::set<std::string> deltas = delta_keys(descriptor.files);
  KVN_ASSIGN_OR_RETURN(std::vector<std::string> game_tree, list_archive_tree(game_folder));
  // The expected tree is the union of both lists by lower-cased path. With Data/a and Data/b in
  // the game and Data/B and Data/c in the delta, it is data/a, data/b, data/c. A missing file and
  // an extra one both break the equality.
  std::set<std::string> expected = path_keys(game_tree);
  expected.insert(deltas.begin(), deltas.end());
  KVN_ASSIGN_OR_RETURN(std::vector<std::string> generation_tree, list_archive_tree(generation));
  if (path_keys(generation_tree) != expected) return fail(std::string(kListChanged));

  for (const std::string& path : game_tree) {
    if (deltas.contains(core::ascii_lower(path))) continue;
    KVN_ASSIGN_OR_RETURN(fs::path ours, gamedata::resolve_game_relative_path(generation, path));
    KVN_ASSIGN_OR_RETURN(fs::path theirs, gamedata::resolve_game_relative_path(game_folder, path));
    KVN_ASSIGN_OR_RETURN(std::uint64_t our_size, size_following_links(ours));
    KVN_ASSIGN_OR_RETURN(std::uint64_t their_size, size_following_links(theirs));
    if (our_size != their_size) return fail(std::string(kBaselineFileChanged) + path);
    // Equal identities mean both names lead to the same file on disk, so its contents need no
    // hashing. A copy with identical bytes fails, and so does a link to a game file that has since
    // been replaced by a new one.
    KVN_ASSIGN_OR_RETURN(platform::FileIdentity our_id, file_identity(ours));
    KVN_ASSIGN_OR_RETURN(platform::FileIdentity their_id, file_identity(theirs));
    if (our_id != their_id) return fail(std::string(kBaselineFileChanged) + path);
  }
  // Delta files are copies with no counterpart in the game to compare identities with, so each one
  // is hashed.
  for (const File& f : descriptor.files) {
    KVN_ASSIGN_OR_RETURN(fs::path file, gamedata::resolve_game_relative_path(generation, f.path));
    KVN_ASSIGN_OR_RETURN(std::string digest, gamedata::game_file_sha256(file));
    if (digest != f.sha256) return fail(std::string(kDeltaChanged) + f.path);
  }
  return {};
}

}  // namespace

Status retire_generation(const fs::path& game_folder, const fs::path& generation) {
  KVN_ASSIGN_OR_RETURN(gamedata::EntryInfo info, gamedata::entry_info(generation, /*follow_links=*/false));
  if (info.kind != gamedata::EntryKind::directory) return fail(not_a_prepared_folder(generation));
  // Only success matters here, the list is dropped: a folder with links inside or beyond the tree
  // limits is not deleted. Together with the receipt check below, this must stay ahead of the
  // rename.
  KVN_TRY(list_archive_tree(generation));
  KVN_ASSIGN_OR_RETURN(fs::path receipt, gamedata::resolve_game_relative_path(generation, kPreparedReceiptFile));
  if (!read_prepared_file(receipt))
    return fail(core::display_path(generation) + " has no KORVANE receipt; it was left unchanged");
  // Renaming first frees the generation's name in one step. If the removal is then interrupted,
  // what remains carries the retired prefix and cannot be taken for a usable generation.
  const fs::path retired = game_folder / (std::string(kRetiredPrefix) + core::format_uuid(core::uuid_v4()));
  std::error_code ec;
  fs::rename(generation, retired, ec);
  if (ec) return fail(core::os_error_text(ec));
  fs::remove_all(retired, ec);
  // By now the old name is already free, but leftovers of the retired folder still make the call
  // fail.
  if (ec) return fail(core::os_error_text(ec));
  return {};
}

Status build_generation_tree(const fs::path& game_folder, const fs::path& prepared_folder, const fs::path& stage,
                             const std::vector<File>& delta) {
  const std::set<std::string> deltas = delta_keys(delta);
  KVN_ASSIGN_OR_RETURN(std::vector<std::string> game_tree, list_archive_tree(game_folder));
  for (const std::string& path : game_tree) {
    // Files the delta replaces are not linked. A link would occupy the name that copy_file_synced
    // has to create, and that name would lead to the game's own file.
    if (deltas.contains(core::ascii_lower(path))) continue;
    const fs::path target = stage / path;
    KVN_TRY(create_parent_folders(target));
    KVN_ASSIGN_OR_RETURN(fs::path source, gamedata::resolve_game_relative_path(game_folder, path));
    if (auto linked = platform::create_hard_link(source, target); !linked)
      return fail(link_failure(game_folder, stage, linked.error()));
  }
  for (const File& f : delta) {
    const fs::path target = stage / f.path;
    KVN_TRY(create_parent_folders(target));
    KVN_ASSIGN_OR_RETURN(fs::path source, gamedata::resolve_game_relative_path(prepared_folder, "files/" + f.path));
    KVN_TRY(copy_file_synced(source, target));
  }
  // The entries made in the stage reach the disk before the stage is renamed
  // into place, so a power cut cannot leave a renamed generation without them.
  std::set<fs::path> folders;
  for (const std::string& path : game_tree)
    if (!deltas.contains(core::ascii_lower(path))) add_folders_up_to(stage, stage / path, folders);
  for (const File& f : delta) add_folders_up_to(stage, stage / f.path, folders);
  // The set holds each folder once, so a folder with many files is synced a single time.
  for (const fs::path& folder : folders) KVN_TRY(platform::sync_folder(folder));
  return {};
}

Result<std::vector<std::string>> list_archive_tree(const fs::path& root) {
  std::vector<std::string> list;
  for (std::string_view half : {"Data", "Patch"}) {
    // Both halves must have a layout.toc that resolves; the path itself is not needed, and a
    // failure ends the listing before the walk.
    KVN_TRY(gamedata::resolve_game_relative_path(root, std::string(half) + "/layout.toc"));
    KVN_TRY(walk_archive_tree(root, root / half, 0, list));
  }
  // Sorted so that the result does not depend on the order in which folders are enumerated.
  std::sort(list.begin(), list.end());
  return list;
}

Status walk_archive_tree(const fs::path& root, const fs::path& folder, unsigned depth, std::vector<std::string>& list) {
  // Data and Patch start at depth 0, and a folder exactly at the maximum depth is still walked;
  // the next level down fails. The list may likewise hold exactly the maximum number of files.
  if (depth > kArchiveTreeMaxDepth || list.size() > kArchiveTreeMaxFiles)
    return fail(std::string("Archive tree exceeds limits"));
  KVN_ASSIGN_OR_RETURN(std::vector<std::string> names, gamedata::list_folder_names(folder));
  for (const std::string& name : names) {
    const fs::path entry = folder / name;
    KVN_ASSIGN_OR_RETURN(gamedata::EntryInfo info, gamedata::entry_info(entry, /*follow_links=*/false));
    // Links are looked at without being followed and refuse the whole tree, so the walk cannot
    // leave the root or go round in a circle.
    if (info.kind == gamedata::EntryKind::link) return fail(std::string("Linked archive tree"));
    if (info.kind == gamedata::EntryKind::directory) {
      KVN_TRY(walk_archive_tree(root, entry, depth + 1, list));
      continue;
    }
    // Paths are stored relative to the root with forward slashes, for example Data/x/a, the form
    // in which they are matched against the delta and joined to the stage.
    std::string relative = entry.lexically_relative(root).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    KVN_TRY(gamedata::resolve_game_relative_path(root, relative));
    list.push_back(std::move(relative));
    // Checked on every entry, not only when a folder's walk begins, so one
    // folder cannot carry the list past the limit.
    if (list.size() > kArchiveTreeMaxFiles) return fail(std::string("Archive tree exceeds limits"));
  }
  return {};
}

Result<platform::FileIdentity> file_identity(const fs::path& path) {
  auto identity = platform::read_file_identity(path);
  if (identity) return *identity;
  // A file that could not be opened reports just its path and the system's text; the longer
  // wording below is for one that opened but gave no identity.
  if (identity.error().open_failed) return fail(path_prefixed(path, identity.error().text));
  return fail("Cannot identify overlay file " + path_prefixed(path, identity.error().text));
}

}  // namespace kvn::prepared
