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
#include <thread>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <zip.h>

#include "core/os_error.h"
#include "core/system_library.h"
#include "core/text.h"
#include "platform/files.h"
#include "store/package_check.h"
#include "store/path_guards.h"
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
  decltype(&::zip_source_filep_create) source_filep_create = nullptr;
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
        {&t.error_fini, "zip_error_fini"}, {&t.source_filep_create, "zip_source_filep_create"},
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

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

Result<FilePtr> open_archive_file(const fs::path& archive) {
  FilePtr file(std::fopen(archive.c_str(), "rb"));
  if (!file) return fail(core::os_error_text(errno));
  return file;
}

std::string zip_error_text(zip_error_t* error) { return libzip().error_strerror(error); }

// The zip library's view of the archive, reading through its own handle.
// The first view checks every local header against its central entry; the
// workers' further views of the same file need not check again.
Result<ZipPtr> open_zip(const fs::path& archive, bool check_consistency = true) {
  KVN_TRY(loaded_libzip().status);
  KVN_ASSIGN_OR_RETURN(FilePtr file, open_archive_file(archive));
  std::setvbuf(file.get(), nullptr, _IOFBF, kArchiveReadBufferBytes);
  zip_error_t error;
  libzip().error_init(&error);
  zip_source_t* source = libzip().source_filep_create(file.get(), 0, -1, &error);
  if (!source) {
    std::string text = zip_error_text(&error);
    libzip().error_fini(&error);
    return fail(text);
  }
  file.release();  // the source owns it now
  // CHECKCONS: every local header must agree with its central entry.
  zip_t* za = libzip().open_from_source(source, ZIP_RDONLY | (check_consistency ? ZIP_CHECKCONS : 0), &error);
  if (!za) {
    std::string text = zip_error_text(&error);
    libzip().source_free(source);
    libzip().error_fini(&error);
    return fail(text);
  }
  libzip().error_fini(&error);
  return ZipPtr(za);
}

Result<ZipFilePtr> open_entry(zip_t* za, std::uint64_t index) {
  ZipFilePtr entry(libzip().fopen_index(za, index, 0));
  if (!entry) return fail(zip_error_text(libzip().get_error(za)));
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
Status copy_entry(zip_t* za, std::uint64_t index, std::uint64_t declared, std::vector<char>& buffer, Write&& write) {
  KVN_ASSIGN_OR_RETURN(ZipFilePtr entry, open_entry(za, index));
  std::uint64_t copied = 0;
  for (;;) {
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), declared + 1 - copied);
    zip_int64_t n = libzip().fread(entry.get(), buffer.data(), want);
    if (n < 0) {
      zip_error_t* error = libzip().file_get_error(entry.get());
      // The library compares the length with the declared size only at the
      // end of the data; a short entry is a size fault like a long one.
      if (libzip().error_code_zip(error) == ZIP_ER_INCONS && copied < declared) return fail(std::string(kBadEntrySize));
      return fail(zip_error_text(error));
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

// How many workers stream entries: one per core up to eight, and only as
// many as the data is worth (a worker opens its own view of the archive).
unsigned worker_count(std::uint64_t total_bytes, std::size_t file_entries) {
  unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::uint64_t by_size = std::max<std::uint64_t>(1, total_bytes / (4u << 20));
  return static_cast<unsigned>(std::min<std::uint64_t>({cores, by_size, std::max<std::size_t>(1, file_entries)}));
}

// Runs `work(zip, index, buffer)` for every index, spread over `workers`
// threads that each read through their own zip handle. Indices are handed
// out in increasing order and a failure stops only the handing out, so the
// failure reported is the one of the lowest index: the same one a single
// pass in order would have met first.
template <typename Work>
Status for_each_entry(zip_t* za, const fs::path& archive, const std::vector<std::size_t>& indices, unsigned workers,
                      Work work) {
  if (workers <= 1 || indices.size() <= 1) {
    std::vector<char> buffer(kCopyBufferBytes);
    for (std::size_t index : indices) KVN_TRY(work(za, index, buffer));
    return {};
  }
  std::vector<ZipPtr> handles;
  for (unsigned w = 0; w < workers; ++w) {
    KVN_ASSIGN_OR_RETURN(ZipPtr handle, open_zip(archive, false));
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
Result<std::vector<CheckedEntry>> check_archive(const fs::path& archive, ZipPtr& za_holder) {
  KVN_ASSIGN_OR_RETURN(FilePtr file, open_archive_file(archive));
  auto end = zipdir::read_end_record(file.get());
  if (!end) {
    // Not an archive we can read: the zip library names the fault.
    KVN_ASSIGN_OR_RETURN(za_holder, open_zip(archive));
    return fail(std::string(kUnsafeArchive));
  }
  if (end->entry_count > kMaxArchiveEntries) return fail(std::string(kTooManyEntries));
  auto entries = zipdir::read_entries(file.get(), *end);
  if (!entries) {
    KVN_ASSIGN_OR_RETURN(za_holder, open_zip(archive));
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
    if (!is_safe_relative_path(trimmed)) return fail(std::string(kUnsafeArchive));
    if (!seen.insert(core::unicode_lower(trimmed)).second) return fail(std::string(kUnsafeArchive));
    bool is_link = (zipdir::unix_mode(raw) & 0xF000) == 0xA000;
    if (total > kMaxArchiveBytes || is_link) return fail(std::string(kUnsafeArchive));
    checked.push_back({std::move(name), raw.uncompressed_size});
  }

  // No two entries may share bytes: overlapping data lets a small archive
  // declare far more content than it holds.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(entries->size());
  for (const auto& raw : *entries) {
    auto data_end = zipdir::local_data_end(file.get(), raw);
    if (!data_end || *data_end > end->directory_offset) return fail(std::string(kUnsafeArchive));
    spans.emplace_back(raw.local_header_offset, *data_end);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return fail(std::string(kUnsafeArchive));

  KVN_ASSIGN_OR_RETURN(za_holder, open_zip(archive));
  zip_t* za = za_holder.get();
  zip_int64_t count = libzip().get_num_entries(za, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) != entries->size()) return fail(std::string(kUnsafeArchive));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const zipdir::Entry& raw = (*entries)[i];
    // Encrypted entries and unknown compression methods fail here.
    { KVN_ASSIGN_OR_RETURN(ZipFilePtr opened, open_entry(za, i)); }
    zip_stat_t st;
    libzip().stat_init(&st);
    if (libzip().stat_index(za, i, 0, &st) != 0) return fail(zip_error_text(libzip().get_error(za)));
    bool agrees = (st.valid & ZIP_STAT_SIZE) && st.size == raw.uncompressed_size && (st.valid & ZIP_STAT_COMP_SIZE) &&
                  st.comp_size == raw.compressed_size && (st.valid & ZIP_STAT_CRC) && st.crc == raw.crc32;
    if (!agrees) return fail(std::string(kUnsafeArchive));
  }
  return checked;
}

// Phase 2 into a destination this call created: the folders first, in
// entry order, each checked for links once; then the files, whose data is
// checked against its size and CRC-32 while it is written.
Status write_entries(zip_t* za, const fs::path& archive, const fs::path& destination,
                     const std::vector<CheckedEntry>& entries) {
  std::vector<std::size_t> files;
  std::uint64_t total = 0;
  std::set<fs::path> checked_folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CheckedEntry& entry = entries[i];
    const fs::path target = destination / trimmed_name(entry.name);
    const fs::path folder = is_folder_name(entry.name) ? target : target.parent_path();
    if (checked_folders.contains(folder)) {
      if (!is_folder_name(entry.name)) {
        files.push_back(i);
        total += entry.size;
      }
      continue;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(core::os_error_text(ec));
    KVN_TRY(reject_links_in_path(folder));
    checked_folders.insert(folder);
    if (!is_folder_name(entry.name)) {
      files.push_back(i);
      total += entry.size;
    }
  }
  return for_each_entry(za, archive, files, worker_count(total, files.size()),
                        [&](zip_t* z, std::size_t i, std::vector<char>& buffer) -> Status {
                          const CheckedEntry& entry = entries[i];
                          // Exclusive: a file never replaces anything already there.
                          // Its folder was checked above; the file itself is
                          // opened without following a link.
                          KVN_ASSIGN_OR_RETURN(platform::OutputFile out, platform::OutputFile::create_in_checked_folder(
                                                                             destination / entry.name, true));
                          KVN_TRY(copy_entry(z, i, entry.size, buffer, [&out](const char* data, std::size_t n) {
                            return out.write_all(std::string_view(data, n));
                          }));
                          return out.close();
                        });
}

}  // namespace

Status extract_release_archive(const fs::path& archive, const fs::path& destination) {
  KVN_TRY(reject_links_in_path(destination));
  ZipPtr za;
  KVN_ASSIGN_OR_RETURN(std::vector<CheckedEntry> entries, check_archive(archive, za));

  std::error_code ec;
  if (!fs::create_directory(destination, ec)) {
    // create_directory reports an existing folder as "not created" only.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return fail(core::os_error_text(ec));
  }
  if (auto written = write_entries(za.get(), archive, destination, entries); !written) {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    return written;
  }
  return {};
}

}  // namespace kvn::store
