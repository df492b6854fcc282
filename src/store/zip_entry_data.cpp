// Entry decompression over positional reads of the once-opened archive.
// The span is read in order through one input buffer; the output goes to
// the sink a buffer at a time, each chunk counted against the declared size
// before it is passed on, so a lying entry never writes past its size.
#include "store/zip_entry_data.h"

#include <algorithm>
#include <string>
#include <vector>

#include <bzlib.h>
#include <zlib.h>

#include "core/system_library.h"
#include "store/release_archive.h"
#include "store/system_texts.h"

namespace kvn::store {

// Not in an anonymous namespace: the decoder's state holds these tables.
namespace entry_libraries {

constexpr std::size_t kInputBufferBytes = 256 * 1024;
constexpr std::size_t kOutputBufferBytes = 64 * 1024;
// How far a stream that runs past its declared size is followed.
constexpr std::uint64_t kOverflowJudged = 1024 * 1024;

struct Zlib {
  decltype(&::inflateInit2_) inflate_init2 = nullptr;
  decltype(&::inflate) inflate = nullptr;
  decltype(&::inflateReset) inflate_reset = nullptr;
  decltype(&::inflateEnd) inflate_end = nullptr;
  decltype(&::crc32) crc32 = nullptr;
  decltype(&::zlibVersion) version = nullptr;
};

const BoundTable<Zlib>& zlib() {
  static constinit SystemLibrary library(KVN_ZLIB_FILE);
  static const auto bound = bind_table<Zlib>(library, [](Zlib& t) {
    return std::vector<FunctionSlot>{{&t.inflate_init2, "inflateInit2_"}, {&t.inflate, "inflate"},
                                     {&t.inflate_reset, "inflateReset"}, {&t.inflate_end, "inflateEnd"},
                                     {&t.crc32, "crc32"}, {&t.version, "zlibVersion"}};
  });
  return bound;
}

struct Bzip2 {
  decltype(&::BZ2_bzDecompressInit) init = nullptr;
  decltype(&::BZ2_bzDecompress) decompress = nullptr;
  decltype(&::BZ2_bzDecompressEnd) end = nullptr;
};

// Only archives with a BZip2 entry load it.
const BoundTable<Bzip2>& bzip2() {
  static constinit SystemLibrary library(KVN_BZIP2_FILE);
  static const auto bound = bind_table<Bzip2>(library, [](Bzip2& t) {
    return std::vector<FunctionSlot>{
        {&t.init, "BZ2_bzDecompressInit"}, {&t.decompress, "BZ2_bzDecompress"}, {&t.end, "BZ2_bzDecompressEnd"}};
  });
  return bound;
}

std::string corrupt_data_text(std::string_view name) {
  return damaged_archive_text("сжатые данные файла «" + std::string(name) + "» испорчены");
}

}  // namespace entry_libraries

using namespace entry_libraries;

struct EntryDecoder::State {
  const Zlib& z = zlib().functions;
  z_stream inflater{};
  bool inflater_ready = false;
  std::vector<char> input = std::vector<char>(kInputBufferBytes);
  std::vector<char> output = std::vector<char>(kOutputBufferBytes);

  ~State() {
    if (inflater_ready) z.inflate_end(&inflater);
  }

  // One entry's reading: where the span's next unread byte is, what has
  // come out so far.
  struct Run {
    const ArchiveFile& archive;
    const EntrySpan& entry;
    const Sink& write;
    std::uint64_t next = 0;  // offset of the next byte of the span to read
    std::uint64_t left = 0;  // bytes of the span not yet read
    std::uint64_t produced = 0;
    uLong crc = 0;
    // Output past the declared size is not passed on; a compressed stream
    // goes on being read a little further (its CRC-32 too), to tell damaged
    // data (which a flipped byte makes run long) from a sound stream of
    // another size.
    std::uint64_t overflow = 0;
  };

  // Up to a buffer of the span's next bytes; 0 only when the span is done.
  Result<std::size_t> fill(Run& run) {
    if (run.left == 0) return std::size_t{0};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), run.left));
    auto n = run.archive.read_at(run.next, input.data(), want);
    if (!n) return fail(explained(kArchiveReadFailed, n.error()));
    if (*n == 0) return fail(damaged_archive_text("архив обрывается раньше своего конца"));
    run.next += *n;
    run.left -= *n;
    return *n;
  }

  Status emit(Run& run, const char* data, std::size_t n) {
    if (n == 0) return {};
    // zlib's CRC-32 takes a 32-bit length.
    for (std::size_t at = 0; at < n;) {
      const std::size_t step = std::min<std::size_t>(n - at, 1u << 30);
      run.crc = z.crc32(run.crc, reinterpret_cast<const Bytef*>(data + at), static_cast<uInt>(step));
      at += step;
    }
    if (run.overflow != 0 || n > run.entry.uncompressed_size - run.produced) {
      if (run.entry.method == 0) return fail(std::string(kBadEntrySize));
      run.overflow += n;
      if (run.overflow > kOverflowJudged) return fail(std::string(kBadEntrySize));
      return {};
    }
    run.produced += n;
    return run.write(data, n);
  }

  // At the end of a compressed stream, with `unread` bytes of the last
  // read left over.
  Status stream_ended(const Run& run, std::size_t unread) {
    // Whatever lies between the stream's end and the span's is seen by
    // readers that go by the stream (a local header hidden there).
    if (unread != 0 || run.left != 0) {
      if (run.overflow != 0) return fail(corrupt_data_text(run.entry.name));
      return fail(damaged_archive_text(stream_ends_early_what(run.entry.name)));
    }
    return {};
  }

  Status stored(Run& run) {
    for (;;) {
      KVN_ASSIGN_OR_RETURN(std::size_t n, fill(run));
      if (n == 0) return {};
      KVN_TRY(emit(run, input.data(), n));
    }
  }

  Status inflated(Run& run) {
    if (!inflater_ready) {
      if (z.inflate_init2(&inflater, -MAX_WBITS, z.version(), static_cast<int>(sizeof(z_stream))) != Z_OK)
        return fail(explained(kArchiveReadFailed, "zlib could not start"));
      inflater_ready = true;
    } else if (z.inflate_reset(&inflater) != Z_OK) {
      return fail(explained(kArchiveReadFailed, "zlib could not start"));
    }
    inflater.avail_in = 0;
    for (;;) {
      if (inflater.avail_in == 0) {
        KVN_ASSIGN_OR_RETURN(std::size_t n, fill(run));
        inflater.next_in = reinterpret_cast<Bytef*>(input.data());
        inflater.avail_in = static_cast<uInt>(n);
      }
      inflater.next_out = reinterpret_cast<Bytef*>(output.data());
      inflater.avail_out = static_cast<uInt>(output.size());
      const int status = z.inflate(&inflater, Z_NO_FLUSH);
      KVN_TRY(emit(run, output.data(), output.size() - inflater.avail_out));
      if (status == Z_STREAM_END) break;
      if (status == Z_MEM_ERROR) return fail(explained(kArchiveReadFailed, "out of memory"));
      // Z_BUF_ERROR with a fresh output buffer: the span ended first.
      if (status != Z_OK) return fail(corrupt_data_text(run.entry.name));
    }
    return stream_ended(run, inflater.avail_in);
  }

  Status bunzipped(Run& run) {
    KVN_TRY(bzip2().status);
    const Bzip2& b = bzip2().functions;
    bz_stream stream{};
    if (b.init(&stream, 0, 0) != BZ_OK) return fail(explained(kArchiveReadFailed, "libbz2 could not start"));
    struct Ender {
      const Bzip2& b;
      bz_stream& s;
      ~Ender() { b.end(&s); }
    } ender{b, stream};
    for (;;) {
      if (stream.avail_in == 0) {
        KVN_ASSIGN_OR_RETURN(std::size_t n, fill(run));
        stream.next_in = input.data();
        stream.avail_in = static_cast<unsigned>(n);
      }
      const bool input_done = stream.avail_in == 0;
      stream.next_out = output.data();
      stream.avail_out = static_cast<unsigned>(output.size());
      const int status = b.decompress(&stream);
      const std::size_t out = output.size() - stream.avail_out;
      KVN_TRY(emit(run, output.data(), out));
      if (status == BZ_STREAM_END) break;
      if (status == BZ_MEM_ERROR) return fail(explained(kArchiveReadFailed, "out of memory"));
      if (status != BZ_OK || (input_done && out == 0)) return fail(corrupt_data_text(run.entry.name));
    }
    return stream_ended(run, stream.avail_in);
  }
};

Result<EntryDecoder> EntryDecoder::create() {
  if (!zlib().status) return fail(explained(kArchiveReadFailed, zlib().status.error()));
  return EntryDecoder(std::make_unique<State>());
}

EntryDecoder::EntryDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryDecoder::EntryDecoder(EntryDecoder&&) noexcept = default;
EntryDecoder& EntryDecoder::operator=(EntryDecoder&&) noexcept = default;
EntryDecoder::~EntryDecoder() = default;

Status EntryDecoder::decode(const ArchiveFile& archive, const EntrySpan& entry, const Sink& write) {
  State::Run run{archive, entry, write, entry.data_start, entry.compressed_size};
  switch (entry.method) {
    case 0: KVN_TRY(state_->stored(run)); break;
    case 8: KVN_TRY(state_->inflated(run)); break;
    case 12: KVN_TRY(state_->bunzipped(run)); break;
    default: return fail(unsupported_method_text(entry.name, entry.method));
  }
  const bool sound = static_cast<std::uint32_t>(run.crc) == entry.crc32;
  // Another count than the declared size is a size fault where the data
  // are what the CRC-32 says (the size alone lies); else they are damaged.
  if ((run.produced != entry.uncompressed_size || run.overflow != 0) && (sound || entry.method == 0))
    return fail(std::string(kBadEntrySize));
  if (!sound)
    return fail(damaged_archive_text("данные файла «" + std::string(entry.name) + "» не сходятся с его контрольной суммой"));
  return {};
}

}  // namespace kvn::store
