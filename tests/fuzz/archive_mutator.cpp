// libFuzzer's mutations for the archive target, with one addition: every
// other mutant has the CRC-32 and sizes of each entry that still
// decompresses written back into its headers. A mutated byte of data
// otherwise only ever meets the CRC-32 check, and the oracles that compare
// written files with their spans would see little beyond refusals. Only the
// libFuzzer build has it (it calls into libFuzzer); the seed driver runs the
// same target without it.
#include <bzlib.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

// Entries that decompress to more are left as they are.
constexpr std::size_t kMaxRepairedBytes = 1u << 20;

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Content {
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
};

// The content of a span, when it decompresses whole by its method.
std::optional<Content> content_of(std::uint16_t method, const std::uint8_t* data, std::size_t size) {
  static std::vector<char> out(kMaxRepairedBytes);  // libFuzzer mutates on one thread
  std::size_t produced = 0;
  if (method == 0) {
    if (size > out.size()) return std::nullopt;
    std::memcpy(out.data(), data, size);
    produced = size;
  } else if (method == 8) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    produced = out.size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
  } else if (method == 12) {
    unsigned length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffDecompress(out.data(), &length, reinterpret_cast<char*>(const_cast<std::uint8_t*>(data)),
                                   static_cast<unsigned>(size), 0, 0) != BZ_OK)
      return std::nullopt;
    produced = length;
  } else {
    return std::nullopt;
  }
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(produced));
  return Content{static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(produced)};
}

// For each central header found in the bytes (zip64 entries aside), the
// CRC-32 and uncompressed size of what its local span decompresses to, in
// the central header, the local header and a signed data descriptor.
void repair_entries(std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + 46 <= size; ++at) {
    if (get32(data + at) != 0x02014b50) continue;
    const std::uint8_t* c = data + at;
    const std::uint16_t method = get16(c + 10);
    const std::uint32_t compressed = get32(c + 20);
    const std::uint32_t local = get32(c + 42);
    if (compressed == 0xFFFFFFFF || local == 0xFFFFFFFF || std::size_t{local} + 30 > size) continue;
    std::uint8_t* l = data + local;
    if (get32(l) != 0x04034b50) continue;
    const std::size_t data_start = std::size_t{local} + 30 + get16(l + 26) + get16(l + 28);
    if (data_start > size || compressed > size - data_start) continue;
    const auto content = content_of(method, data + data_start, compressed);
    if (!content) continue;
    put32(data + at + 16, content->crc);
    put32(data + at + 24, content->size);
    if (get16(l + 6) & 0x0008) {
      const std::size_t descriptor = data_start + compressed;
      if (descriptor + 16 <= size && get32(data + descriptor) == 0x08074b50) {
        put32(data + descriptor + 4, content->crc);
        put32(data + descriptor + 8, compressed);
        put32(data + descriptor + 12, content->size);
      }
    } else if (get32(l + 18) != 0xFFFFFFFF) {
      put32(l + 14, content->crc);
      put32(l + 18, compressed);
      put32(l + 22, content->size);
    }
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (seed & 1) repair_entries(data, size);
  return size;
}
