// The store's guards on real files: the streamed SHA-256 against a one-pass
// digest at the buffer's edges, and the metadata reader's cap and JSON rules.
#include "store/path_guards.h"

#include <gtest/gtest.h>

#include "fixtures/release_fixtures.h"
#include "support/fifo_guard.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

TEST(FileSha256, MatchesOnePassDigestAroundTheBufferSize) {
  test::TempDir dir;
  // Nothing, one byte, the buffer's size and one byte to either side, then three full buffers with
  // a short rest: the places where a read loop can drop or repeat bytes.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, platform::kHashBufferBytes - 1, platform::kHashBufferBytes,
                           platform::kHashBufferBytes + 1, 3 * platform::kHashBufferBytes + 17}) {
    std::string bytes(size, '\0');
    // i * 131 alone repeats every 256 bytes; the second term breaks that up. Byte 0 is 0, while
    // byte 256 is 0 ^ 2 = 2.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    test::write_file(dir / "f.bin", bytes);
    auto digest = file_sha256(dir / "f.bin");
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, test::sha256_hex(bytes)) << size;
  }
  EXPECT_THAT(file_sha256(dir / "f.bin"), SucceedsWith(test::sha256_hex(test::read_file(dir / "f.bin"))));
  test::write_file(dir / "empty", "");
  // The published SHA-256 of empty input, a check that doesn't lean on the test's own digest
  // helper.
  EXPECT_THAT(file_sha256(dir / "empty"),
              SucceedsWith("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(FileSha256, RefusesLinksAndReportsSystemErrors) {
  test::TempDir dir;
  test::write_file(dir / "real/f.bin", "x");
  fs::create_symlink(dir / "real/f.bin", dir / "link.bin");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  // Three kinds of link: the file itself, a folder on the way to it, and one whose target doesn't
  // exist. The last must give the link message and not the one for a missing file.
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_THAT(file_sha256(dir / "link.bin"), FailsWith(kLinkRefusedMessage));
  EXPECT_THAT(file_sha256(dir / "linked/f.bin"), FailsWith(kLinkRefusedMessage));
  EXPECT_THAT(file_sha256(dir / "dangling"), FailsWith(kLinkRefusedMessage));
  EXPECT_THAT(file_sha256(dir / "missing"), FailsWith("No such file or directory (os error 2)"));
  EXPECT_THAT(file_sha256(dir / "real"), FailsWith("Is a directory (os error 21)"));
}

// A FIFO in a package file's place (a launch or verify hashes every file)
// is refused at once, never waited on.
TEST(FileSha256, AFifoIsRefusedAtOnce) {
  test::TempDir dir;
  test::make_fifo(dir / "manifest.json");
  // Opening a FIFO to read normally blocks until a writer appears, so the call runs inside a
  // helper that keeps a regression from hanging the test run.
  auto digest = test::read_without_hanging(dir / "manifest.json", [&] { return file_sha256(dir / "manifest.json"); });
  EXPECT_THAT(digest, FailsWith("not a regular file"));
}

TEST(ReadMetadataFile, CapIsEightMebibytesFromTheReportedSize) {
  test::TempDir dir;
  // Two brackets and kMetadataCap - 2 spaces make exactly kMetadataCap bytes of valid JSON.
  std::string exact = "[" + std::string(kMetadataCap - 2, ' ') + "]";
  test::write_file(dir / "exact.json", exact);
  auto value = read_metadata_file(dir / "exact.json");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_TRUE(value->is_array());

  // A trailing space is still valid JSON, so the size alone is the reason for the refusal.
  test::write_file(dir / "over.json", exact + " ");
  EXPECT_THAT(read_metadata_file(dir / "over.json"), FailsWith(kMetadataTooLarge));
}

TEST(ReadMetadataFile, ValuesOfAnyTypeAndTheReadersRules) {
  test::TempDir dir;
  struct Case {
    std::string text;
    bool ok;
  };
  // Blanks around the value are fine, but a second value, stray text or a byte order mark is not.
  // Arrays may nest 127 deep; 128 is refused.
  const Case cases[] = {
      {"[]", true},
      {"null", true},
      {" \t\r\n{\"a\":1,\"a\":2} \n", true},
      {"{} {}", false},
      {"{} x", false},
      {"\xEF\xBB\xBF{}", false},
      {std::string(127, '[') + std::string(127, ']'), true},
      {std::string(128, '[') + std::string(128, ']'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    test::write_file(dir / "m.json", c.text);
    auto value = read_metadata_file(dir / "m.json");
    EXPECT_EQ(value.has_value(), c.ok) << (value ? value->dump() : value.error());
  }
  test::write_file(dir / "m.json", "{\"a\":1,\"a\":2}");
  // The last of two equal keys wins here; the reader itself doesn't refuse them.
  EXPECT_EQ((*read_metadata_file(dir / "m.json"))["a"], 2);
  // In the second line the t of "tru" is column 8, so the brace standing where the e should be is
  // column 11, the place the error reports.
  test::write_file(dir / "m.json", "{\n  \"a\": tru}");
  auto bad = read_metadata_file(dir / "m.json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().ends_with(" at line 2 column 11")) << bad.error();
}

// However small its values, a file holds at most kMetadataValues of them.
TEST(ReadMetadataFile, ValueCountIsCapped) {
  test::TempDir dir;
  // Builds an array of that many zeros: zeros(3) gives [0,0,0].
  auto zeros = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
  };
  // The array counts as a value itself, so 99999 zeros reach the cap of 100000 and one more zero
  // passes it.
  test::write_file(dir / "at.json", zeros(kMetadataValues - 1));
  auto at = read_metadata_file(dir / "at.json");
  ASSERT_TRUE(at.has_value()) << at.error();
  EXPECT_EQ(at->size(), kMetadataValues - 1);
  test::write_file(dir / "past.json", zeros(kMetadataValues));
  auto past = read_metadata_file(dir / "past.json");
  ASSERT_FALSE(past.has_value());
  EXPECT_TRUE(past.error().starts_with("too many values, expected at most 100000 at line 1 column ")) << past.error();
}

TEST(ReadMetadataFile, LinkIsRefusedBeforeSizeOrParse) {
  test::TempDir dir;
  // Too large and without any JSON value, so the target would fail both later checks; getting the
  // link message shows that the link is tested first.
  test::write_file(dir / "big.json", std::string(kMetadataCap + 1, ' '));
  fs::create_symlink(dir / "big.json", dir / "link.json");
  EXPECT_THAT(read_metadata_file(dir / "link.json"), FailsWith(kLinkRefusedMessage));
}

}  // namespace
}  // namespace kvn::store
