/*
 * Answers a request path with one decompressed file of the embedded table. serve turns the path
 * into an ordered list of candidate keys, looks each one up with find and unpacks the first hit,
 * taking the MIME type from the entry that answered and not from the request. The last candidate
 * is the page itself, so an unknown path ends there and gets HTML. Escapes are decoded before the
 * keys are built, so the table is searched with plain UTF-8 text. Nothing in the provider changes
 * between calls.
 */
#include "shell/assets.h"

#include <cstdio>

#include <brotli/decode.h>

#include "core/text.h"

namespace kvn::shell {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed, std::size_t original_size) {
  std::string out(original_size, '\0');
  std::size_t size = original_size;
  auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // The decoder reads size as the room it has and sets it to the bytes it wrote, so a stream that
  // ends short is refused just like one that would not fit.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != original_size) return fail("damaged embedded asset");
  return out;
}

std::string mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot counts only after the last slash: in "/v1.2/readme" the dot at 3 lies before the slash
  // at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext = core::ascii_lower(path.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

namespace {

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string replace_invalid_utf8(const std::string& bytes) {
  if (core::is_valid_utf8(bytes)) return bytes;
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The longest valid sequence starting here, 1 to 4 bytes.
    std::size_t len = 0;
    // Growing n from 1 stops at the first valid length, which is one whole character.
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
      if (core::is_valid_utf8(std::string_view(bytes).substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape needs two hex digits: "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" and "%zz"
    // are kept as they are.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = core::hex_digit_value(path[i + 1]), lo = core::hex_digit_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  return replace_invalid_utf8(bytes);
}

const EmbeddedAsset* AssetProvider::find(std::string_view key) const {
  for (const auto& entry : set_.table)
    if (entry.path == key) return &entry;
  return nullptr;
}

std::vector<std::string> AssetProvider::candidate_keys(std::string_view request_path) {
  std::string path = percent_decode_path(request_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::string key = "/" + path;
  // "/guide/" gives "/guide", "/guide.html", "/guide/index.html" and "/index.html", in that order.
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

Result<ServedAsset> AssetProvider::serve(std::string_view request_path) const {
  auto keys = candidate_keys(request_path);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const EmbeddedAsset* entry = find(keys[i]);
    if (entry == nullptr) {
      if (i + 1 < keys.size()) std::fprintf(stderr, "asset %s not found, trying %s\n", keys[i].c_str(), keys[i + 1].c_str());
      continue;
    }
    // A damaged entry ends the request with an error; the later candidates are not tried.
    KVN_ASSIGN_OR_RETURN(std::string bytes,
                         brotli_decompress({entry->data, entry->compressed_size}, entry->original_size));
    return ServedAsset{std::string(entry->path), mime_type_for(entry->path), std::move(bytes)};
  }
  return fail("the page is missing from the embedded assets");
}

}  // namespace kvn::shell
