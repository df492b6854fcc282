// A fuzz target over the release archive reader and the whole extraction.
// Each input is written as a file, opened and hashed as an install opens
// it, and extracted into a fresh destination, once as a plain extraction
// and, when the input holds a Package/manifest.json, once more with that
// entry's digest so that the manifest check runs too. The oracles judge
// the outcome, not the messages:
//   - every file written holds exactly the bytes that zlib or libbz2 (linked
//     here, not opened by the launcher) decompress from the span the
//     directory reader checked, and the stream fills that span exactly;
//   - the destination holds the archive's entries and nothing else: no
//     link of either kind, no special file, no name that is not UTF-8;
//   - nothing is written beside the destination, and a refusal leaves no
//     destination at all.
// A failed oracle prints what failed and aborts, which libFuzzer and the
// seed driver both report with the input that did it.
#include <bzlib.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "store/archive_file.h"
#include "store/installed_release.h"
#include "store/release_archive.h"
#include "store/zip_directory.h"

namespace {

namespace fs = std::filesystem;
namespace zipdir = kvn::store::zipdir;

// Bounds that keep one input's work small whatever it declares. A file the
// launcher would write past kMaxFileBytes fails with EFBIG (a full disk, to
// the launcher), so a small bzip2 stream cannot fill the machine's memory.
constexpr rlim_t kMaxFileBytes = 256u << 20;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::uint64_t kMaxManifestBytes = 8u << 20;
// Folders between the workspace's root and the destination's parent, so that
// a name climbing out of the destination lands where the oracle looks.
constexpr int kDepth = 8;
constexpr std::string_view kWorkspacePrefix = "kvn-archive-fuzz.";

std::string describe_outcome(const kvn::Status& outcome) { return outcome ? "extracted" : "refused: " + outcome.error(); }

[[noreturn]] void oracle_failed(const std::string& what, const kvn::Status& outcome) {
  std::fprintf(stderr, "\n*** archive oracle failed: %s\n*** the launcher: %s\n", what.c_str(),
               describe_outcome(outcome).c_str());
  std::fflush(stderr);
  std::abort();
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// written here so that the oracle does not lean on the launcher's own check.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return false;
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool is_folder_name(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

std::string trimmed(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// Decompresses `span` by the zip method `method` and hands the output to
// `sink` in chunks; stops after `cap + 1` bytes. Returns what went wrong,
// or nothing when the stream ended exactly at the end of the span.
template <typename Sink>
std::optional<std::string> decompress(std::uint16_t method, std::string_view span, std::uint64_t cap, Sink&& sink) {
  std::vector<char> out(kChunkBytes);
  std::uint64_t total = 0;
  auto take = [&](std::size_t n) -> bool {
    total += n;
    if (n) sink(out.data(), n);
    return total <= cap;
  };
  if (method == 0) {
    for (std::size_t at = 0; at < span.size(); at += kChunkBytes) {
      const std::size_t n = std::min(kChunkBytes, span.size() - at);
      std::memcpy(out.data(), span.data() + at, n);
      if (!take(n)) return "more data than declared";
    }
    return std::nullopt;
  }
  if (method == 8) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "inflateInit2 failed";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(span.data()));
    z.avail_in = static_cast<uInt>(span.size());
    std::optional<std::string> fault;
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = out.size() - z.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        fault = std::string("inflate: ") + (z.msg ? z.msg : "error " + std::to_string(rc));
        break;
      }
      if (!take(produced)) {
        fault = "more data than declared";
        break;
      }
      if (rc == Z_STREAM_END) {
        if (z.avail_in != 0) fault = "the deflate stream ends " + std::to_string(z.avail_in) + " bytes before its span";
        break;
      }
      if (produced == 0 && z.avail_in == 0) {
        fault = "the deflate stream runs past its span";
        break;
      }
    }
    inflateEnd(&z);
    return fault;
  }
  if (method == 12) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return "BZ2_bzDecompressInit failed";
    b.next_in = const_cast<char*>(span.data());
    b.avail_in = static_cast<unsigned>(span.size());
    std::optional<std::string> fault;
    for (;;) {
      b.next_out = out.data();
      b.avail_out = static_cast<unsigned>(out.size());
      const int rc = BZ2_bzDecompress(&b);
      const std::size_t produced = out.size() - b.avail_out;
      if (rc != BZ_OK && rc != BZ_STREAM_END) {
        fault = "BZ2_bzDecompress: error " + std::to_string(rc);
        break;
      }
      if (!take(produced)) {
        fault = "more data than declared";
        break;
      }
      if (rc == BZ_STREAM_END) {
        if (b.avail_in != 0) fault = "the bzip2 stream ends " + std::to_string(b.avail_in) + " bytes before its span";
        break;
      }
      if (produced == 0 && b.avail_in == 0) {
        fault = "the bzip2 stream runs past its span";
        break;
      }
    }
    BZ2_bzDecompressEnd(&b);
    return fault;
  }
  return "compression method " + std::to_string(method);
}

// One entry as the directory reader gives it, with its checked span.
struct ReadEntry {
  const zipdir::Entry* entry = nullptr;
  std::string name;  // decoded, untrimmed
  std::string_view data;  // the compressed bytes: from data_start, compressed_size long
};

// The archive as the launcher's own directory reader reads it, or what
// stopped that reading.
struct Reading {
  std::vector<zipdir::Entry> entries;
  std::vector<ReadEntry> read;
  std::string fault;  // empty when every entry's span was read and agrees
};

Reading read_archive(const kvn::store::ArchiveFile& file, std::string_view input) {
  Reading r;
  auto end = zipdir::read_end_record(file);
  if (!end) {
    r.fault = "read_end_record: " + end.error();
    return r;
  }
  auto entries = zipdir::read_entries(file, *end);
  if (!entries) {
    r.fault = "read_entries: " + entries.error();
    return r;
  }
  r.entries = std::move(*entries);
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const zipdir::Entry& e = r.entries[i];
    const std::string label = "entry " + std::to_string(i);
    auto span = zipdir::read_local_span(file, e);
    if (!span) {
      r.fault = "read_local_span of " + label + ": " + span.error();
      return r;
    }
    if (!span->disagreement.empty()) {
      r.fault = "the local header of " + label + " disagrees on " + span->disagreement;
      return r;
    }
    if (span->data_start > input.size() || e.compressed_size > input.size() - span->data_start) {
      r.fault = "the data of " + label + " run past the end of the file";
      return r;
    }
    auto name = zipdir::decode_name(e);
    if (!name) {
      r.fault = label + " has two names (its stored name and its Unicode Path field)";
      return r;
    }
    r.read.push_back({&e, std::move(*name), input.substr(span->data_start, e.compressed_size)});
  }
  return r;
}

// The per-process workspace: root/archive.zip and root/d1/.../dN/work, in
// which the destination "payload" is made and removed for each input.
struct Workspace {
  fs::path root, archive, work, destination;
  std::set<fs::path> fixed;  // everything in root besides the destination
};

void remove_workspace(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
}

fs::path workspace_base() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

// Workspaces of fuzzing processes that ended without cleaning up (a crash
// ends them so) are removed by the next process.
void remove_stale_workspaces(const fs::path& base) {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(base, ec)) {
    const std::string name = item.path().filename().string();
    if (!name.starts_with(kWorkspacePrefix)) continue;
    const long pid = std::strtol(name.c_str() + kWorkspacePrefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) remove_workspace(item.path());
  }
}

const Workspace* workspace_for_exit = nullptr;

const Workspace& workspace() {
  static const Workspace ws = [] {
    const fs::path base = workspace_base();
    remove_stale_workspaces(base);
    std::string pattern = (base / (std::string(kWorkspacePrefix) + std::to_string(::getpid()) + ".XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    Workspace w;
    w.root = pattern;
    w.archive = w.root / "archive.zip";
    w.fixed.insert(w.archive);
    fs::path folder = w.root;
    for (int i = 1; i <= kDepth; ++i) {
      folder /= "d" + std::to_string(i);
      w.fixed.insert(folder);
    }
    w.work = folder / "work";
    w.fixed.insert(w.work);
    fs::create_directories(w.work);
    w.destination = w.work / "payload";

    rlimit limit{kMaxFileBytes, kMaxFileBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    return w;
  }();
  if (!workspace_for_exit) {
    workspace_for_exit = &ws;
    std::atexit([] { remove_workspace(workspace_for_exit->root); });
  }
  return ws;
}

void write_input(const fs::path& path, std::string_view input) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < input.size();) {
    const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  if (!ok) {
    std::perror("writing the input archive");
    std::abort();
  }
}

std::string read_whole(const fs::path& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[kChunkBytes];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// Everything in the workspace besides the destination is as it was made:
// nothing beside the destination, nothing above it, the archive untouched.
void check_outside_destination(const Workspace& ws, std::string_view input, const kvn::Status& outcome) {
  std::error_code ec;
  fs::recursive_directory_iterator it(ws.root, fs::directory_options::none, ec), end;
  if (ec) oracle_failed("cannot list the workspace: " + ec.message(), outcome);
  for (; it != end; it.increment(ec)) {
    if (ec) oracle_failed("cannot list the workspace: " + ec.message(), outcome);
    const fs::path& p = it->path();
    if (p == ws.destination) {
      it.disable_recursion_pending();
      continue;
    }
    if (!ws.fixed.contains(p)) oracle_failed("written outside the destination: " + p.string(), outcome);
  }
  if (read_whole(ws.archive) != input) oracle_failed("the archive file was changed", outcome);
}

std::string relative_to(const fs::path& root, const fs::path& p) {
  const std::string& r = root.native();
  const std::string& s = p.native();
  return s.size() > r.size() + 1 ? s.substr(r.size() + 1) : std::string();
}

// The destination of a successful extraction against the directory
// reader's reading: the same files with the same bytes, the folders the
// entries name or imply, and nothing else.
void check_destination(const Workspace& ws, const Reading& reading, const kvn::Status& outcome) {
  if (!reading.fault.empty())
    oracle_failed("extracted an archive the directory reader does not read: " + reading.fault, outcome);
  std::map<std::string, const ReadEntry*> files;
  std::set<std::string> folders;
  for (const ReadEntry& r : reading.read) {
    const std::string name = trimmed(r.name);
    if (is_folder_name(r.name)) folders.insert(name);
    else if (!files.emplace(r.name, &r).second) oracle_failed("two file entries named " + r.name, outcome);
    for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
      folders.insert(name.substr(0, at));
  }

  struct stat st;
  if (::lstat(ws.destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    oracle_failed("succeeded without making the destination folder", outcome);
  std::size_t files_on_disk = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(ws.destination, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string rel = relative_to(ws.destination, p);
    if (!valid_utf8(p.filename().native())) oracle_failed("a name on disk that is not UTF-8: " + rel, outcome);
    if (::lstat(p.c_str(), &st) != 0) oracle_failed("cannot stat " + rel, outcome);
    if (S_ISLNK(st.st_mode)) oracle_failed("a symbolic link was made: " + rel, outcome);
    if (S_ISREG(st.st_mode)) {
      if (st.st_nlink != 1) oracle_failed("a hard link was made: " + rel, outcome);
      if (!files.contains(rel)) oracle_failed("a file no entry names: " + rel, outcome);
      ++files_on_disk;
    } else if (S_ISDIR(st.st_mode)) {
      if (!folders.contains(rel)) oracle_failed("a folder no entry names: " + rel, outcome);
    } else {
      oracle_failed("a special file was made: " + rel, outcome);
    }
  }
  if (ec) oracle_failed("cannot list the destination: " + ec.message(), outcome);
  if (files_on_disk != files.size())
    oracle_failed(std::to_string(files_on_disk) + " files on disk for " + std::to_string(files.size()) + " file entries",
                  outcome);
  for (const std::string& folder : folders) {
    if (::lstat((ws.destination / folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      oracle_failed("a folder entry was not made: " + folder, outcome);
  }

  // Each file's bytes against its span, decompressed here.
  for (const auto& [name, r] : files) {
    const zipdir::Entry& e = *r->entry;
    if (e.flags & 0x0001) oracle_failed("an encrypted entry was written: " + name, outcome);
    FILE* f = std::fopen((ws.destination / name).c_str(), "rb");
    if (!f) oracle_failed("a file entry was not written: " + name, outcome);
    std::vector<char> on_disk(kChunkBytes);
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> first_difference;
    uLong crc = crc32(0, nullptr, 0);
    auto fault = decompress(e.method, r->data, e.uncompressed_size, [&](const char* data, std::size_t n) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
      if (!first_difference) {
        const std::size_t got = std::fread(on_disk.data(), 1, n, f);
        if (got != n || std::memcmp(on_disk.data(), data, n) != 0) first_difference = offset;
      }
      offset += n;
    });
    const bool longer_on_disk = !first_difference && std::fgetc(f) != EOF;
    std::fclose(f);
    if (fault) oracle_failed("wrote " + name + " although its checked span does not decompress: " + *fault, outcome);
    if (offset != e.uncompressed_size)
      oracle_failed("wrote " + name + " although its span decompresses to " + std::to_string(offset) + " bytes, not " +
                        std::to_string(e.uncompressed_size),
                    outcome);
    if (static_cast<std::uint32_t>(crc) != e.crc32) oracle_failed("wrote " + name + " whose span fails its CRC-32", outcome);
    if (first_difference)
      oracle_failed("the bytes written to " + name + " differ from its checked span's at offset " +
                        std::to_string(*first_difference),
                    outcome);
    if (longer_on_disk) oracle_failed("the file written for " + name + " is longer than its entry", outcome);
  }
}

// The digest an install would name: the SHA-256 of the entry named
// Package/manifest.json (else of the first one inside a folder, as when a
// publisher zips the package's folder), decompressed here. None when there
// is no such entry or it does not decompress.
std::optional<std::string> manifest_digest(const Reading& reading) {
  const std::string manifest_name = "Package/manifest.json";
  const ReadEntry* manifest = nullptr;
  for (const ReadEntry& r : reading.read) {
    if (r.name == manifest_name) {
      manifest = &r;
      break;
    }
    if (!manifest && r.name.ends_with("/" + manifest_name)) manifest = &r;
  }
  if (!manifest) return std::nullopt;
  std::string text;
  auto fault = decompress(manifest->entry->method, manifest->data, kMaxManifestBytes,
                          [&](const char* data, std::size_t n) { text.append(data, n); });
  if (fault) return std::nullopt;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), md, &length, EVP_sha256(), nullptr) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  return hex;
}

// The only entry whose name folds to the manifest's is the manifest itself,
// in ASCII only: then the launcher must read that entry too.
bool manifest_named_once(const Reading& reading) {
  int seen = 0;
  for (const ReadEntry& r : reading.read) {
    std::string lower;
    for (char c : r.name) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
      lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (lower == "package/manifest.json") ++seen;
  }
  return seen == 1;
}

void reset(const Workspace& ws) {
  std::error_code ec;
  fs::remove_all(ws.destination, ec);
  if (ec) {
    std::fprintf(stderr, "cannot remove %s: %s\n", ws.destination.c_str(), ec.message().c_str());
    std::abort();
  }
}

void extract_and_judge(const Workspace& ws, const kvn::store::ArchiveFile& file, std::string_view input,
                       const Reading& reading, std::string_view digest) {
  reset(ws);
  const kvn::Status outcome = kvn::store::extract_release_archive(file, ws.destination, digest);
  // For reading what the seeds reach; libFuzzer's own runs leave it unset.
  static const bool verbose = std::getenv("KVN_ARCHIVE_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    std::fprintf(stderr, "  %s: %s\n", digest.empty() ? "plain" : "with the manifest's digest", describe_outcome(outcome).c_str());
  check_outside_destination(ws, input, outcome);
  if (outcome) {
    check_destination(ws, reading, outcome);
  } else {
    struct stat st;
    if (::lstat(ws.destination.c_str(), &st) == 0) oracle_failed("a refusal left the destination behind", outcome);
    if (!digest.empty() && outcome.error() == kvn::store::kManifestMismatch && manifest_named_once(reading))
      oracle_failed("the signed digest of Package/manifest.json, as its checked span decompresses, was not the "
                    "manifest the launcher read",
                    outcome);
  }
  reset(ws);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Workspace& ws = workspace();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  write_input(ws.archive, input);
  auto file = kvn::store::ArchiveFile::open(ws.archive);
  if (!file) {
    std::fprintf(stderr, "cannot open the input archive: %s\n", file.error().c_str());
    std::abort();
  }
  // As an install does: from here on the archive is exactly the bytes hashed.
  if (auto digest = file->sha256(); !digest) {
    std::fprintf(stderr, "cannot hash the input archive: %s\n", digest.error().c_str());
    std::abort();
  }
  const Reading reading = read_archive(*file, input);
  extract_and_judge(ws, *file, input, reading, {});
  if (auto digest = manifest_digest(reading)) extract_and_judge(ws, *file, input, reading, *digest);
  return 0;
}
