// Release archive extraction in two phases. Phase 1 reads the central
// directory twice over (our own reader for raw names and data offsets, the
// zip library for decompression) and refuses the archive on the first fault.
// Phase 2 creates the destination and writes the entries, each decompressed
// once and checked against its size and CRC-32 as it is written; any failure
// there removes the destination again, so a caller never sees a half archive.
#include "store/release_archive.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <zip.h>

#include "core/os_error.h"
#include "core/sha256.h"
#include "core/system_library.h"
#include "core/text.h"
#include "json/value_reader.h"
#include "platform/checked_folder.h"
#include "platform/cores.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "store/installed_release.h"
#include "store/package_check.h"
#include "store/path_guards.h"
#include "store/system_texts.h"
#include "store/zip_directory.h"

namespace kvn::store {

namespace {

// Entries are streamed through this buffer; no entry is held whole.
constexpr std::size_t kCopyBufferBytes = 64 * 1024;
// The read buffer of each view of the archive. The zip library seeks before
// every read of compressed data; a seek that lands inside this buffer costs
// no system call.
constexpr std::size_t kArchiveReadBufferBytes = 256 * 1024;

// libzip is opened on first use (an action that opens no archive never
// loads it, nor the libcrypto it links); these are the entry points used
// here, bound together before the first archive is opened.
struct Libzip {
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_source_function_create) source_function_create = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_get_error) get_error = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_file_get_error) file_get_error = nullptr;
  decltype(&::zip_error_code_zip) error_code_zip = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_stat_init) stat_init = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
};

const BoundTable<Libzip>& loaded_libzip() {
  static constinit SystemLibrary library(KVN_LIBZIP_FILE);
  static const auto bound = bind_table<Libzip>(library, [](Libzip& t) {
    return std::vector<FunctionSlot>{
        {&t.discard, "zip_discard"}, {&t.fclose, "zip_fclose"},
        {&t.error_strerror, "zip_error_strerror"}, {&t.error_init, "zip_error_init"},
        {&t.error_fini, "zip_error_fini"}, {&t.source_function_create, "zip_source_function_create"},
        {&t.open_from_source, "zip_open_from_source"}, {&t.source_free, "zip_source_free"},
        {&t.fopen_index, "zip_fopen_index"}, {&t.get_error, "zip_get_error"},
        {&t.fread, "zip_fread"}, {&t.file_get_error, "zip_file_get_error"},
        {&t.error_code_zip, "zip_error_code_zip"}, {&t.get_num_entries, "zip_get_num_entries"},
        {&t.stat_init, "zip_stat_init"}, {&t.stat_index, "zip_stat_index"}};
  });
  return bound;
}

// Only after open_zip has succeeded, which checks the load.
const Libzip& libzip() { return loaded_libzip().functions; }

struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z) libzip().discard(z);
  }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const {
    if (f) libzip().fclose(f);
  }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The library's text behind the sentence that says the archive could not
// be read: kept for faults of the system (a read error) or of the library
// itself, where its words are all there is to say.
std::string zip_error_text(zip_error_t* error) {
  return explained(kArchiveReadFailed, libzip().error_strerror(error));
}

// The methods the launcher reads. The zip library may know more on one
// machine than on another; the player is told the same everywhere.
bool is_read_method(std::uint16_t method) { return method == 0 || method == 8 || method == 12; }

// What the archive's fault means for the player, when the zip library
// names one of the faults an archive from a publisher can have; `entry` is
// the entry it was found in (empty for the archive as a whole).
std::string archive_error_text(zip_error_t* error, std::string_view entry, std::uint16_t method = 8) {
  switch (libzip().error_code_zip(error)) {
    case ZIP_ER_NOZIP:
      return std::string(kNotZipArchive);
    case ZIP_ER_COMPNOTSUPP:
      return unsupported_method_text(entry, method);
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return encrypted_entry_text(entry, method == 99);
    case ZIP_ER_CRC:
      return damaged_archive_text("данные файла «" + std::string(entry) + "» не сходятся с его контрольной суммой");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return damaged_archive_text("сжатые данные файла «" + std::string(entry) + "» испорчены");
    case ZIP_ER_EOF:
      return damaged_archive_text("архив обрывается раньше своего конца");
    case ZIP_ER_INCONS:
      return damaged_archive_text(entry.empty() ? "оглавление архива не сходится с его содержимым"
                                                : "файл «" + std::string(entry) + "» не сходится с оглавлением архива");
    default:
      return zip_error_text(error);
  }
}

// A read-only zip source over the once-opened archive. Each view has its
// own position and reads with positional reads, so several views of one
// open file serve several threads. The zip library seeks before every read
// of compressed data; a read-ahead buffer lets most of them cost nothing.
class ArchiveSource {
 public:
  explicit ArchiveSource(const ArchiveFile& file) : file_(file), cache_(kArchiveReadBufferBytes) {}

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<ArchiveSource*>(state)->handle(data, length, command);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) return failed(ZIP_ER_INVAL, 0);
        auto* st = static_cast<zip_stat_t*>(data);
        libzip().stat_init(st);
        st->size = file_.size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: {
        if (length < 2 * sizeof(int)) return -1;
        int codes[2] = {zip_error_, system_error_};
        std::memcpy(data, codes, sizeof codes);
        return sizeof codes;
      }
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        if (length < sizeof(zip_source_args_seek_t)) return failed(ZIP_ER_INVAL, 0);
        const auto* args = static_cast<const zip_source_args_seek_t*>(data);
        std::int64_t base = args->whence == SEEK_SET   ? 0
                            : args->whence == SEEK_CUR ? static_cast<std::int64_t>(position_)
                            : args->whence == SEEK_END ? static_cast<std::int64_t>(file_.size())
                                                       : -1;
        if (base < 0) return failed(ZIP_ER_INVAL, 0);
        std::int64_t target = base + args->offset;
        if (target < 0 || static_cast<std::uint64_t>(target) > file_.size()) return failed(ZIP_ER_INVAL, 0);
        position_ = static_cast<std::uint64_t>(target);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        return failed(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t failed(int zip_error, int system_error) {
    zip_error_ = zip_error;
    system_error_ = system_error;
    return -1;
  }

  zip_int64_t read(char* out, zip_uint64_t length) {
    zip_uint64_t done = 0;
    while (done < length && position_ < file_.size()) {
      if (position_ < cache_start_ || position_ >= cache_start_ + cache_length_) {
        errno = 0;
        auto n = file_.read_at(position_, cache_.data(), cache_.size());
        // The system's code (still errno: the failure text is all it made
        // since) goes with the library's read error.
        if (!n) return failed(ZIP_ER_READ, errno);
        if (*n == 0) break;
        cache_start_ = position_;
        cache_length_ = *n;
      }
      std::size_t offset = static_cast<std::size_t>(position_ - cache_start_);
      std::size_t take = static_cast<std::size_t>(std::min<zip_uint64_t>(length - done, cache_length_ - offset));
      std::memcpy(out + done, cache_.data() + offset, take);
      done += take;
      position_ += take;
    }
    return static_cast<zip_int64_t>(done);
  }

  const ArchiveFile& file_;
  std::vector<char> cache_;
  std::uint64_t cache_start_ = 0;
  std::size_t cache_length_ = 0;
  std::uint64_t position_ = 0;
  int zip_error_ = ZIP_ER_OK;
  int system_error_ = 0;
};

// The zip library's view of the archive, with a source of its own. The
// library is not asked to compare the local headers with the central
// directory: its comparison refuses what the format allows (data
// descriptors, zip64 fields in one header only, bytes after the end
// record), so the directory reader here compares them instead.
Result<ZipPtr> open_zip(const ArchiveFile& archive) {
  KVN_TRY(loaded_libzip().status);
  zip_error_t error;
  libzip().error_init(&error);
  auto* state = new ArchiveSource(archive);
  zip_source_t* source = libzip().source_function_create(&ArchiveSource::callback, state, &error);
  if (!source) {
    delete state;
    std::string text = zip_error_text(&error);
    libzip().error_fini(&error);
    return fail(text);
  }
  zip_t* za = libzip().open_from_source(source, ZIP_RDONLY, &error);
  if (!za) {
    std::string text = archive_error_text(&error, {});
    libzip().source_free(source);  // frees the state too
    libzip().error_fini(&error);
    return fail(text);
  }
  libzip().error_fini(&error);
  return ZipPtr(za);
}

Result<ZipFilePtr> open_entry(zip_t* za, std::uint64_t index, std::string_view name) {
  ZipFilePtr entry(libzip().fopen_index(za, index, 0));
  if (!entry) return fail(archive_error_text(libzip().get_error(za), name));
  return entry;
}

std::string trimmed_name(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

bool is_folder_name(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Streams one entry's decompressed bytes into `write`, reading at most one
// byte past the declared size; the zip library checks the CRC-32 when the
// data ends. A count other than the declared size is a size fault.
template <typename Write>
Status copy_entry(zip_t* za, std::uint64_t index, std::string_view name, std::uint64_t declared,
                  std::vector<char>& buffer, Write&& write) {
  KVN_ASSIGN_OR_RETURN(ZipFilePtr entry, open_entry(za, index, name));
  std::uint64_t copied = 0;
  for (;;) {
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), declared + 1 - copied);
    zip_int64_t n = libzip().fread(entry.get(), buffer.data(), want);
    if (n < 0) {
      zip_error_t* error = libzip().file_get_error(entry.get());
      // The library compares the length with the declared size only at the
      // end of the data; a short entry is a size fault like a long one.
      if (libzip().error_code_zip(error) == ZIP_ER_INCONS && copied < declared) return fail(std::string(kBadEntrySize));
      return fail(archive_error_text(error, name));
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > declared - copied) return fail(std::string(kBadEntrySize));
    KVN_TRY(write(buffer.data(), static_cast<std::size_t>(n)));
    copied += static_cast<std::uint64_t>(n);
  }
  if (copied != declared) return fail(std::string(kBadEntrySize));
  return {};
}

struct CheckedEntry {
  std::string name;  // as decoded, untrimmed
  std::uint64_t size = 0;
};

// How many workers stream entries: one per core the process may run on, up
// to eight, and only as many as the data is worth (a worker opens its own
// view of the archive).
unsigned worker_count(std::uint64_t total_bytes, std::size_t file_entries) {
  unsigned cores = std::max(1u, std::min(8u, platform::usable_core_count()));
  std::uint64_t by_size = std::max<std::uint64_t>(1, total_bytes / (4u << 20));
  return static_cast<unsigned>(std::min<std::uint64_t>({cores, by_size, std::max<std::size_t>(1, file_entries)}));
}

// Runs `work(zip, index, buffer)` for every index, spread over `workers`
// threads that each read through their own zip handle. Indices are handed
// out in increasing order and a failure stops only the handing out, so the
// failure reported is the one of the lowest index: the same one a single
// pass in order would have met first.
template <typename Work>
Status for_each_entry(zip_t* za, const ArchiveFile& archive, const std::vector<std::size_t>& indices, unsigned workers,
                      Work work) {
  if (workers <= 1 || indices.size() <= 1) {
    std::vector<char> buffer(kCopyBufferBytes);
    for (std::size_t index : indices) KVN_TRY(work(za, index, buffer));
    return {};
  }
  std::vector<ZipPtr> handles;
  for (unsigned w = 0; w < workers; ++w) {
    KVN_ASSIGN_OR_RETURN(ZipPtr handle, open_zip(archive));
    handles.push_back(std::move(handle));
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::pair<std::size_t, std::string>> failures(workers, {SIZE_MAX, {}});
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      std::vector<char> buffer(kCopyBufferBytes);
      while (!stop.load(std::memory_order_relaxed)) {
        std::size_t at = next.fetch_add(1);
        if (at >= indices.size()) break;
        if (auto done = work(handles[w].get(), indices[at], buffer); !done) {
          failures[w] = {at, done.error()};
          stop = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto first = std::min_element(failures.begin(), failures.end());
  if (first->first != SIZE_MAX) return fail(first->second);
  return {};
}

// Phase 1: everything that can be known without decompressing. Our own
// directory reader judges names, sizes, links and data spans; the zip
// library must then agree with it.
Result<std::vector<CheckedEntry>> check_archive(const ArchiveFile& file, ZipPtr& za_holder) {
  auto end = zipdir::read_end_record(file);
  if (!end) {
    // Not an archive we can read: the zip library names the fault.
    KVN_ASSIGN_OR_RETURN(za_holder, open_zip(file));
    return fail(std::string(kUnsafeArchive));
  }
  if (end->entry_count > kMaxArchiveEntries) return fail(std::string(kTooManyEntries));
  auto entries = zipdir::read_entries(file, *end);
  if (!entries) {
    KVN_ASSIGN_OR_RETURN(za_holder, open_zip(file));
    return fail(std::string(kUnsafeArchive));
  }

  std::vector<CheckedEntry> checked;
  checked.reserve(entries->size());
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const zipdir::Entry& raw : *entries) {
    std::string name = zipdir::decode_name(raw);
    std::string trimmed = trimmed_name(name);
    if (raw.uncompressed_size > UINT64_MAX - total) return fail(std::string(kArchiveSizeOverflow));
    total += raw.uncompressed_size;
    if (!is_safe_package_path(trimmed)) return fail(std::string(kUnsafeArchive));
    if (!seen.insert(core::unicode_lower(trimmed)).second) return fail(std::string(kUnsafeArchive));
    bool is_link = (zipdir::unix_mode(raw) & 0xF000) == 0xA000;
    if (total > kMaxArchiveBytes || is_link) return fail(std::string(kUnsafeArchive));
    checked.push_back({std::move(name), raw.uncompressed_size});
  }

  // No two entries may share bytes: overlapping data lets a small archive
  // declare far more content than it holds. Each local header must also
  // say what its central entry says, or the archive means one thing to
  // this reader and another to one that reads the headers in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(entries->size());
  std::optional<std::size_t> first_disagreeing;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const zipdir::Entry& raw = (*entries)[i];
    auto span = zipdir::read_local_span(file, raw);
    if (!span || span->end > end->directory_offset) return fail(std::string(kUnsafeArchive));
    if (!span->disagreement.empty() && !first_disagreeing) first_disagreeing = i;
    spans.emplace_back(raw.local_header_offset, span->end);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return fail(std::string(kUnsafeArchive));
  if (first_disagreeing)
    return fail(damaged_archive_text("файл «" + checked[*first_disagreeing].name + "» не сходится с оглавлением архива"));

  KVN_ASSIGN_OR_RETURN(za_holder, open_zip(file));
  zip_t* za = za_holder.get();
  zip_int64_t count = libzip().get_num_entries(za, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) != entries->size()) return fail(std::string(kUnsafeArchive));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const zipdir::Entry& raw = (*entries)[i];
    // Encrypted entries (ZipCrypto's flag, or AES's method 99) and methods
    // the launcher does not read are refused by name; the zip library
    // would refuse them too, in its own words.
    if ((raw.flags & 0x0001) || raw.method == 99) return fail(encrypted_entry_text(checked[i].name, raw.method == 99));
    if (!is_read_method(raw.method)) return fail(unsupported_method_text(checked[i].name, raw.method));
    { KVN_ASSIGN_OR_RETURN(ZipFilePtr opened, open_entry(za, i, checked[i].name)); }
    zip_stat_t st;
    libzip().stat_init(&st);
    if (libzip().stat_index(za, i, 0, &st) != 0) return fail(archive_error_text(libzip().get_error(za), checked[i].name));
    bool agrees = (st.valid & ZIP_STAT_SIZE) && st.size == raw.uncompressed_size && (st.valid & ZIP_STAT_COMP_SIZE) &&
                  st.comp_size == raw.compressed_size && (st.valid & ZIP_STAT_CRC) && st.crc == raw.crc32;
    if (!agrees) return fail(std::string(kUnsafeArchive));
  }
  return checked;
}

const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The one folder that every entry lies in, when the package's manifest is
// inside it: the publisher zipped the package's folder, not its content.
// macOS puts its resource forks beside it under "__MACOSX/".
std::optional<std::string> package_folder_inside(const std::vector<CheckedEntry>& entries) {
  std::optional<std::string> folder;
  bool has_manifest = false;
  for (const CheckedEntry& entry : entries) {
    const auto slash = entry.name.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string first = entry.name.substr(0, slash);
    if (first == "__MACOSX") continue;
    if (folder && *folder != first) return std::nullopt;
    folder = first;
    if (!is_folder_name(entry.name) && core::unicode_lower(entry.name.substr(slash + 1)) == "package/manifest.json")
      has_manifest = true;
  }
  if (!has_manifest) return std::nullopt;
  return folder;
}

// Between the phases, for an install: the package's manifest is read from
// the archive first, and the archive is refused before anything is written
// when it cannot hold the signed package: its manifest is not the signed
// one, or it holds a file the manifest does not list or of another size
// than the manifest gives. The package check after the extraction would
// refuse each of these, but only once every byte had been written, so a
// small archive could fill a disk first. Each refusal is the message that
// check gives for the same fault.
Status check_against_manifest(zip_t* za, const std::vector<CheckedEntry>& entries, std::string_view manifest_sha256) {
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!is_folder_name(entries[i].name) && core::unicode_lower(entries[i].name) == "package/manifest.json") {
      at = i;
      break;
    }
  }
  if (!at) {
    if (auto folder = package_folder_inside(entries)) return fail(packed_in_folder_text(*folder));
    return fail(std::string(kManifestMismatch));
  }
  const CheckedEntry& manifest_entry = entries[*at];

  // Hashed whole, kept only up to the metadata cap.
  KVN_ASSIGN_OR_RETURN(core::Sha256Digest digest, core::Sha256Digest::start());
  std::string text;
  std::vector<char> buffer(kCopyBufferBytes);
  KVN_TRY(copy_entry(za, *at, manifest_entry.name, manifest_entry.size, buffer, [&](const char* data, std::size_t n) -> Status {
    digest.update(data, n);
    if (text.size() + n <= kMetadataCap) text.append(data, n);
    return {};
  }));
  KVN_ASSIGN_OR_RETURN(std::string hex, digest.finish_hex());
  if (hex != core::ascii_lower(manifest_sha256)) return fail(std::string(kManifestMismatch));
  if (manifest_entry.size > kMetadataCap) return fail(std::string(kMetadataTooLarge));
  // The check reads the manifest under exactly this name; in another letter
  // case it is a file the manifest cannot list.
  if (manifest_entry.name != "Package/manifest.json") return fail(unlisted_package_files_text(manifest_entry.name));
  KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, json::parse_value(text, kMetadataValues));

  const nlohmann::json* files = json_member(manifest, "files");
  if (!files || !files->is_array()) return fail(std::string(kNoPackageFileList));
  // Lower-cased path -> its first entry, as the check compares them.
  std::map<std::string, const nlohmann::json*> listed;
  for (const auto& entry : *files) {
    const nlohmann::json* path = json_member(entry, "path");
    if (!path || !path->is_string()) return fail(std::string(kNoPackageFilePath));
    listed.emplace(core::unicode_lower(path->get_ref<const std::string&>()), &entry);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == *at || is_folder_name(entries[i].name)) continue;
    auto it = listed.find(core::unicode_lower(entries[i].name));
    if (it == listed.end()) return fail(unlisted_package_files_text(entries[i].name));
    const nlohmann::json* bytes = json_member(*it->second, "bytes");
    if (!bytes || !bytes->is_number_unsigned() || bytes->get<std::uint64_t>() != entries[i].size)
      return fail(std::string(kDamagedPackageFile) + (*it->second)["path"].get<std::string>());
  }
  return {};
}

// Makes `folder` (a relative name, "/"-separated) below the held
// destination: from the deepest folder above it made before, so that each
// folder is made and entered once. `made` holds every folder made so far.
Status make_folder_below(const platform::CheckedFolder& root, const std::string& folder, std::set<std::string>& made) {
  std::size_t split = 0;  // folder[0, split) was made before; 0 when no part was
  for (std::size_t at = folder.rfind('/'); at != std::string::npos && at > 0; at = folder.rfind('/', at - 1)) {
    if (made.contains(folder.substr(0, at))) {
      split = at;
      break;
    }
  }
  Result<platform::CheckedFolder> created = [&]() -> Result<platform::CheckedFolder> {
    if (split == 0) return root.create_folders(folder);
    KVN_ASSIGN_OR_RETURN(platform::CheckedFolder base, root.open_folder(std::string_view(folder).substr(0, split)));
    return base.create_folders(std::string_view(folder).substr(split + 1));
  }();
  if (!created) return fail(explained(kArchiveUnpackFailed, created.error()));
  for (std::size_t at = folder.find('/');; at = folder.find('/', at + 1)) {
    made.insert(folder.substr(0, at));
    if (at == std::string::npos) break;
  }
  return {};
}

// Phase 2 into a destination this call created, held open from here on:
// the folders first, in entry order, each made once below it; then the
// files, each created through the held destination with a link anywhere
// on the way refused, and checked against its size and CRC-32 while it is
// written. No path above the destination is examined again.
Status write_entries(zip_t* za, const ArchiveFile& archive, const fs::path& destination,
                     const std::vector<CheckedEntry>& entries) {
  auto opened = platform::CheckedFolder::open(destination);
  if (!opened) return fail(explained(kArchiveUnpackFailed, opened.error()));
  const platform::CheckedFolder& root = *opened;
  std::vector<std::size_t> files;
  std::uint64_t total = 0;
  std::set<std::string> made;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CheckedEntry& entry = entries[i];
    const bool folder_entry = is_folder_name(entry.name);
    const std::string trimmed = trimmed_name(entry.name);
    std::string folder = trimmed;
    if (!folder_entry) {
      files.push_back(i);
      total += entry.size;
      const std::size_t slash = trimmed.rfind('/');
      folder = slash == std::string::npos ? std::string() : trimmed.substr(0, slash);
    }
    if (folder.empty() || made.contains(folder)) continue;
    KVN_TRY(make_folder_below(root, folder, made));
  }
  return for_each_entry(za, archive, files, worker_count(total, files.size()),
                        [&](zip_t* z, std::size_t i, std::vector<char>& buffer) -> Status {
                          const CheckedEntry& entry = entries[i];
                          // Exclusive: a file never replaces anything already there.
                          auto out = root.create_file(entry.name, /*exclusive=*/true);
                          if (!out) return fail(explained(kArchiveUnpackFailed, out.error()));
                          KVN_TRY(copy_entry(z, i, entry.name, entry.size, buffer, [&out](const char* data, std::size_t n) -> Status {
                            if (auto written = out->write_all(std::string_view(data, n)); !written)
                              return fail(explained(kArchiveUnpackFailed, written.error()));
                            return {};
                          }));
                          if (auto closed = out->close(); !closed) return fail(explained(kArchiveUnpackFailed, closed.error()));
                          return {};
                        });
}

// A name the archive gives a method, for the player's message.
std::string method_name(std::uint16_t method) {
  switch (method) {
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: case 10: return "Implode";
    case 9: return "Deflate64";
    case 14: return "LZMA";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20: case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    default: return "номер " + std::to_string(method);
  }
}

}  // namespace

std::string unsupported_method_text(std::string_view entry, std::uint16_t method) {
  return std::string(kArchiveReadFailed) + "файл «" + std::string(entry) + "» сжат методом " + method_name(method) +
         ", а лаунчер читает только Deflate, BZip2 и файлы без сжатия. "
         "Сообщите автору мода, что архив нужно упаковать заново методом Deflate.";
}

std::string encrypted_entry_text(std::string_view entry, bool aes) {
  return std::string(kArchiveReadFailed) + "файл «" + std::string(entry) + "» зашифрован паролем (" +
         (aes ? "AES" : "ZipCrypto") +
         "), а зашифрованные архивы лаунчер не читает. Сообщите автору мода, что архив нужно упаковать без пароля.";
}

std::string damaged_archive_text(std::string_view what) {
  return std::string(kArchiveReadFailed) + "архив повреждён: " + std::string(what) +
         ". Сообщите автору мода, что архив выпуска нужно упаковать заново.";
}

std::string two_names_what(std::string_view entry) {
  return "у файла «" + std::string(entry) + "» в архиве два разных имени";
}

std::string stream_ends_early_what(std::string_view entry) {
  return "сжатые данные файла «" + std::string(entry) + "» кончаются раньше, чем указано в оглавлении";
}

std::string packed_in_folder_text(std::string_view folder) {
  return "Файлы выпуска лежат в архиве внутри папки «" + std::string(folder) +
         "», а должны лежать в его корне (Play.exe, Package/…). "
         "Сообщите автору мода, что в архив нужно упаковать содержимое этой папки, а не саму папку.";
}

Status extract_release_archive(const fs::path& archive, const fs::path& destination) {
  KVN_TRY(reject_links_in_path(destination));
  KVN_ASSIGN_OR_RETURN(ArchiveFile file, ArchiveFile::open(archive));
  return extract_release_archive(file, destination);
}

Status extract_release_archive(const ArchiveFile& archive, const fs::path& destination,
                               std::string_view manifest_sha256) {
  KVN_TRY(reject_links_in_path(destination));
  ZipPtr za;
  KVN_ASSIGN_OR_RETURN(std::vector<CheckedEntry> entries, check_archive(archive, za));
  if (!manifest_sha256.empty()) KVN_TRY(check_against_manifest(za.get(), entries, manifest_sha256));

  // The release folder itself: never one that exists, never writable by others.
  if (auto created = platform::create_new_folder(destination); !created)
    return fail(explained(kArchiveUnpackFailed, created.error()));
  if (auto written = write_entries(za.get(), archive, destination, entries); !written) {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    return written;
  }
  return {};
}

}  // namespace kvn::store
