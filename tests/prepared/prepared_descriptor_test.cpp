// The prepared descriptor: its strict JSON reader, the checks of a prepared
// folder (each refusal from a release that is valid but for one change),
// the receipt writer and the JSON value form.
#include "prepared/prepared_descriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/text.h"
#include "json/value_reader.h"
#include "prepared/builtin_prepared.h"
#include "prepared_fixture.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Has the shape of a lower-case SHA-256 digest, for tests that need a well-formed value and no
// matching content.
const std::string kHex = std::string(64, 'a');

std::string minimal_descriptor_text() {
  return R"({"schema":"kvn.prepared-zaro26.v2","gameFingerprint":")" + kHex + R"(","modSha256":")" + kHex +
         R"(","files":[{"path":"Data/a.toc","bytes":1,"sha256":")" + kHex +
         R"("}],"baselineSupport":[],"legacyFiles":1,"loaderSha256":")" + kHex + R"(","compiler":"c"})";
}

TEST(PreparedReader, ReadsAMinimalDescriptorWithOmittedListsAsEmpty) {
  auto d = parse_prepared_text(minimal_descriptor_text());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->schema, "kvn.prepared-zaro26.v2");
  EXPECT_TRUE(d->baseline_files.empty());
  EXPECT_TRUE(d->extra_mods.empty());
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0], (File{"Data/a.toc", 1, kHex}));
  EXPECT_EQ(d->legacy_files, 1u);
}

// One edit of the minimal text and the start of the message it must give. Just the start is
// compared, since the column at the end shifts with the edit.
struct ReaderCase {
  const char* name;
  std::function<std::string(std::string)> change;
  const char* message_start;
};

// Changes the first match. If the text is not found, the expectation records it and
// std::string::replace then throws std::out_of_range, so a case whose pattern has gone stale
// cannot pass unnoticed.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(PreparedReader, RefusesEveryMemberFaultWithTheReadersMessage) {
  // The number cases show that the written form decides the type: 1.0 and 1e2 are floating point
  // even though their values are whole. 18446744073709551616 is 2^64, one more than a u64 can
  // hold, and is reported as floating point too. An explicit null is not the same as an omitted
  // list: extraMods may be absent but not null.
  const std::vector<ReaderCase> cases = {
      {"extra member", [](std::string t) { return replace(t, R"("compiler":"c")", R"("compiler":"c","note":1)"); },
       "unknown field `note`, expected one of `schema`"},
      {"repeated member", [](std::string t) { return replace(t, R"("compiler":"c")", R"("compiler":"c","compiler":"d")"); },
       "duplicate field `compiler` at line 1 column "},
      {"missing legacyFiles", [](std::string t) { return replace(t, R"("legacyFiles":1,)", ""); },
       "missing field `legacyFiles` at line 1 column "},
      {"negative bytes", [](std::string t) { return replace(t, R"("bytes":1)", R"("bytes":-1)"); },
       "invalid value: integer `-1`, expected u64"},
      {"bytes with a fraction", [](std::string t) { return replace(t, R"("bytes":1)", R"("bytes":1.0)"); },
       "invalid type: floating point `1.0`, expected u64"},
      {"bytes with an exponent", [](std::string t) { return replace(t, R"("bytes":1)", R"("bytes":1e2)"); },
       "invalid type: floating point `100.0`, expected u64"},
      {"bytes beyond u64", [](std::string t) { return replace(t, R"("bytes":1)", R"("bytes":18446744073709551616)"); },
       "invalid type: floating point"},
      {"null extraMods", [](std::string t) { return replace(t, R"("compiler":"c")", R"("compiler":"c","extraMods":null)"); },
       "invalid type: null, expected a sequence"},
      {"null compiler", [](std::string t) { return replace(t, R"("compiler":"c")", R"("compiler":null)"); },
       "invalid type: null, expected a string"},
      {"unknown member of a file", [](std::string t) { return replace(t, R"("bytes":1,)", R"("bytes":1,"mode":0,)"); },
       "unknown field `mode`, expected one of `path`, `bytes`, `sha256`"},
      {"file without sha256", [&](std::string t) { return replace(t, R"(,"sha256":")" + kHex + R"("}])", "}]"); },
       "missing field `sha256`"},
      {"positional form", [](std::string) { return std::string("[\"kvn.prepared-zaro26.v2\"]"); },
       "invalid type: sequence, expected struct Prepared"},
      {"text after the object", [](std::string t) { return t + " x"; }, "trailing characters at line 1 column "},
  };
  for (const ReaderCase& c : cases) {
    auto d = parse_prepared_text(c.change(minimal_descriptor_text()));
    ASSERT_FALSE(d) << c.name;
    EXPECT_TRUE(d.error().starts_with(c.message_start)) << c.name << ": " << d.error();
    // Several of the expected starts stop before the position, so this checks separately that the
    // message carries one.
    EXPECT_NE(d.error().find(" at line "), std::string::npos) << c.name << ": " << d.error();
  }
}

TEST(PreparedReader, AcceptsBlanksAfterTheObjectAndANullBaselineDigest) {
  // A baseline digest of null reads as an absent one, unlike the null compiler refused above. The
  // blanks added to the end are accepted where " x" was refused.
  std::string text = replace(minimal_descriptor_text(), R"("modSha256")",
                             R"("baselineFiles":[{"path":"ZARO26.exe","bytes":7,"sha256":null}],"modSha256")");
  auto d = parse_prepared_text(text + " \t\r\n");
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->baseline_files.size(), 1u);
  EXPECT_EQ(d->baseline_files[0], (gamedata::GameFile{"ZARO26.exe", 7, std::nullopt}));
}

TEST(PreparedReader, ReadsTheFileWithinItsLimit) {
  test::TempDir dir;
  test::write_file(dir / "prepared.json", minimal_descriptor_text());
  EXPECT_TRUE(read_prepared_file(dir / "prepared.json"));
  // One byte above the limit. The size has to be what refuses it, because the message names the
  // limit and not a JSON fault.
  test::write_sized_file(dir / "big.json", kPreparedFileLimit + 1);
  auto big = read_prepared_file(dir / "big.json");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), (dir / "big.json").string() + " exceeds 16777216 bytes");
}

TEST(PreparedDeltaPath, AllowsOnlyTablesAndArchivesOfTheTwoTrees) {
  // Accepted paths start with Data/ or Patch/ and end in .toc or .cas, at any of the depths tried
  // here.
  for (const char* ok : {"Data/a.toc", "Patch/Win32/x/cas_01.cas", "Data/Win32/loc/en.toc"}) EXPECT_TRUE(is_prepared_delta_path(ok)) << ok;
  // These break one rule at a time: letter case of the folder or extension, another extension,
  // another root, a parent step, an empty part, a backslash, no file name, a part ending in a
  // space or dot, a drive prefix, and a wildcard. Windows drops trailing spaces and dots from
  // names, so such a path could land on a different file.
  for (const char* bad : {"data/a.toc", "Data/a.TOC", "Data/a.cat", "Data/a.sb", "Other/a.toc", "Data/../a.toc",
                          "Data//a.toc", "Data/a\\b.toc", "Data/", "Data/a /b.cas", "Data/a./b.toc", "C:/Data/a.toc", "Data/a?.toc"})
    EXPECT_FALSE(is_prepared_delta_path(bad)) << bad;
}

// A valid release on a synthetic installation, changed by each case.
class PreparedFolderCheck : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so edits never leak from one test to the
  // next. Later tests depend on the order and length of these two entries: files[0] is the table
  // with 13 bytes, files[1] the archive with 11.
  void SetUp() override {
    test::write_installation(dir_ / "game");
    release_ = test::ReleaseFixture::v3(dir_ / "prepared", dir_ / "game",
                                        {{"Data/Win32/globals.toc", "changed table"}, {"Patch/Win32/added.cas", "new archive"}});
  }
  // Reads the release folder on disk, so an edit made through d() has no effect until
  // release_.write() has run.
  Result<Prepared> validate() { return validate_prepared_descriptor(release_.folder); }
  // Writes the edited descriptor before validating. The write must leave the archives and the
  // loader alone, since some tests tamper with those first and expect the damage to be found. A
  // failed ASSERT here leaves just this helper, and the calling test goes on.
  void expect_refused(const std::string& message) {
    release_.write();
    auto d = validate();
    ASSERT_FALSE(d) << "expected: " << message;
    EXPECT_EQ(d.error(), message);
  }
  ordered_json& d() { return release_.descriptor; }
  // Gives a reference into the live descriptor. Assigning to d() as a whole invalidates it, so
  // call this again after a reset.
  ordered_json& support(int i) { return release_.descriptor["baselineSupport"][i]; }

  test::TempDir dir_;
  test::ReleaseFixture release_;
};

TEST_F(PreparedFolderCheck, AcceptsTheValidRelease) {
  auto d = validate();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->schema, kPreparedSchemaV3);
  EXPECT_EQ(d->files.size(), 2u);
  EXPECT_FALSE(d->baseline_files.empty());
}

TEST_F(PreparedFolderCheck, RefusesAnUnsupportedHeader) {
  const std::string unsupported = "Unsupported prepared archive descriptor";
  std::vector<std::function<void()>> changes = {
      [&] { d()["schema"] = "kvn.prepared-zaro26.V3"; },
      [&] { d()["schema"] = "kvn.prepared-zaro26.v4"; },
      [&] { d()["loaderSha256"] = std::string(64, '0'); },
      [&] { d()["loaderSha256"] = core::ascii_lower(std::string(kExpectedLoaderSha256)) + " "; },
      [&] { d()["legacyFiles"] = 0; },
      [&] { d()["files"] = ordered_json::array(); },
      [&] {
        // The 10001 entries have distinct, well-formed paths and none of the files exists. Getting
        // the header message shows that the count is judged before the entries are looked at.
        ordered_json many = ordered_json::array();
        for (int i = 0; i < 10001; ++i) many.push_back({{"path", "Data/f" + std::to_string(i) + ".cas"}, {"bytes", 1}, {"sha256", kHex}});
        d()["files"] = many;
      },
  };
  // A copy by value, because the changes edit the live descriptor. Restoring it before each change
  // keeps faults from adding up and hiding which one was refused.
  const ordered_json original = d();
  for (auto& change : changes) {
    d() = original;
    change();
    expect_refused(unsupported);
  }
}

TEST_F(PreparedFolderCheck, RefusesAnInconsistentBaseline) {
  const std::string fingerprint = d()["gameFingerprint"];
  std::string upper = fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  d()["gameFingerprint"] = upper;  // passes the hexadecimal test, not the comparison
  expect_refused("Prepared compatibility baseline is missing or changed");

  // Puts the right fingerprint back, so that the next refusal comes from the altered baseline
  // size.
  d()["gameFingerprint"] = fingerprint;
  d()["baselineFiles"][0]["bytes"] = 1;
  expect_refused("Prepared compatibility baseline is missing or changed");

  d()["schema"] = "kvn.prepared-zaro26.v2";  // v2 must not carry baseline files
  expect_refused("Prepared compatibility baseline is missing or changed");
}

TEST_F(PreparedFolderCheck, RefusesWrongStartupEntries) {
  const std::string lacks = "Prepared package lacks its startup file fingerprints";
  const ordered_json original = d();
  // The lambdas look up their entry when they run, which is after the reset in the loop. Both an
  // added copy and a removed entry are refused, so the list must be complete and free of extras.
  // The two digest cases cover length (63 digits) and alphabet (64 characters ending in g).
  std::vector<std::function<void()>> changes = {
      [&] { support(1)["path"] = "Data/initfs_win32"; },
      [&] { d()["baselineSupport"].push_back(support(0)); },
      [&] { d()["baselineSupport"].erase(3); },
      [&] { support(2)["bytes"] = 0; },
      [&] { support(3)["sha256"] = std::string(63, 'a'); },
      [&] { support(3)["sha256"] = std::string(63, 'a') + "g"; },
  };
  for (auto& change : changes) {
    d() = original;
    change();
    expect_refused(lacks);
  }
  d() = original;
  std::string upper = support(0)["sha256"];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  support(0)["sha256"] = upper;  // either letter case is a fingerprint here
  // Written by hand because expect_refused, which normally does this, is of no use for a release
  // that should pass.
  release_.write();
  EXPECT_TRUE(validate());
}

TEST_F(PreparedFolderCheck, RefusesInvalidFingerprintsAndExtraMods) {
  const ordered_json original = d();
  d()["modSha256"] = std::string(63, 'a');
  expect_refused("Invalid prepared fingerprint");

  d() = original;
  // The name is fine here, so a malformed digest of an extra mod gives the fingerprint message and
  // not the extra mod one.
  d()["extraMods"] = ordered_json::array({{{"name", "Other.tarsamod"}, {"sha256", "xyz"}}});
  expect_refused("Invalid prepared fingerprint");

  d() = original;
  ordered_json nine = ordered_json::array();
  // Names and digests are valid and the names differ, which leaves the count of nine as the reason
  // for refusal.
  for (int i = 0; i < 9; ++i) nine.push_back({{"name", "m" + std::to_string(i)}, {"sha256", std::string(64, 'B')}});
  d()["extraMods"] = nine;
  expect_refused("Invalid prepared extra mod");

  // An extra mod is given by a bare file name: separators, colons, an empty name, the parent
  // folder and a trailing dot are refused.
  for (const char* name : {"mods/a.tarsamod", "a:b", "", "..", "trailing."}) {
    d() = original;
    d()["extraMods"] = ordered_json::array({{{"name", name}, {"sha256", kHex}}});
    expect_refused("Invalid prepared extra mod");
  }

  d() = original;
  // Spaces and an ampersand are allowed in the name, and the digest may be in upper case.
  d()["extraMods"] = ordered_json::array({{{"name", "Kits & Faces.tarsamod"}, {"sha256", std::string(64, 'F')}}});
  release_.write();
  auto accepted = validate();
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->extra_mods.size(), 1u);
}

TEST_F(PreparedFolderCheck, RefusesBadDeltaEntries) {
  const ordered_json original = d();
  // Starts from the valid descriptor on each call, so the first entry differs in the given member
  // alone.
  auto set_first = [&](const char* key, ordered_json value) {
    d() = original;
    d()["files"][0][key] = std::move(value);
  };
  for (const char* path : {"data/Win32/globals.toc", "Data/Win32/globals.TOC", "Data/Win32/cas.cat", "Data/../x.toc"}) {
    set_first("path", path);
    expect_refused("Invalid prepared file path");
  }
  // A size of zero and a repeated path share the message for bad paths, so the text alone does not
  // tell which rule was broken.
  set_first("bytes", 0);
  expect_refused("Invalid prepared file path");
  d() = original;
  d()["files"].push_back(d()["files"][0]);
  expect_refused("Invalid prepared file path");
}

TEST_F(PreparedFolderCheck, RefusesADeltaThatDiffersFromItsEntry) {
  const ordered_json original = d();
  // The archive holds 11 bytes, so a declared size of 12 no longer matches the file.
  d()["files"][1]["bytes"] = 12;
  expect_refused("Prepared archive changed: Patch/Win32/added.cas");

  d() = original;
  std::string upper = d()["files"][0]["sha256"];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper case passes as a fingerprint but not the comparison with the computed digest, which is
  // exact. This is stricter than for the startup entries, where either case is accepted.
  d()["files"][0]["sha256"] = upper;
  expect_refused("Prepared archive changed: Data/Win32/globals.toc");

  d() = original;
  // With the size still 11, the hash is what has to notice the change.
  test::write_file(release_.folder / "files/Patch/Win32/added.cas", "new archivE");  // same size, one byte
  expect_refused("Prepared archive changed: Patch/Win32/added.cas");

  // A missing archive is reported as the system's error with the full path, not as a changed
  // archive.
  fs::remove(release_.folder / "files/Patch/Win32/added.cas");
  expect_refused((release_.folder / "files/Patch/Win32/added.cas").string() + ": No such file or directory (os error 2)");
}

TEST_F(PreparedFolderCheck, CountsTheDeltaTotalUpToExactlyFourGibibytes) {
  const ordered_json original = d();
  // The first entry (13 bytes) is hashed; the second brings the total to
  // exactly 4 GiB, which is allowed, so its own size test is what fails.
  d()["files"][1]["bytes"] = kPreparedMaxDeltaBytes - 13;
  expect_refused("Prepared archive changed: Patch/Win32/added.cas");

  // The sum is 13 + (4 GiB - 12), one byte too many. The total is tested before the entry is
  // compared with its file, or the message would again be "Prepared archive changed".
  d()["files"][1]["bytes"] = kPreparedMaxDeltaBytes - 12;
  expect_refused("Prepared archives exceed 4 GiB");

  // Added to 13 this wraps around to 12, which would pass as a tiny total. The addition therefore
  // has to be checked for overflow before the sum is compared with the limit.
  d()["files"][1]["bytes"] = UINT64_MAX;
  expect_refused("Prepared size overflow");
  d() = original;
}

TEST_F(PreparedFolderCheck, RefusesLinksAndAForeignLoader) {
  test::write_file(release_.folder / "CryptBase.dll", "MZ another loader");
  expect_refused("Unknown prepared mod loader");

  // The old file must go first, because create_symlink fails when the name is taken.
  fs::remove(release_.folder / "CryptBase.dll");
  // The link leads to the same loader content that is accepted as a plain file, so being a link is
  // the sole reason for refusal.
  test::write_file(dir_ / "elsewhere.dll", test::loader_stand_in());
  fs::create_symlink(dir_ / "elsewhere.dll", release_.folder / "CryptBase.dll");
  expect_refused("Game index points to a link: " + (release_.folder / "CryptBase.dll").string());

  fs::remove(release_.folder / "CryptBase.dll");
  // A regular loader is put back so that the next refusal can only concern the descriptor. The
  // refusal also shows that the link survives the write inside expect_refused.
  test::write_file(release_.folder / "CryptBase.dll", test::loader_stand_in());
  fs::rename(release_.folder / "prepared.json", dir_ / "real.json");
  fs::create_symlink(dir_ / "real.json", release_.folder / "prepared.json");
  expect_refused("Game index points to a link: " + (release_.folder / "prepared.json").string());
}

TEST(PreparedReceipt, WritesTheDeclaredLayoutAndReadsBackEqual) {
  Prepared d;
  d.schema = std::string(kPreparedSchemaV2);
  d.game_fingerprint = kHex;
  d.mod_sha256 = kHex;
  d.files = {{"Data/a.toc", 5, kHex}};
  d.baseline_support = {};
  d.legacy_files = 2;
  d.loader_sha256 = kHex;
  d.compiler = "Сборщик \"1\"\n";
  auto text = write_prepared_receipt(d);
  ASSERT_TRUE(text) << text.error();
  // The layout is compared byte for byte: two-space indents, members in declared order, and no
  // newline at the end. Empty baselineFiles and extraMods are left out, while an empty
  // baselineSupport is written as []. Cyrillic letters stay as they are; the quotes and the line
  // break are escaped.
  const std::string expected = "{\n  \"schema\": \"kvn.prepared-zaro26.v2\",\n  \"gameFingerprint\": \"" + kHex +
                               "\",\n  \"modSha256\": \"" + kHex +
                               "\",\n  \"files\": [\n    {\n      \"path\": \"Data/a.toc\",\n      \"bytes\": 5,\n"
                               "      \"sha256\": \"" +
                               kHex + "\"\n    }\n  ],\n  \"baselineSupport\": [],\n  \"legacyFiles\": 2,\n"
                               "  \"loaderSha256\": \"" +
                               kHex + "\",\n  \"compiler\": \"Сборщик \\\"1\\\"\\n\"\n}";
  EXPECT_EQ(*text, expected);
  auto back = parse_prepared_text(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);

  d.schema = std::string(kPreparedSchemaV3);
  d.baseline_files = {{"Data/x.cas", 9, std::nullopt}, {"ZARO26.exe", 3, kHex}};
  d.extra_mods = {{"Other.tarsamod", kHex}};
  auto full = write_prepared_receipt(d);
  ASSERT_TRUE(full);
  // The closing brace right after the size shows that an absent digest is omitted and not written
  // as null.
  EXPECT_NE(full->find("\"baselineFiles\": [\n    {\n      \"path\": \"Data/x.cas\",\n      \"bytes\": 9\n    },"),
            std::string::npos)
      << *full;
  // Matching the end of the text fixes extraMods as the last member.
  EXPECT_TRUE(full->ends_with("\"extraMods\": [\n    {\n      \"name\": \"Other.tarsamod\",\n      \"sha256\": \"" + kHex +
                              "\"\n    }\n  ]\n}"));
  auto full_back = parse_prepared_text(*full);
  ASSERT_TRUE(full_back) << full_back.error();
  EXPECT_EQ(*full_back, d);

  // The byte FF never occurs in UTF-8, so the writer must return an error instead of a receipt
  // that cannot be read back.
  d.compiler = std::string("\xff", 1);
  EXPECT_FALSE(write_prepared_receipt(d));
}

TEST(PreparedReceipt, ValueFormHasTheReceiptsMembers) {
  auto d = parse_prepared_text(minimal_descriptor_text());
  ASSERT_TRUE(d);
  // The plain json type does not keep the declared order of members, so the comparison below
  // covers names and values but not layout.
  nlohmann::json v = prepared_to_json_value(*d);
  EXPECT_FALSE(v.contains("baselineFiles"));
  EXPECT_FALSE(v.contains("extraMods"));
  EXPECT_EQ(v["legacyFiles"], 1);
  // Parses the written receipt again, which ties the two output forms together: a member added to
  // one and not the other makes the comparison fail once it is present.
  auto reparsed = json::parse_value(*write_prepared_receipt(*d));
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(v, *reparsed);
}

}  // namespace
}  // namespace kvn::prepared
