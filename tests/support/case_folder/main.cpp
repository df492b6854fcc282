// A case-insensitive, case-preserving folder for the tests, as Windows
// drives behave: every name is looked up ignoring letter case, a new file
// keeps the spelling it was created with, and a file written under another
// spelling of an existing name replaces that file. It passes everything
// through to a backing folder on the machine's own file system.
//
//   kvn-test-case-folder BACKING MOUNTPOINT
//
// Runs in the foreground until it is unmounted or sent SIGTERM. The kernel
// keeps names and attributes for a minute, as a drive's name cache does,
// and reports the backing file's inode numbers, so two spellings of one
// name are one file to stat(). Hard links are refused, as on exFAT.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

std::string g_backing;

std::wstring folded(const std::string& name) {
  std::wstring out;
  std::mbstate_t state{};
  const char* p = name.c_str();
  const char* end = p + name.size();
  while (p < end) {
    wchar_t c = 0;
    std::size_t n = std::mbrtowc(&c, p, static_cast<std::size_t>(end - p), &state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      out.push_back(static_cast<wchar_t>(0xDC00 | static_cast<unsigned char>(*p)));
      state = {};
      ++p;
      continue;
    }
    out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    p += n;
  }
  return out;
}

// The existing entry of `folder` whose name equals `name` ignoring case,
// or `name` itself when there is none.
std::string entry_name(const std::string& folder, const std::string& name) {
  struct stat st {};
  if (::lstat((folder + "/" + name).c_str(), &st) == 0) return name;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return name;
  const std::wstring key = folded(name);
  std::string found = name;
  while (dirent* entry = ::readdir(dir)) {
    if (folded(entry->d_name) == key) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The backing path of a path inside the folder, each component matched
// ignoring case.
std::string real(const char* path) {
  std::string out = g_backing;
  std::string part;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\0') {
      if (!part.empty()) out += "/" + entry_name(out, part);
      part.clear();
      if (*p == '\0') break;
      continue;
    }
    part.push_back(*p);
  }
  return out;
}

int result(int rc) { return rc < 0 ? -errno : 0; }

void* on_init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->entry_timeout = 60;
  config->attr_timeout = 60;
  config->negative_timeout = 0;
  return nullptr;
}

int on_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi) return result(::fstat(static_cast<int>(fi->fh), st));
  return result(::lstat(real(path).c_str(), st));
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* dir = ::opendir(real(path).c_str());
  if (!dir) return -errno;
  while (dirent* entry = ::readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  ::closedir(dir);
  return 0;
}

int on_mkdir(const char* path, mode_t mode) { return result(::mkdir(real(path).c_str(), mode)); }
int on_unlink(const char* path) { return result(::unlink(real(path).c_str())); }
int on_rmdir(const char* path) { return result(::rmdir(real(path).c_str())); }
int on_chmod(const char* path, mode_t mode, fuse_file_info*) { return result(::chmod(real(path).c_str(), mode)); }
int on_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return result(::lchown(real(path).c_str(), uid, gid));
}
int on_link(const char*, const char*) { return -EPERM; }
int on_symlink(const char* to, const char* path) { return result(::symlink(to, real(path).c_str())); }
int on_readlink(const char* path, char* buffer, size_t size) {
  ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int on_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi) return result(::ftruncate(static_cast<int>(fi->fh), size));
  return result(::truncate(real(path).c_str(), size));
}

int on_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (fi) return result(::futimens(static_cast<int>(fi->fh), times));
  return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int on_open(const char* path, fuse_file_info* fi) {
  int fd = ::open(real(path).c_str(), fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int on_create(const char* path, mode_t mode, fuse_file_info* fi) {
  int fd = ::open(real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int on_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int on_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int on_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int on_fsync(const char*, int, fuse_file_info* fi) { return result(::fsync(static_cast<int>(fi->fh))); }
int on_statfs(const char*, struct statvfs* st) { return result(::statvfs(g_backing.c_str(), st)); }

// A rename onto another spelling of an existing name replaces that entry
// and leaves the new spelling; a rename that only changes the letter case
// of one entry renames it.
int on_rename(const char* from, const char* to, unsigned int flags) {
  const std::string source = real(from);
  const std::string target = real(to);
  std::string wanted = target.substr(0, target.rfind('/') + 1);
  const char* last = std::strrchr(to, '/');
  wanted += last ? last + 1 : to;
  if (source == target) return result(::rename(source.c_str(), wanted.c_str()));
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags) != 0) return -errno;
  if (target != wanted) return result(::rename(target.c_str(), wanted.c_str()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
    return 2;
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  // The folder goes with the test that made it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  char* resolved = ::realpath(argv[1], nullptr);
  if (!resolved) {
    std::perror(argv[1]);
    return 2;
  }
  g_backing = resolved;
  std::free(resolved);

  fuse_operations ops{};
  ops.init = on_init;
  ops.getattr = on_getattr;
  ops.readdir = on_readdir;
  ops.mkdir = on_mkdir;
  ops.unlink = on_unlink;
  ops.rmdir = on_rmdir;
  ops.rename = on_rename;
  ops.chmod = on_chmod;
  ops.chown = on_chown;
  ops.link = on_link;
  ops.symlink = on_symlink;
  ops.readlink = on_readlink;
  ops.truncate = on_truncate;
  ops.utimens = on_utimens;
  ops.open = on_open;
  ops.create = on_create;
  ops.read = on_read;
  ops.write = on_write;
  ops.release = on_release;
  ops.fsync = on_fsync;
  ops.statfs = on_statfs;

  std::vector<char*> args = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"),
                             const_cast<char*>("-o"), const_cast<char*>("default_permissions,fsname=kvn-case-folder"),
                             argv[2]};
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
