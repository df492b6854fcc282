// The walk on this machine: an explicit stack of open folders, each listed
// whole with readdir before its entries are handed out, children opened
// relative to their parent with O_NOFOLLOW (so a link swapped in is not
// followed either), and the entry type taken from the listing where the
// file system gives it. Folders deeper than kKeepOpenLevels are closed
// after listing and their children opened by path, which bounds the number
// of descriptors a deep tree can hold.
#include "platform/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/os_error.h"

namespace kvn::platform {

namespace {

constexpr std::size_t kKeepOpenLevels = 64;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Child {
  std::string name;
  unsigned char type;
};

struct Frame {
  DirHandle dir;  // null once closed
  std::string path;
  std::vector<Child> children;
  std::size_t next = 0;
  std::size_t depth = 0;
  int fd() const { return dir ? ::dirfd(dir.get()) : -1; }
};

// Lists an open folder descriptor (taking it over); false with errno when
// reading failed part-way (the entries read so far are kept).
bool list_folder(int fd, Frame& frame) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  frame.dir.reset(d);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) return errno == 0;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    frame.children.push_back({n, e->d_type});
  }
}

std::string join(const std::string& folder, const std::string& name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

}  // namespace

void walk_tree(const std::filesystem::path& root, const WalkOptions& options, const WalkEntryHandler& on_entry,
               const WalkErrorHandler& on_error) {
  const std::string root_text = root.native();
  struct stat st;
  if (::stat(root_text.c_str(), &st) != 0) {
    on_error(root_text, core::last_os_error_text());
    return;
  }
  bool root_is_dir = S_ISDIR(st.st_mode);
  WalkStep step = on_entry({root_text, root_text, 0, root_is_dir, false});
  if (step != WalkStep::next || !root_is_dir || options.max_depth == 0) return;
  const dev_t root_device = st.st_dev;

  std::vector<Frame> stack;
  {
    int fd = ::open(root_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      on_error(root_text, core::last_os_error_text());
      return;
    }
    Frame frame;
    frame.path = root_text;
    if (!list_folder(fd, frame) && on_error(root_text, core::last_os_error_text()) == WalkStep::stop) return;
    stack.push_back(std::move(frame));
  }

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    Child child = std::move(top.children[top.next++]);
    const int parent_fd = top.fd();
    const std::size_t depth = top.depth + 1;
    std::string path = join(top.path, child.name);

    bool is_dir = child.type == DT_DIR;
    bool is_link = child.type == DT_LNK;
    if (child.type == DT_UNKNOWN) {
      struct stat cs;
      int rc = parent_fd >= 0 ? ::fstatat(parent_fd, child.name.c_str(), &cs, AT_SYMLINK_NOFOLLOW)
                              : ::lstat(path.c_str(), &cs);
      if (rc != 0) {
        if (on_error(path, core::last_os_error_text()) == WalkStep::stop) return;
        continue;
      }
      is_dir = S_ISDIR(cs.st_mode);
      is_link = S_ISLNK(cs.st_mode);
    }

    step = on_entry({path, child.name, depth, is_dir, is_link});
    if (step == WalkStep::stop) return;
    if (!is_dir || step == WalkStep::skip || depth >= options.max_depth) continue;

    int fd = parent_fd >= 0 ? ::openat(parent_fd, child.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (on_error(path, core::last_os_error_text()) == WalkStep::stop) return;
      continue;
    }
    if (options.one_file_system) {
      struct stat ds;
      if (::fstat(fd, &ds) != 0 || ds.st_dev != root_device) {
        ::close(fd);
        continue;
      }
    }
    Frame frame;
    frame.path = std::move(path);
    frame.depth = depth;
    bool complete = list_folder(fd, frame);
    if (!complete && on_error(frame.path, core::last_os_error_text()) == WalkStep::stop) return;
    if (stack.size() >= kKeepOpenLevels) frame.dir.reset();
    stack.push_back(std::move(frame));
  }
}

}  // namespace kvn::platform
