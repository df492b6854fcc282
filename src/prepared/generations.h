// Prepared generations: a private copy of the game's Data and Patch trees
// inside the game folder, made of hard links to the game's own files plus
// copies of the release's changed archives (the delta), with a receipt
// (kvn-prepared.json) naming the descriptor it was built from.
//
//   KVN_ASSIGN_OR_RETURN(std::string name, prepare_generation(game, prepared_folder, build_id));
//   // ZARO 26: "KVNPrepared-<uuid>", passed to launch_prepared_through_steam.
//   // ZARO 27: "KVNPrepared", verified at every preparation and rebuilt when it no longer matches.
//
// A generation is assembled in ".kvn-prepared-stage-<uuid>", verified
// there, and only then renamed to its name, so a crash at any point never
// leaves a half generation under a generation name. A build that fails
// removes its own stage folder; one left by a process that died keeps its
// stage name and is never used (nor removed, since another preparation may
// own it). An outdated ZARO 27 generation, or a ZARO 26 one whose receipt is
// the descriptor's but whose files no longer verify, is renamed to
// ".kvn-prepared-retired-<uuid>" before it is deleted and built again.
// Everything a build writes reaches the disk before the stage is renamed.
// Nothing here touches the game's own files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/hard_link.h"
#include "prepared/prepared_descriptor.h"
#include "prepared/steam_host.h"

namespace kvn::prepared {

inline constexpr std::string_view kGenerationPrefix = "KVNPrepared-";
inline constexpr std::string_view kZaro27GenerationName = "KVNPrepared";
inline constexpr std::string_view kStagePrefix = ".kvn-prepared-stage-";
inline constexpr std::string_view kRetiredPrefix = ".kvn-prepared-retired-";
inline constexpr unsigned kArchiveTreeMaxDepth = 20;
inline constexpr std::size_t kArchiveTreeMaxFiles = 200000;

// Points of a build a caller may watch (a progress display, or a test that
// stops the process there): the stage folder was created, its tree was
// linked and copied, its receipt was written, it was verified.
enum class BuildStep { stage_created, tree_built, receipt_written, stage_verified };
using BuildWatcher = std::function<void(BuildStep step, const std::filesystem::path& stage)>;

// The generation's name (see the file comment), or an error text.
[[nodiscard]] Result<std::string> prepare_generation(const std::filesystem::path& game_folder,
                                                     const std::filesystem::path& prepared_folder,
                                                     std::string_view build_id,
                                                     const SteamHost& host = system_steam_host(),
                                                     const BuildWatcher& watcher = {});

// "KVNPrepared" for the game code "ZARO27", else "KVNPrepared-" and the
// build identifier as a hyphenated lower-case UUID.
[[nodiscard]] Result<std::string> generation_name(std::string_view game_code, std::string_view build_id);

// Proves that `generation` is exactly the generation of `descriptor` for
// the installation in `game_folder`.
[[nodiscard]] Status verify_generation(const std::filesystem::path& game_folder,
                                       const std::filesystem::path& generation, const Prepared& descriptor);

// Renames a generation with a receipt to a retired name and deletes it.
[[nodiscard]] Status retire_generation(const std::filesystem::path& game_folder,
                                       const std::filesystem::path& generation);

// Links every base file of the game's archive tree into `stage` and copies the delta.
[[nodiscard]] Status build_generation_tree(const std::filesystem::path& game_folder,
                                           const std::filesystem::path& prepared_folder,
                                           const std::filesystem::path& stage, const std::vector<File>& delta);

// Every regular file below root/Data and root/Patch ('/'-separated,
// spelled as on disk), sorted by bytes; both layout files must exist.
[[nodiscard]] Result<std::vector<std::string>> list_archive_tree(const std::filesystem::path& root);
[[nodiscard]] Status walk_archive_tree(const std::filesystem::path& root, const std::filesystem::path& folder,
                                       unsigned depth, std::vector<std::string>& list);

[[nodiscard]] Result<platform::FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace kvn::prepared
