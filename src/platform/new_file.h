// Creating files and folders that must not exist yet: a file created only
// when its name is free (never overwriting, never through a final link),
// written and flushed to the disk, and a folder created as one new level.
//
//   KVN_ASSIGN_OR_RETURN(platform::NewFile file, platform::NewFile::create(path));
//   KVN_TRY(file.write_all(bytes));
//   KVN_TRY(file.flush_to_disk());
//
// Failures carry the operating system's text alone; callers add the path.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kvn::platform {

class NewFile {
 public:
  // Fails when any entry of that name exists (a link included).
  static Result<NewFile> create(const std::filesystem::path& path);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  Status write_all(std::string_view bytes);
  Status flush_to_disk();

 private:
  explicit NewFile(int handle) : handle_(handle) {}
  int handle_ = -1;
};

// Creates one folder; its parent must exist and the name must be free.
Status create_new_folder(const std::filesystem::path& folder);

// Creates a new folder inside `parent` that only the current user may open,
// named `prefix` and six random letters or digits (a name that exists is
// never reused), and answers its path.
Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace kvn::platform
