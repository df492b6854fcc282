// One archive entry's content, decompressed from the very span the
// directory reader checked (its local header's data, for its central
// compressed size): stored, Deflate (zlib's raw inflate) and BZip2
// (libbz2). The CRC-32 and the declared size are held against what comes
// out, and the compressed stream must end exactly where the span ends.
// zlib and libbz2 are opened on first use, so an action that opens no
// archive never loads them.
//
//   KVN_ASSIGN_OR_RETURN(EntryDecoder decoder, EntryDecoder::create());
//   KVN_TRY(decoder.decode(archive, span, [&](const char* data, std::size_t n) { return out.write(data, n); }));
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "store/archive_file.h"

namespace kvn::store {

struct EntrySpan {
  std::string_view name;  // as the player reads it, for the messages
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t data_start = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
};

// Each decoder keeps its buffers and inflate state from entry to entry;
// one per thread.
class EntryDecoder {
 public:
  using Sink = std::function<Status(const char* data, std::size_t size)>;

  // Fails with the player's text when zlib cannot be loaded.
  [[nodiscard]] static Result<EntryDecoder> create();

  EntryDecoder(EntryDecoder&&) noexcept;
  EntryDecoder& operator=(EntryDecoder&&) noexcept;
  ~EntryDecoder();

  // Feeds the entry's bytes to `write`, never more than the declared size.
  // Refused: a method other than 0, 8 and 12 (the caller names those
  // first); a count other than the declared size (kBadEntrySize); damaged
  // compressed data, a CRC-32 that does not match, and a stream that ends
  // before its compressed size does (each as a damaged archive).
  [[nodiscard]] Status decode(const ArchiveFile& archive, const EntrySpan& entry, const Sink& write);

 private:
  struct State;
  explicit EntryDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kvn::store
