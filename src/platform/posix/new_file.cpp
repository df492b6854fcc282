// O_CREAT|O_EXCL|O_NOFOLLOW files flushed with fsync, and mkdir(2) folders.
#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/os_error.h"
#include "platform/files.h"

namespace kvn::platform {

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
  int fd;
  do {
    // With O_EXCL an existing name, even a dangling link, fails with EEXIST, so a success means
    // the file was made by this call.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(core::os_error_text(errno));
  return NewFile(fd);
}

// The value -1 marks an object that owns no descriptor, so the moved-from one closes nothing.
NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  // On self-assignment the close below would leave handle_ holding a closed descriptor.
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(handle_);
}

Status NewFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(handle_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(core::os_error_text(errno));
    }
    // write may take fewer bytes than asked: if 4 of 10 are written, the loop goes on with the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status NewFile::flush_to_disk() {
  if (::fsync(handle_) != 0) return fail(core::os_error_text(errno));
  return {};
}

Status create_new_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0) return fail(core::os_error_text(errno));
  return {};
}

Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  // mkdir both tests and claims the name, leaving no gap between the two. Only EEXIST draws
  // another name; any other error ends the loop at once.
  for (int attempt = 0; attempt < 65536; ++attempt) {
    // random_temp_name() is ".tmp" and six characters; the six are the suffix.
    std::filesystem::path folder = parent / (std::string(prefix) + random_temp_name().substr(4));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return fail(core::os_error_text(errno));
  }
  return fail(core::os_error_text(EEXIST));
}

}  // namespace kvn::platform
