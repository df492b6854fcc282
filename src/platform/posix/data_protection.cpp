// The per-user key file and the XChaCha20-Poly1305 seal. Every open goes
// through the key folder's descriptor with O_NOFOLLOW, so a link planted in
// place of the folder or the key is refused rather than followed.
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "core/os_error.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/posix/unique_fd.h"

namespace kvn::platform {

namespace {

// First byte of a sealed blob. protect_for_user writes it, and unprotect_for_user refuses a blob
// that starts with any other value.
constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// A blob is the version byte, the 24-byte nonce, the ciphertext and the 16-byte tag, in that
// order. The header is 1 + 24 = 25 bytes, so 10 bytes of plain data become 25 + 10 + 16 = 51.
constexpr std::size_t kHeaderBytes = 1 + kNonceBytes;

// The static runs sodium_init once and keeps its result, so a failed start is reported again on
// each later call. A result of 1 means the library was already started, which is why only negative
// values count as failure.
Status ready() {
  static const int rc = sodium_init();
  if (rc < 0) return fail("the cryptographic library could not start");
  return {};
}

// Nobody but the current user may own it or reach into it.
bool private_to_user(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

std::string with_os_error(std::string_view what, int error) {
  return std::string(what) + ": " + core::os_error_text(error);
}

// The key folder, opened without following a link and checked.
Result<std::optional<posix::UniqueFd>> open_key_folder(const fs::path& key_file, bool create) {
  const fs::path folder = key_file.parent_path();
  const fs::path parent = folder.parent_path();
  // Both the key's folder and that folder's parent must be named: "app/key" is refused because
  // "app" has no parent part, while "cfg/app/key" passes.
  if (folder.empty() || parent.empty() || !key_file.has_filename()) return fail("the key file has no folder");
  if (create) {
    std::error_code ec;
    // Makes only the folders above the key folder. The key folder itself is made below by mkdirat,
    // which gives it mode 0700 from the start.
    fs::create_directories(parent, ec);
    if (ec) return fail(with_os_error("cannot create the configuration folder", ec.value()));
  }
  posix::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) {
    // When only reading, a missing folder simply means there is no key yet, so the answer is an
    // empty optional and not an error.
    if (errno == ENOENT && !create) return std::optional<posix::UniqueFd>();
    return fail(with_os_error("cannot open the configuration folder", errno));
  }
  const std::string name = folder.filename().string();
  // EEXIST is accepted because an earlier run or another process may have made the folder.
  // Whatever stands there still has to pass the owner and mode check below.
  if (create && ::mkdirat(parent_fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(with_os_error("cannot create the key folder", errno));
  int fd = ::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !create) return std::optional<posix::UniqueFd>();
    return fail(with_os_error("cannot open the key folder", errno));
  }
  posix::UniqueFd folder_fd(fd);
  struct stat st {};
  // Checks the open descriptor, not the name, so the folder that was checked is the one the key is
  // later read from and written to.
  if (::fstat(folder_fd.get(), &st) != 0) return fail(with_os_error("cannot check the key folder", errno));
  if (!S_ISDIR(st.st_mode) || !private_to_user(st)) return fail("the key folder is not private to this user");
  return std::optional<posix::UniqueFd>(std::move(folder_fd));
}

// A read may return fewer bytes than asked for, so this goes on until size is reached. An end of
// file before that is an error, so a partly filled key never counts as success.
Status read_all(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("the key file is cut short");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Resumes after a short write: if 20 of 32 bytes were taken, the next call sends the remaining 12
// from offset 20.
Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(with_os_error("cannot write the key file", errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The key, or nullopt when the file does not exist.
Result<std::optional<SecretBytes>> read_key(int folder_fd, const std::string& name) {
  // Without blocking, so a FIFO in the key's place is refused by the type
  // check below instead of holding the caller (and account.lock) for good.
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Only ENOENT means there is no key. Any other failure, such as ELOOP for a link, is an error,
    // so load_key does not go on to create a key.
    if (errno == ENOENT) return std::optional<SecretBytes>();
    return fail(with_os_error("cannot open the key file", errno));
  }
  posix::UniqueFd key_fd(fd);
  struct stat st {};
  if (::fstat(key_fd.get(), &st) != 0) return fail(with_os_error("cannot check the key file", errno));
  if (!S_ISREG(st.st_mode) || !private_to_user(st)) return fail("the key file is not private to this user");
  // The size must match exactly, so a shorter or longer file is refused before anything is read
  // from it.
  if (st.st_size != static_cast<off_t>(kKeyBytes)) return fail("the key file has the wrong size");
  SecretBytes key(kKeyBytes);
  KVN_TRY(read_all(key_fd.get(), key.data(), key.size()));
  return std::optional<SecretBytes>(std::move(key));
}

// A new key, written whole under a temporary name and then linked to its
// own name, so a reader never sees half a key and an existing key (made by
// another process meanwhile) is kept, never replaced.
Status create_key(int folder_fd, const std::string& name) {
  const std::string temp = random_temp_name();
  const int fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(with_os_error("cannot create the key file", errno));
  Status written;
  {
    // This block ends before the key gets its own name, so by then the descriptor is closed and
    // the key buffer is gone.
    posix::UniqueFd temp_fd(fd);
    SecretBytes key(kKeyBytes);
    randombytes_buf(key.data(), key.size());
    written = write_all(temp_fd.get(), key.data(), key.size());
    // The bytes are flushed before the link is made, so after a crash the final name does not
    // stand for a key that never reached the disk.
    if (written && ::fsync(temp_fd.get()) != 0) written = fail(with_os_error("cannot flush the key file", errno));
  }
  // linkat fails with EEXIST where rename would replace the file. That case counts as success,
  // because load_key then reads back the key that is already there.
  if (written && ::linkat(folder_fd, temp.c_str(), folder_fd, name.c_str(), 0) != 0 && errno != EEXIST)
    written = fail(with_os_error("cannot place the key file", errno));
  ::unlinkat(folder_fd, temp.c_str(), 0);
  // Flushes the new folder entry. The key is already in place, so the result is not checked.
  if (written) ::fsync(folder_fd);
  return written;
}

// Reads the key and, if there is none and create is set, makes one and reads again. The second
// read matters when two processes start together: both return the key that was linked first, not
// the one each generated.
Result<std::optional<SecretBytes>> load_key(const fs::path& key_file, bool create) {
  KVN_ASSIGN_OR_RETURN(std::optional<posix::UniqueFd> folder, open_key_folder(key_file, create));
  if (!folder) return std::optional<SecretBytes>();
  const posix::UniqueFd& folder_fd = *folder;
  const std::string name = key_file.filename().string();
  KVN_ASSIGN_OR_RETURN(std::optional<SecretBytes> key, read_key(folder_fd.get(), name));
  if (key || !create) return key;
  KVN_TRY(create_key(folder_fd.get(), name));
  return read_key(folder_fd.get(), name);
}

}  // namespace

// A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME. With HOME=/home/u and the
// identifier "app", the key file lies in /home/u/.config/app.
Result<fs::path> default_protection_key_file(std::string_view app_identifier) {
  fs::path base;
  if (auto config = env_raw("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute()) {
    base = *config;
  } else if (auto home = env_raw("HOME"); home && fs::path(*home).is_absolute()) {
    base = fs::path(*home) / ".config";
  } else {
    return fail("no configuration folder for this user");
  }
  return base / app_identifier / kProtectionKeyFile;
}

Result<SecretBytes> protect_for_user(std::span<const std::uint8_t> plain, const fs::path& key_file) {
  KVN_TRY(ready());
  KVN_ASSIGN_OR_RETURN(std::optional<SecretBytes> key, load_key(key_file, true));
  if (!key) return fail("no protection key for this user");
  SecretBytes blob(kHeaderBytes + plain.size() + kTagBytes);
  blob.data()[0] = kBlobVersion;
  // A fresh random nonce for each seal. At 24 bytes it is long enough to be drawn at random
  // without keeping a counter.
  randombytes_buf(blob.data() + 1, kNonceBytes);
  unsigned long long sealed = 0;
  // The version byte goes in as associated data: it stays readable but is covered by the tag, so a
  // blob whose version was changed no longer opens.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kHeaderBytes, &sealed, plain.data(), plain.size(),
                                                 blob.data(), 1, nullptr, blob.data() + 1, key->data()) != 0)
    return fail("the data could not be sealed");
  // The sealed count includes the tag, so the header is the only part to add.
  blob.shrink(kHeaderBytes + static_cast<std::size_t>(sealed));
  return blob;
}

Result<SecretBytes> unprotect_for_user(std::span<const std::uint8_t> blob, const fs::path& key_file) {
  KVN_TRY(ready());
  // The smallest blob is 25 + 16 = 41 bytes, that of empty plain data. The size test comes first
  // so that blob[0] exists when it is read, and so that the subtraction below cannot wrap round.
  if (blob.size() < kHeaderBytes + kTagBytes || blob[0] != kBlobVersion)
    return fail("the protected data is not in a known form");
  // Never creates a key here: a new one could not open data sealed earlier.
  KVN_ASSIGN_OR_RETURN(std::optional<SecretBytes> key, load_key(key_file, false));
  if (!key) return fail("no protection key for this user");
  SecretBytes plain(blob.size() - kHeaderBytes - kTagBytes);
  unsigned long long opened = 0;
  // Decryption checks the tag over the ciphertext and the version byte, so another key, a changed
  // nonce or any altered byte ends in the same error.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &opened, nullptr, blob.data() + kHeaderBytes,
                                                 blob.size() - kHeaderBytes, blob.data(), 1, blob.data() + 1,
                                                 key->data()) != 0)
    return fail("the protected data does not open with this user's key");
  plain.shrink(static_cast<std::size_t>(opened));
  return plain;
}

}  // namespace kvn::platform
