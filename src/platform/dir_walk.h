// A recursive directory walk that never follows links: depth-first and
// pre-order (a folder comes before its contents, entries in the order the
// folder lists them), with the caller deciding per entry whether a folder is
// entered, and an error item with its path for every place that cannot be
// read. Discovery's drive walk and the mod file scan use it.
//
//   platform::walk_tree(root, {.max_depth = 2},
//       [&](const WalkEntry& e) { ...; return WalkStep::next; },
//       [&](std::string_view path, std::string_view why) { return WalkStep::next; });
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

namespace kvn::platform {

struct WalkEntry {
  std::string_view path;  // the entry's full path text
  std::string_view name;  // its file name; for the root, the root's whole text
  std::size_t depth = 0;  // 0 for the root, 1 for its entries, ...
  bool is_directory = false;  // a folder, not a link
  bool is_link = false;       // a symbolic link or junction: never followed
};

enum class WalkStep {
  next,  // go on; a folder is entered (within max_depth)
  skip,  // go on, but do not enter this folder
  stop,  // end the whole walk
};

struct WalkOptions {
  // Entries deeper than this are not listed (folders at this depth are not entered).
  std::size_t max_depth = std::numeric_limits<std::size_t>::max();
  // Stay on the root's file system: a folder on another one is listed but
  // not entered (each mounted file system is a drive of its own).
  bool one_file_system = false;
};

using WalkEntryHandler = std::function<WalkStep(const WalkEntry& entry)>;
using WalkErrorHandler = std::function<WalkStep(std::string_view path, std::string_view message)>;

// Walks `root` (followed when it is itself a link). Returns when the walk
// ends or a handler answers stop.
void walk_tree(const std::filesystem::path& root, const WalkOptions& options, const WalkEntryHandler& on_entry,
               const WalkErrorHandler& on_error);

}  // namespace kvn::platform
