// The folder copy on this machine: openat with O_NOFOLLOW|O_DIRECTORY for
// every folder, a duplicate of the folder's descriptor listed through
// fdopendir, files opened with openat relative to their folder, and
// destination entries made with mkdirat and O_CREAT|O_EXCL openat.
#include "platform/folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "platform/files.h"
#include "platform/posix/unique_fd.h"

namespace kvn::platform {

namespace {

namespace fs = std::filesystem;

// One open folder; shared by the subfolders still waiting to be copied.
using Folder = std::shared_ptr<const posix::UniqueFd>;

std::string system_text(int error) { return core::os_error_text(error); }

// The kind of a folder entry as it is now, without following a link.
enum class Kind { folder, file, link, other };

Result<Kind> kind_at(int folder, const char* name) {
  struct stat st;
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(core::last_os_error_text());
  if (S_ISLNK(st.st_mode)) return Kind::link;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  if (S_ISREG(st.st_mode)) return Kind::file;
  return Kind::other;
}

// The text of a failed open of `name` in `folder`: a link put in its place
// is refused as a link, whatever error the open gave for it.
std::string open_failure(int error, int folder, const char* name) {
  if (error == ELOOP) return std::string(kLinkRefusedMessage);
  auto now = kind_at(folder, name);
  if (now && *now == Kind::link) return std::string(kLinkRefusedMessage);
  return system_text(error);
}

Result<Folder> open_folder_at(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return fail(open_failure(error, parent, name));
  }
  return std::make_shared<posix::UniqueFd>(fd);
}

Result<Folder> open_root(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return fail(open_failure(error, AT_FDCWD, path.c_str()));
  }
  return std::make_shared<posix::UniqueFd>(fd);
}

struct Listed {
  std::string name;
  unsigned char type;
};

// The folder's entries ("." and ".." left out), read through a duplicate of
// its handle so the handle itself stays usable for openat.
Result<std::vector<Listed>> list(const Folder& folder) {
  int fd = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(core::last_os_error_text());
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return fail(system_text(error));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  ::rewinddir(dir);  // the duplicate shares its offset with the folder's handle
  std::vector<Listed> out;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return fail(core::last_os_error_text());
      return out;
    }
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    out.push_back({n, entry->d_type});
  }
}

Status copy_file_at(int from_folder, int to_folder, const char* name, std::string_view unsupported_entry) {
  // O_NONBLOCK: a pipe swapped in must not hang the copy before the type check.
  int in_fd = ::openat(from_folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in_fd < 0) {
    const int error = errno;
    return fail(open_failure(error, from_folder, name));
  }
  posix::UniqueFd in(in_fd);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(core::last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(std::string(unsupported_entry));
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(core::last_os_error_text());

  int out_fd = ::openat(to_folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out_fd < 0) {
    const int error = errno;
    return fail(open_failure(error, to_folder, name));
  }
  posix::UniqueFd out(out_fd);
  std::vector<char> buffer(0x20000);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(core::last_os_error_text());
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(core::last_os_error_text());
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) return fail(core::last_os_error_text());
  // A failure of the close itself is a delayed write error.
  if (out.close() != 0) return fail(core::last_os_error_text());
  return {};
}

// A subfolder to copy once its turn comes: its name in the two parent folders.
struct Pending {
  Folder from_parent, to_parent;
  std::string name;
};

Status copy_folder(const Folder& from, const Folder& to, std::vector<Pending>& stack,
                   std::string_view unsupported_entry) {
  KVN_ASSIGN_OR_RETURN(std::vector<Listed> entries, list(from));
  for (const Listed& entry : entries) {
    const char* name = entry.name.c_str();
    Kind kind = entry.type == DT_DIR ? Kind::folder
                : entry.type == DT_REG ? Kind::file
                : entry.type == DT_LNK ? Kind::link
                                       : Kind::other;
    if (entry.type == DT_UNKNOWN) {
      KVN_ASSIGN_OR_RETURN(kind, kind_at(from->get(), name));
    }
    switch (kind) {
      case Kind::link:
        return fail(std::string(kLinkRefusedMessage));
      case Kind::folder:
        if (::mkdirat(to->get(), name, 0755) != 0 && errno != EEXIST) return fail(core::last_os_error_text());
        stack.push_back({from, to, entry.name});
        break;
      case Kind::file:
        KVN_TRY(copy_file_at(from->get(), to->get(), name, unsupported_entry));
        break;
      case Kind::other:
        return fail(std::string(unsupported_entry));
    }
  }
  return {};
}

}  // namespace

Status copy_folder_tree(const fs::path& source, const fs::path& destination, std::string_view unsupported_entry) {
  KVN_TRY(reject_links_in_path(source));
  KVN_TRY(reject_links_in_path(destination));
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(core::os_error_text(ec));
  KVN_ASSIGN_OR_RETURN(Folder from_root, open_root(source));
  KVN_ASSIGN_OR_RETURN(Folder to_root, open_root(destination));

  std::vector<Pending> stack;
  KVN_TRY(copy_folder(from_root, to_root, stack, unsupported_entry));
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    KVN_ASSIGN_OR_RETURN(Folder from, open_folder_at(next.from_parent->get(), next.name.c_str()));
    KVN_ASSIGN_OR_RETURN(Folder to, open_folder_at(next.to_parent->get(), next.name.c_str()));
    KVN_TRY(copy_folder(from, to, stack, unsupported_entry));
  }
  return {};
}

}  // namespace kvn::platform
