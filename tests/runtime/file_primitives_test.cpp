// The runner's file primitives on real files in a temporary folder, with the
// move retried on a virtual clock.
#include "runtime/file_primitives.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "runtime/json_equality.h"
#include "runtime/live_editor_config.h"
#include "runtime/runtime_seams.h"
#include "runtime/whole_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvn::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks that files are replaced whole or not at all, that readers refuse bad or oversized input,
// and that path and name rules hold. ReplaceTest passes the primitives a host whose file
// operations and clock are test doubles, so busy moves, failures and pauses are scripted and then
// counted. The remaining tests call the primitives directly, and the memory test does so in a
// child process with a capped heap. Folder listings are sorted because directory iteration has no
// fixed order; comparing them with an exact vector also exposes a leftover temporary file.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReplaceTest : public ::testing::Test {
 protected:
  // Starts from the system host and swaps in the fixture's file operations and clock. The host
  // points at members of the fixture, so it must not outlive the test that asked for it.
  RuntimeHost host() {
    RuntimeHost h = system_runtime_host();
    h.files = &files_;
    h.clock = &clock_;
    return h;
  }
  test::TempDir dir_;
  test::CountingFiles files_;
  test::VirtualClock clock_;
};

// The keys are set out of order on purpose: "stage" goes in first and comes out last. Empty
// containers stay on one line, "ü" is written as it is, and the quote and the line break are
// escaped.
TEST_F(ReplaceTest, WritesSortedPrettyJsonWithoutFinalLineBreak) {
  json status = json::object();
  status["stage"] = "verifying";
  status["message"] = nullptr;
  status["list"] = json::array();
  status["empty"] = json::object();
  // The nested braces become an object because every inner pair starts with a string; {1.5, "..."}
  // starts with a number and so becomes an array.
  status["nested"] = {{"b", 1}, {"a", {1.5, "ü\"\n"}}};
  ASSERT_TRUE(write_json_file_atomic(dir_ / "new/deeper/status.json", status, host()));
  const std::string text = test::read_file(dir_ / "new/deeper/status.json");
  EXPECT_EQ(text,
            "{\n  \"empty\": {},\n  \"list\": [],\n  \"message\": null,\n  \"nested\": {\n    \"a\": [\n      1.5,\n"
            "      \"ü\\\"\\n\"\n    ],\n    \"b\": 1\n  },\n  \"stage\": \"verifying\"\n}");
  // Neither folder existed before the write, so the single name shows both that they were created
  // and that no temporary file stayed behind.
  EXPECT_EQ(names_in(dir_ / "new/deeper"), std::vector<std::string>{"status.json"});
}

// Folders made for a file (the product folder's copies of a package's Mod
// Manager among them) carry no write access for group and others, whatever
// the umask.
TEST_F(ReplaceTest, FoldersItMakesAreNotWritableByOthersUnderAnyUmask) {
  const fs::path folder = dir_ / "Vantrel/Packages/p/b/Mod Manager";
  // The umask belongs to the whole process. With 0 it masks nothing, so the modes found below come
  // from the code under test and not from the environment.
  const mode_t before = ::umask(0);
  // The result is kept and asserted after the umask is restored: a failing ASSERT_TRUE returns
  // from the test at once and would leave later tests running with a umask of 0.
  auto written = replace_file_atomic(folder / "Tarsa Mod Manager.json", "{}", host());
  ::umask(before);
  ASSERT_TRUE(written) << written.error();
  // Climbs from the deepest folder to the one just below the temporary root, which the replacement
  // did not create.
  for (fs::path f = folder; f != dir_.path(); f = f.parent_path()) {
    // The mask 022 picks the write bits of group and others.
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 022, 0u) << f;
  }
}

TEST_F(ReplaceTest, RetriesAPassingHoldOnTheVirtualClock) {
  test::write_file(dir_ / "t.json", "old");
  // Three moves answer busy and the fourth goes through, which gives three pauses of 50 ms. They
  // pass on the virtual clock, so the test does not wait for them.
  files_.busy_moves = 3;
  ASSERT_TRUE(replace_file_atomic(dir_ / "t.json", "new", host()));
  EXPECT_EQ(test::read_file(dir_ / "t.json"), "new");
  EXPECT_EQ(clock_.pauses(), std::vector<std::chrono::steady_clock::duration>(3, std::chrono::milliseconds(50)));
}

TEST_F(ReplaceTest, GivesUpAfterTenAttemptsAndLeavesNoTemporaryFile) {
  test::write_file(dir_ / "t.json", "old");
  // Far more busy answers than there are attempts, so the retry limit ends the loop and not a move
  // that succeeds.
  files_.busy_moves = 1000;
  files_.busy_message = "Permission denied (os error 13)";
  auto result = replace_file_atomic(dir_ / "t.json", "new", host());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Permission denied (os error 13)");
  EXPECT_EQ(files_.busy_answers, 10);
  // Ten attempts have nine gaps between them; there is no pause after the last one. The error of
  // the busy move is returned unchanged and the old content stays in place.
  EXPECT_EQ(clock_.pauses().size(), 9u);
  EXPECT_EQ(test::read_file(dir_ / "t.json"), "old");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"t.json"});
}

TEST_F(ReplaceTest, AFinalErrorIsNotRetried) {
  // The first counted operation fails with an injected error instead of a busy answer. The target
  // did not exist before, so the empty folder below shows that neither it nor a temporary file
  // remains.
  files_.failing = {1};
  auto result = replace_file_atomic(dir_ / "t.json", "new", host());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), test::CountingFiles::injected(1));
  EXPECT_TRUE(clock_.pauses().empty());
  EXPECT_TRUE(names_in(dir_.path()).empty());
}

TEST_F(ReplaceTest, APathWithoutAFolderIsRefused) {
  // A bare name has an empty parent path. It is refused and not taken as relative to the working
  // directory.
  auto result = replace_file_atomic(fs::path("t.json"), "x", host());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Нет папки назначения.");
}

TEST_F(ReplaceTest, ALinkedFolderIsRefusedBeforeAnythingIsCreated) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  auto result = replace_file_atomic(dir_ / "link/sub/t.json", "x", host());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Ссылки и junction не поддерживаются: " + (dir_ / "link").string());
  // Looked up through the real folder: had "sub" been created by way of the link, it would appear
  // here. The error names the link itself, not the longer path that was asked for.
  EXPECT_FALSE(fs::exists(dir_ / "real/sub"));
}

TEST(ReadJsonFile, AcceptsOneValueWithTrailingWhiteSpaceOnly) {
  test::TempDir dir;
  struct Case {
    std::string text;
    bool ok;
  };
  // Space, CR, LF and tab may follow the value, but a second value or a leading byte-order mark is
  // refused. The last two rows fix the nesting limit: 127 open brackets are read, 128 are not.
  const std::vector<Case> cases = {
      {"{\"a\": [1, 2.5, null]} \r\n\t", true},
      {"", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"[1] [2]", false},
      {std::string(127, '[') + std::string(127, ']'), true},
      {std::string(128, '[') + std::string(128, ']'), false},
  };
  for (const auto& c : cases) {
    test::write_file(dir / "f.json", c.text);
    auto value = read_json_file(dir / "f.json");
    EXPECT_EQ(value.has_value(), c.ok) << c.text.substr(0, 20);
    // The error may be looked at only when there is one, so a case that wrongly succeeds is
    // reported above and skipped here. A message about content must not contain the path, unlike
    // the one for a missing file.
    if (!c.ok && !value) {
      EXPECT_EQ(value.error().find((dir / "f.json").string()), std::string::npos);
    }
  }
}

TEST(ReadJsonFile, ReadsALargeFileAndNamesThePathOfAMissingOne) {
  test::TempDir dir;
  // Each item takes 39 bytes with its quotes and comma, so passing 20,000,000 bytes needs 512,821
  // of them. The final 0 takes the place a trailing comma would leave empty and brings the list to
  // 512,822 values.
  std::string big = "[";
  while (big.size() < 20'000'000) big += "\"abcdefghijklmnopqrstuvwxyz0123456789\",";
  big += "0]";
  test::write_file(dir / "big.json", big);
  auto value = read_json_file(dir / "big.json");
  ASSERT_TRUE(value) << value.error();
  EXPECT_GT(value->size(), 500000u);

  auto missing = read_json_file(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "missing.json").string() + ": No such file or directory (os error 2)");
}

// A FIFO where a file is expected fails at once with the path: no reader
// waits for a writer that never comes (while the runner holds its lock).
TEST(FileReaders, AFifoInPlaceOfAFileFailsAtOnce) {
  test::TempDir dir;
  const fs::path fifo = dir / "kvn-install.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused = fifo.string() + ": not a regular file";
  auto json_value = read_json_file(fifo);
  ASSERT_FALSE(json_value);
  EXPECT_EQ(json_value.error(), refused);
  auto digest = package_file_sha256(fifo);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error(), refused);
  // This reader returns the bare reason; the two above put the path in front of it. Callers that
  // want the path here must add it themselves.
  auto bytes = read_whole_file(fifo);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "not a regular file");
}

// A document's memory stays bounded whatever its shape: each file at or
// past a reader's limits is read or refused with a message by a process
// whose heap is capped at 256 MiB, which running out would end on a signal.
TEST(FileReaders, MemoryStaysBoundedForEveryShapeAtTheLimits) {
  // A list of n one-character items is 2n + 1 bytes long: n items, n - 1 commas and two brackets.
  // The cases below use this to land just under or just over a byte limit.
  auto list = [](const std::string& item, std::size_t count) {
    std::string text = "[";
    text.reserve(count * (item.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) {
      if (i) text += ',';
      text += item;
    }
    return text + "]";
  };
  // Counting from 10,000,000 keeps the keys distinct and eight digits wide, so the size grows
  // evenly with the count.
  auto members = [](std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + std::to_string(10'000'000 + i) + "\":{}";
    return text + "}";
  };
  struct Case {
    std::string name;
    std::string reader;  // "json" or "editor" (le_config.json)
    // A function and not a string, so that a document is built when its case runs and freed once
    // written, instead of all the large texts being held at once.
    std::function<std::string()> text;
    std::string expected;  // on standard error; empty: read
  };
  const std::string too_many = "too many values, expected at most ";
  const std::string damaged_config = "KVN_RUNTIME_CONFIG: Настройки Live Editor повреждены.";
  // The list itself counts as a value: kMaxJsonValues zeros make one value too many, while one
  // item fewer is still read. For the editor's reader, too many values are reported as damaged
  // settings. Its last case expects "no package", the name of the folder the helper passes on,
  // because reaching that folder proves the settings were accepted.
  const std::vector<Case> cases = {
      {"zeros up to the size cap", "json", [&] { return list("0", kMaxJsonFileBytes / 2 - 1); }, too_many},
      {"one value past the count", "json", [&] { return list("0", kMaxJsonValues); }, too_many},
      {"past the size cap", "json", [&] { return list("0", kMaxJsonFileBytes / 2 + 1); }, "слишком большой файл JSON."},
      {"empty objects at the count", "json", [&] { return list("{}", kMaxJsonValues - 1); }, ""},
      {"empty arrays at the count", "json", [&] { return list("[]", kMaxJsonValues - 1); }, ""},
      {"29-character strings at the count", "json", [&] { return list('"' + std::string(29, 's') + '"', kMaxJsonValues - 1); }, ""},
      {"members at the count", "json", [&] { return members(kMaxJsonValues / 2 - 1); }, ""},
      {"settings of 16 MiB", "editor", [&] { return list("{}", 16 * 1024 * 1024 / 3); }, "файл больше 4 МиБ"},
      {"settings at the size cap", "editor", [&] { return list("0", kMaxEditorConfigBytes / 2 - 1); }, damaged_config},
      {"settings at the count", "editor", [&] { return list("{}", kMaxEditorConfigValues - 1); }, "no package"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The helper hands the editor's reader the parent folder and not the file, so the settings
    // must carry exactly this name to be found.
    const fs::path file = dir / (c.reader == "json" ? "doc.json" : "le_config.json");
    test::write_file(file, c.text());
    auto child = test::run_child(KVN_RUNTIME_HELPER, {"read", "256", c.reader, file.string()});
    // A negative exit code stands for an end by signal, which is how running out of heap would
    // show. It is checked first, since the status means nothing otherwise.
    ASSERT_GE(child.exit_code, 0) << c.name << " ended on a signal: " << child.err;
    if (c.expected.empty()) {
      EXPECT_EQ(child.exit_code, 0) << c.name << ": " << child.err;
    } else {
      EXPECT_EQ(child.exit_code, 1) << c.name;
      EXPECT_NE(child.err.find(c.expected), std::string::npos) << c.name << ": " << child.err;
    }
  }
}

TEST(RefuseLinkedPath, NamesTheLinkedAncestorOfAMissingFile) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "junction");
  auto result = refuse_linked_path(dir / "junction/missing.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Ссылки и junction не поддерживаются: " + (dir / "junction").string());
  // Missing folders on the way are no reason to refuse; a link among the existing ancestors is.
  EXPECT_TRUE(refuse_linked_path(dir / "real/missing/deeper.txt"));
}

TEST(ResolvePackagePath, RefusesUnsafeTextsInTheirOrder) {
  const fs::path root = "/pkg";
  const std::string relative = "Недопустимый относительный путь.";
  const std::string in_package = "Недопустимый путь в комплекте.";
  // The last row fixes the order of the checks: "./:" has both a "." segment and a colon, and the
  // colon's message wins. An empty text, an empty segment, "." and ".." get the other message.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", relative},      {"C:x", in_package},  {"a:b", in_package},   {"/a", in_package},
      {"\\a", in_package}, {"a//b", relative},   {"a/", relative},      {"a/./b", relative},
      {"a/../b", relative}, {"..", relative},    {"a\\\\b", relative},  {"./:", in_package},
  };
  for (const auto& [text, message] : refused) {
    auto result = resolve_package_path(root, text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), message) << text;
  }
  // A backslash separates folders just like a slash, and a name of three dots is an ordinary name,
  // not a step upwards.
  EXPECT_EQ(resolve_package_path(root, "a\\b").value(), fs::path("/pkg/a/b"));
  EXPECT_EQ(resolve_package_path(root, "...").value(), fs::path("/pkg/..."));
}

TEST(PackageFiles, ListsSortedByBytesWithDigests) {
  test::TempDir dir;
  test::write_file(dir / "b.txt", "b");
  test::write_file(dir / "A.txt", "A");
  test::write_file(dir / "a/z.txt", "z");
  // An empty folder adds no entry, so the listing below still has three files. Byte order puts
  // "A.txt" before "a/z.txt", as capitals sort before small letters.
  fs::create_directory(dir / "empty");
  auto listing = list_package_files(dir.path());
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ((*listing)[0].path, "A.txt");
  EXPECT_EQ((*listing)[1].path, "a/z.txt");
  EXPECT_EQ((*listing)[2].path, "b.txt");
  EXPECT_EQ((*listing)[0].bytes, 1u);
  EXPECT_EQ((*listing)[0].sha256, "559aead08264d5795d3909718cdd05abd49572e84fe55590eef31a88a08fdffd");

  // The link leads to a regular file inside the same package and still makes the whole listing
  // fail, with the link's own path in the message.
  fs::create_symlink(dir / "b.txt", dir / "a/link.txt");
  auto linked = list_package_files(dir.path());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Ссылки и junction не поддерживаются: " + (dir / "a/link.txt").string());
}

TEST(PackageFiles, HashesAcrossBlockBoundariesAndNamesAMissingFile) {
  test::TempDir dir;
  // Two full blocks and seven bytes more, so the hash has to carry over two block boundaries and
  // end on a short read. The listing and the single-file digest must agree.
  test::write_file(dir / "big.bin", std::string(kHashBlockBytes * 2 + 7, 'x'));
  auto listing = list_package_files(dir.path());
  ASSERT_TRUE(listing);
  EXPECT_EQ((*listing)[0].bytes, kHashBlockBytes * 2 + 7);
  EXPECT_EQ(package_file_sha256(dir / "big.bin").value(), (*listing)[0].sha256);
  auto missing = package_file_sha256(dir / "none.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "none.bin").string() + ": No such file or directory (os error 2)");
}

TEST(SafeModFileName, FollowsTheWindowsNameRules) {
  // Empty names and names of dots alone become "Mod". A device name counts in any letter case and
  // also before an extension, but COM0 and CONSOLE are not reserved. In " my:mod? " the outer
  // spaces go and the two forbidden characters turn into underscores.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Mod"},           {"...", "Mod"},        {"con", "Mod_con"},   {"Com1.part", "Mod_Com1.part"},
      {"COM0", "COM0"},      {"CONSOLE", "CONSOLE"}, {" my:mod? ", "my_mod_"}, {"a\tb", "a_b"},
      {"..x..", "x"},        {"Проект", "Проект"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_mod_file_name(in), out) << in;
  EXPECT_EQ(safe_mod_file_name(std::string(150, 'n')), std::string(100, 'n'));
  std::string cyrillic;
  for (int i = 0; i < 120; ++i) cyrillic += "ж";
  EXPECT_EQ(safe_mod_file_name(cyrillic).size(), 200u);  // 100 characters of two bytes
}

TEST(IsOwnAutorunScript, MatchesTheProductsScriptsOnly) {
  // Either separator and any letter case match, and nothing needs to stand between "kvn_" and
  // ".lua". The folders must start the path, so the same script below "mods/" does not count.
  EXPECT_TRUE(is_own_autorun_script("LUA\\Autorun\\KVN_x.LUA"));
  EXPECT_TRUE(is_own_autorun_script("lua/autorun/kvn_.lua"));
  EXPECT_FALSE(is_own_autorun_script("lua/autorun/kvn_.txt"));
  EXPECT_FALSE(is_own_autorun_script("lua/autorun/other.lua"));
  EXPECT_FALSE(is_own_autorun_script("mods/lua/autorun/kvn_a.lua"));
}

TEST(JsonValuesEqual, KeepsTheKindOfNumbers) {
  // The library's own == calls 1 and 1.0 equal, so it cannot replace this comparison. Signed and
  // unsigned storage of the same value still match.
  EXPECT_FALSE(json_values_equal(json(1), json(1.0)));
  EXPECT_TRUE(json_values_equal(json(std::uint64_t{5}), json(std::int64_t{5})));
  EXPECT_FALSE(json_values_equal(json(std::uint64_t{5}), json(std::int64_t{-5})));
  EXPECT_TRUE(json_values_equal(json::parse(R"({"a":[1,{"b":2.5}]})"), json::parse(R"({"a":[1,{"b":2.5}]})")));
  EXPECT_FALSE(json_values_equal(json::parse(R"({"a":[12]})"), json::parse(R"({"a":[12.0]})")));
  // A member that is null differs from a member that is absent.
  EXPECT_FALSE(json_values_equal(json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":null})")));
  EXPECT_FALSE(json_values_equal(json::parse("[1,2]"), json::parse("[2,1]")));
}

}  // namespace
}  // namespace kvn::runtime
