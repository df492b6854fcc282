// The page's files, compiled into the executable as a table of
// Brotli-compressed entries, and the lookup the asset server uses: a
// requested path finds its file, or falls back to the page itself.
//
//   AssetProvider assets(frontend_assets());
//   if (auto file = assets.serve("/assets/game-versions/zaro26.png")) send(file->mime, file->bytes);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kvn::shell {

// One file of the table: its path (beginning with "/"), its bytes
// compressed with Brotli, and its size before compression.
struct EmbeddedAsset {
  std::string_view path;
  const std::uint8_t* data;
  std::size_t compressed_size;
  std::size_t original_size;
};

// The table, the script hashes (content-security source form) and the
// per-page hashes (none).
struct EmbeddedAssetSet {
  std::span<const EmbeddedAsset> table;
  std::vector<std::string> script_hashes;
};

struct ServedAsset {
  std::string path;  // the entry that answered
  std::string mime;
  std::string bytes;  // decompressed
};

// Decompresses one Brotli stream whose decompressed size is known.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed, std::size_t original_size);

// The MIME type for a path, by its extension.
std::string mime_type_for(std::string_view path);

// Percent-decoding of a request path; sequences that are not UTF-8 become
// U+FFFD, a malformed escape stays as written.
std::string percent_decode_path(std::string_view path);

class AssetProvider {
 public:
  AssetProvider() = default;
  explicit AssetProvider(EmbeddedAssetSet set) : set_(std::move(set)) {}

  // Exact lookup by key ("/index.html").
  const EmbeddedAsset* find(std::string_view key) const;
  // The candidate keys for a request path, in the order they are tried.
  static std::vector<std::string> candidate_keys(std::string_view request_path);
  // The first candidate that exists, decompressed; nullopt when even the
  // page is missing (never with the real table).
  Result<ServedAsset> serve(std::string_view request_path) const;

  std::span<const EmbeddedAsset> entries() const { return set_.table; }
  const std::vector<std::string>& script_hashes() const { return set_.script_hashes; }

 private:
  EmbeddedAssetSet set_;
};

// The front end's table, generated at build time (a separate library, so a
// shell built for tests can do without it).
EmbeddedAssetSet frontend_assets();

}  // namespace kvn::shell
