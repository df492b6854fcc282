// POSIX implementation of file_sha256: a plain read loop over an O_NOFOLLOW
// descriptor into OpenSSL's EVP SHA-256 (which uses the CPU's SHA
// instructions where present).
#include "platform/file_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/files.h"

namespace kvn::platform {

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> file_sha256(const std::filesystem::path& path) {
  KVN_TRY(reject_links_in_path(path));
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file.fd < 0) {
    if (errno == ELOOP) return fail(std::string(kLinkRefusedMessage));
    return fail(core::os_error_text(errno));
  }
  // The whole file is read once, front to back: tell the kernel to read ahead.
  (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return fail("SHA-256 is not available");

  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBufferBytes);
  for (;;) {
    ssize_t n = ::read(file.fd, buffer.get(), kHashBufferBytes);
    if (n < 0) return fail(core::os_error_text(errno));
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n)) != 1)
      return fail("SHA-256 is not available");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return fail("SHA-256 is not available");
  return core::to_hex(std::span<const std::uint8_t>(digest, length));
}

}  // namespace kvn::platform
