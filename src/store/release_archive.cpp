// Release archive extraction in two phases. Phase 1 reads the archive's
// structure once (src/store/zip_directory) and refuses it on the first
// fault, an archive that readers could take two ways among them. Phase 2
// creates the destination and writes the entries, each decompressed from
// the span phase 1 checked and held against its size and CRC-32 as it is
// written; any failure there removes the destination again, so a caller
// never sees a half archive.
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

#include "core/os_error.h"
#include "core/sha256.h"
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
#include "store/zip_entry_data.h"

namespace kvn::store {

namespace {

// The methods the launcher reads, on every machine alike.
bool is_read_method(std::uint16_t method) { return method == 0 || method == 8 || method == 12; }

std::string trimmed_name(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

bool is_folder_name(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

struct CheckedEntry {
  std::string name;  // as decoded, untrimmed
  std::uint64_t size = 0;
  // Where its data lie, as its local header and the directory agree.
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t data_start = 0;
  std::uint64_t compressed_size = 0;

  EntrySpan span() const { return {name, method, crc32, data_start, compressed_size, size}; }
};

// How many workers stream entries: one per core the process may run on, up
// to eight, and only as many as the data is worth.
unsigned worker_count(std::uint64_t total_bytes, std::size_t file_entries) {
  unsigned cores = std::max(1u, std::min(8u, platform::usable_core_count()));
  std::uint64_t by_size = std::max<std::uint64_t>(1, total_bytes / (4u << 20));
  return static_cast<unsigned>(std::min<std::uint64_t>({cores, by_size, std::max<std::size_t>(1, file_entries)}));
}

// Runs `work(decoder, index)` for every index, spread over `workers`
// threads, each with a decoder of its own over the one open archive.
// Indices are handed out in increasing order and a failure stops only the
// handing out, so the failure reported is the one of the lowest index: the
// same one a single pass in order would have met first.
template <typename Work>
Status for_each_entry(const std::vector<std::size_t>& indices, unsigned workers, Work work) {
  workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(std::max<std::size_t>(1, indices.size()))));
  std::vector<EntryDecoder> decoders;
  for (unsigned w = 0; w < workers; ++w) {
    KVN_ASSIGN_OR_RETURN(EntryDecoder decoder, EntryDecoder::create());
    decoders.push_back(std::move(decoder));
  }
  if (workers == 1) {
    for (std::size_t index : indices) KVN_TRY(work(decoders[0], index));
    return {};
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::pair<std::size_t, std::string>> failures(workers, {SIZE_MAX, {}});
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      while (!stop.load(std::memory_order_relaxed)) {
        std::size_t at = next.fetch_add(1);
        if (at >= indices.size()) break;
        if (auto done = work(decoders[w], indices[at]); !done) {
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

// Looks through `length` bytes from `start` for the four-byte `signature`
// (at no place nearer the end than its 4 bytes) and asks `hides(record,
// have, at)` of each: `record` is the bytes from the signature on, `have`
// how many of them lie within the span (up to `record_bytes`), `at` the
// signature's place in the span. True as soon as one answer is.
template <typename Hides>
Result<bool> find_hidden_record(const ArchiveFile& file, std::uint64_t start, std::uint64_t length,
                                std::string_view signature, std::size_t record_bytes, Hides&& hides) {
  constexpr std::size_t kChunk = 256 * 1024;
  std::vector<unsigned char> buffer(kChunk + record_bytes);
  for (std::uint64_t base = 0; base < length; base += kChunk) {
    // Each window reaches a record's length into the next, within the span.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + record_bytes, length - base));
    std::size_t have = 0;
    while (have < want) {
      auto n = file.read_at(start + base + have, buffer.data() + have, want - have);
      if (!n) return fail(explained(kArchiveReadFailed, n.error()));
      if (*n == 0) break;
      have += *n;
    }
    const std::size_t scan = std::min<std::size_t>(have, kChunk);
    for (std::size_t i = 0; i + signature.size() <= have && i < scan; ++i) {
      if (std::memcmp(&buffer[i], signature.data(), signature.size()) != 0) continue;
      if (hides(&buffer[i], std::min(have - i, record_bytes), base + i)) return true;
    }
  }
  return false;
}

std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

// Whether a stored entry written with a data descriptor holds, inside its
// data, a descriptor signature whose compressed size is the count of data
// bytes before it: a reader that streams the entry cannot know its length
// and ends it there (bsdtar from a pipe does), then reads what follows as
// the next entry.
Result<bool> hides_descriptor(const ArchiveFile& file, std::uint64_t start, std::uint64_t length) {
  // The signature, the CRC-32 and two sizes of 32 or 64 bits.
  return find_hidden_record(file, start, length, "PK\x07\x08", 24,
                            [](const unsigned char* d, std::size_t have, std::uint64_t before) {
                              return (have >= 16 && little_endian(d + 8, 4) == before) ||
                                     (have >= 24 && little_endian(d + 8, 8) == before);
                            });
}

// Whether the bytes before the first entry (a self-extractor's stub) hold a
// local header whose entry ends exactly where the first entry begins: 7-Zip
// takes such a header for one more entry of the archive.
Result<bool> stub_hides_entry(const ArchiveFile& file, std::uint64_t first_entry) {
  constexpr std::size_t kHeader = 30;
  return find_hidden_record(file, 0, first_entry, "PK\x03\x04", kHeader,
                            [&](const unsigned char* h, std::size_t have, std::uint64_t at) {
                              return have == kHeader && at + kHeader + little_endian(h + 26, 2) + little_endian(h + 28, 2) +
                                                            little_endian(h + 18, 4) ==
                                                        first_entry;
                            });
}

// Phase 1: everything that can be known without decompressing, from the
// one reading of the archive's structure. What phase 2 unpacks is exactly
// the spans checked here.
Result<std::vector<CheckedEntry>> check_archive(const ArchiveFile& file) {
  KVN_ASSIGN_OR_RETURN(zipdir::Directory end, zipdir::read_end_record(file));
  if (end.entry_count > kMaxArchiveEntries) return fail(std::string(kTooManyEntries));
  auto entries = zipdir::read_entries(file, end);
  if (!entries) return fail(damaged_archive_text("оглавление архива не сходится с его содержимым"));

  std::vector<CheckedEntry> checked;
  checked.reserve(entries->size());
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const zipdir::Entry& raw : *entries) {
    if (raw.uncompressed_size > UINT64_MAX - total) return fail(std::string(kArchiveSizeOverflow));
    total += raw.uncompressed_size;
    // A name flagged as UTF-8 that is not is no name any reader agrees on.
    if (raw.utf8_flag && !core::is_valid_utf8(raw.raw_name)) return fail(std::string(kUnsafeArchive));
    std::optional<std::string> name = zipdir::decode_name(raw);
    if (!name) return fail(damaged_archive_text(two_names_what(zipdir::stored_name(raw))));
    std::string trimmed = trimmed_name(*name);
    if (!is_safe_package_path(trimmed)) return fail(std::string(kUnsafeArchive));
    // Readers that ignore a Unicode Path field write the stored name: it
    // must be as safe as the one the launcher writes.
    if (raw.unicode_path && !is_safe_package_path(trimmed_name(zipdir::stored_name(raw))))
      return fail(std::string(kUnsafeArchive));
    if (!seen.insert(core::unicode_lower(trimmed)).second) return fail(std::string(kUnsafeArchive));
    bool is_link = (zipdir::unix_mode(raw) & 0xF000) == 0xA000;
    if (total > kMaxArchiveBytes || is_link) return fail(std::string(kUnsafeArchive));
    checked.push_back({std::move(*name), raw.uncompressed_size, raw.method, raw.crc32, 0, raw.compressed_size});
  }

  // No two entries may share bytes: overlapping data lets a small archive
  // declare far more content than it holds. Each local header must also
  // say what its central entry says, or the archive means one thing to
  // this reader and another to one that reads the headers in order; and
  // the entries must follow one another up to the directory, or a reader
  // that goes from header to header finds one hidden between them.
  struct Span {
    std::uint64_t start = 0, end = 0;
  };
  std::vector<Span> spans;
  spans.reserve(entries->size());
  std::optional<std::size_t> first_disagreeing;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const zipdir::Entry& raw = (*entries)[i];
    auto span = zipdir::read_local_span(file, raw);
    if (!span || span->end > end.directory_offset) return fail(std::string(kUnsafeArchive));
    if (!span->disagreement.empty() && !first_disagreeing) first_disagreeing = i;
    checked[i].data_start = span->data_start;
    spans.push_back({raw.local_header_offset, span->end});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].start < spans[i - 1].end) return fail(std::string(kUnsafeArchive));
  if (first_disagreeing)
    return fail(damaged_archive_text("файл «" + checked[*first_disagreeing].name + "» не сходится с оглавлением архива"));
  bool gap = !spans.empty() && spans.back().end != end.directory_offset;
  for (std::size_t i = 1; i < spans.size() && !gap; ++i) gap = spans[i].start != spans[i - 1].end;
  // Bytes before the first entry are a self-extractor's stub, which every
  // reader skips; one that begins as a local header (after a split-archive
  // marker, which readers skip) is read as an entry by the readers that go
  // from the file's first byte, and one that ends in a local header's entry
  // by 7-Zip.
  if (!gap && !spans.empty() && spans.front().start >= 4) {
    char lead[8] = {};
    auto n = file.read_at(0, lead, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof lead, spans.front().start)));
    const std::size_t have = n ? *n : 0;
    const bool marker = have >= 4 && (std::memcmp(lead, "PK\x07\x08", 4) == 0 || std::memcmp(lead, "PK00", 4) == 0);
    const std::size_t at = marker ? 4 : 0;
    gap = have >= at + 4 && std::memcmp(lead + at, "PK\x03\x04", 4) == 0;
    if (!gap) {
      KVN_ASSIGN_OR_RETURN(gap, stub_hides_entry(file, spans.front().start));
    }
  }
  if (gap) return fail(damaged_archive_text(kGapBetweenEntriesWhat));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const zipdir::Entry& raw = (*entries)[i];
    if (raw.method != 0 || !(raw.flags & 0x0008)) continue;
    KVN_ASSIGN_OR_RETURN(bool hidden, hides_descriptor(file, checked[i].data_start, raw.compressed_size));
    if (hidden) return fail(damaged_archive_text(kGapBetweenEntriesWhat));
  }

  for (std::size_t i = 0; i < entries->size(); ++i) {
    const zipdir::Entry& raw = (*entries)[i];
    // Encrypted entries (ZipCrypto's flag, or AES's method 99) and methods
    // the launcher does not read are refused by name.
    if ((raw.flags & 0x0001) || raw.method == 99) return fail(encrypted_entry_text(checked[i].name, raw.method == 99));
    if (!is_read_method(raw.method)) return fail(unsupported_method_text(checked[i].name, raw.method));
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
Status check_against_manifest(const ArchiveFile& archive, const std::vector<CheckedEntry>& entries,
                              std::string_view manifest_sha256) {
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
  KVN_ASSIGN_OR_RETURN(EntryDecoder decoder, EntryDecoder::create());
  KVN_TRY(decoder.decode(archive, manifest_entry.span(), [&](const char* data, std::size_t n) -> Status {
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
Status write_entries(const ArchiveFile& archive, const fs::path& destination,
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
  return for_each_entry(files, worker_count(total, files.size()),
                        [&](EntryDecoder& decoder, std::size_t i) -> Status {
                          const CheckedEntry& entry = entries[i];
                          // Exclusive: a file never replaces anything already there.
                          auto out = root.create_file(entry.name, /*exclusive=*/true);
                          if (!out) return fail(explained(kArchiveUnpackFailed, out.error()));
                          KVN_TRY(decoder.decode(archive, entry.span(), [&out](const char* data, std::size_t n) -> Status {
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
  KVN_ASSIGN_OR_RETURN(std::vector<CheckedEntry> entries, check_archive(archive));
  if (!manifest_sha256.empty()) KVN_TRY(check_against_manifest(archive, entries, manifest_sha256));

  // The release folder itself: never one that exists, never writable by others.
  if (auto created = platform::create_new_folder(destination); !created)
    return fail(explained(kArchiveUnpackFailed, created.error()));
  if (auto written = write_entries(archive, destination, entries); !written) {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    return written;
  }
  return {};
}

}  // namespace kvn::store
