// The asset server's lookup against the real embedded page: every path of
// the origin gets an answer, files come back decompressed with their type.
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "shell/app_context.h"

namespace kvn::shell {
namespace {

// Goes through unsigned char first, because a plain char of 0x80 or more may be negative and would
// fill the upper bits when widened. The bytes 00 00 00 96 give 150. The caller makes sure that
// four bytes exist from `at` on.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(EmbeddedAssets, TheTableHoldsThePageAndEveryFileDecompresses) {
  AssetProvider assets(frontend_assets());
  ASSERT_NE(assets.find("/index.html"), nullptr);
  std::size_t scripts = 0, styles = 0, fonts = 0;
  for (const auto& entry : assets.entries()) {
    // The table's own original_size is handed to the decompressor, and the result must have just
    // that length, so a wrong size in the table fails here as well as damaged data.
    auto bytes = brotli_decompress({entry.data, entry.compressed_size}, entry.original_size);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.original_size) << entry.path;
    // The bool counts as 0 or 1. The totals below require just one entry script and one entry
    // style sheet, which the next test relies on when it looks for the script by the same pattern.
    scripts += entry.path.starts_with("/assets/index-") && entry.path.ends_with(".js");
    styles += entry.path.starts_with("/assets/index-") && entry.path.ends_with(".css");
    fonts += entry.path.ends_with(".woff2");
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(styles, 1u);
  EXPECT_EQ(fonts, 11u);
  ASSERT_EQ(assets.script_hashes().size(), 1u);
  // A SHA-256 digest is 32 bytes, or 44 characters in base64. With the 8 characters of 'sha256-
  // and its opening quote, and the closing quote, that makes 53.
  EXPECT_EQ(assets.script_hashes()[0].size(), 53u);
  EXPECT_TRUE(assets.script_hashes()[0].starts_with("'sha256-"));
}

// The pages loaded on first use come as chunks the entry script names by
// path; each of them (and its style sheet) must be in the table, or the
// page would fall back to index.html and fail to load.
TEST(EmbeddedAssets, EveryChunkTheEntryScriptLoadsIsServed) {
  AssetProvider assets(frontend_assets());
  const EmbeddedAsset* entry_script = nullptr;
  for (const auto& entry : assets.entries())
    if (entry.path.starts_with("/assets/index-") && entry.path.ends_with(".js")) entry_script = &entry;
  ASSERT_NE(entry_script, nullptr);
  auto script = brotli_decompress({entry_script->data, entry_script->compressed_size}, entry_script->original_size);
  ASSERT_TRUE(script.has_value());
  // Finds paths in the script's text without a leading slash, so one is added before the lookup. A
  // path named twice is checked and counted twice.
  const std::regex chunk_path(R"(assets/[A-Za-z0-9_.-]+\.(js|css))");
  std::size_t scripts = 0, styles = 0;
  for (std::sregex_iterator it(script->begin(), script->end(), chunk_path), end; it != end; ++it) {
    const std::string path = "/" + it->str();
    auto served = assets.serve(path);
    ASSERT_TRUE(served.has_value()) << path;
    // An answer alone proves nothing, because an unknown path is answered with index.html. Only
    // the served path shows that the chunk itself was found.
    EXPECT_EQ(served->path, path);
    (path.ends_with(".js") ? scripts : styles) += 1;
  }
  // The account, settings and careers pages at least.
  EXPECT_GE(scripts, 3u);
  EXPECT_GE(styles, 3u);
  auto page = assets.serve("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->bytes.find("rel=\"preload\""), std::string::npos);
}

// Covers the fallback to the page for the root, an empty path and routes without a file, a
// trailing slash that is ignored, and escapes decoded before the lookup: %32%36 is "26", so
// "zaro%32%36.png" finds "zaro26.png".
TEST(EmbeddedAssets, EveryPathOfTheOriginGetsAnAnswer) {
  AssetProvider assets(frontend_assets());
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},
      {"/library/settings", "/index.html", "text/html; charset=utf-8"},
      {"/assets/brand/korv.svg", "/assets/brand/korv.svg", "image/svg+xml"},
      {"/assets/brand/korv.svg/", "/assets/brand/korv.svg", "image/svg+xml"},
      {"/assets/game-versions/zaro%32%36.png", "/assets/game-versions/zaro26.png", "image/png"},
      {"/assets/mods/vantrel-v5-cover.webp", "/assets/mods/vantrel-v5-cover.webp", "image/webp"},
  };
  for (const auto& c : cases) {
    auto served = assets.serve(c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
  }
  auto logo = assets.serve("/assets/game-versions/zaro26.png");
  ASSERT_TRUE(logo.has_value());
  // The reads below reach up to byte 23, so the length has to be checked first.
  ASSERT_GT(logo->bytes.size(), 24u);
  EXPECT_EQ(logo->bytes.substr(1, 3), "PNG");
  // A PNG has an 8-byte signature, then the length and type of its first chunk in 4 bytes each.
  // Width therefore starts at byte 16 and height at byte 20, both big-endian.
  EXPECT_EQ(big_endian(logo->bytes, 16), 150u);
  EXPECT_EQ(big_endian(logo->bytes, 20), 40u);
  auto page = assets.serve("/");
  EXPECT_NE(page->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->bytes.find("<html lang=\"ru\">"), std::string::npos);
}

TEST(EmbeddedAssets, RequestPathsAreDecodedAndFallBackInOrder) {
  // The order decides which file wins: the exact path, then with ".html", then its folder's index,
  // and the main page last. The trailing slash is dropped before the keys are built.
  EXPECT_EQ(AssetProvider::candidate_keys("/a/b/"),
            (std::vector<std::string>{"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}));
  EXPECT_EQ(AssetProvider::candidate_keys("/")[0], "/index.html");
  EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode_path("/%D0%9C"), "/М");
  // 0xFF can't occur in UTF-8, so it becomes the replacement character U+FFFD, whose bytes are EF
  // BF BD. The two escapes in the line above form one valid Cyrillic letter.
  EXPECT_EQ(percent_decode_path("/%FFx"), "/\xEF\xBF\xBDx");
  // Escapes that aren't two hex digits, or are cut off by the end, stay in the path as written.
  EXPECT_EQ(percent_decode_path("/%zz%2"), "/%zz%2");
  EXPECT_EQ(mime_type_for("/assets/x.woff2"), "font/woff2");
  // The dot belongs to a folder here, so the file has no extension and gets the general binary
  // type.
  EXPECT_EQ(mime_type_for("/assets.d/file"), "application/octet-stream");
}

TEST(EmbeddedAssets, ADamagedEntryIsAFailureNotACrash) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x12, 0x34};
  EXPECT_FALSE(brotli_decompress(junk, 100).has_value());
}

}  // namespace
}  // namespace kvn::shell
