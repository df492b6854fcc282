// What the store's readers of outside JSON cost at their peak, read from a
// process of their own: the store listing, a package's metadata file and the
// package check's manifest, each given documents of every shape at or past
// their limits. However small each value's text, no document may cost more
// than eight times the largest one the reader takes (8 MiB), over what a
// tiny document costs the same process.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "builtin/values.h"
#include "store/local_server.h"
#include "store/path_guards.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

namespace fs = std::filesystem;

constexpr long kAllowedGrowthKib = 8 * 8 * 1024;

// The address sanitizer's allocator keeps freed memory aside and adds its
// own, so a sanitized build measures the sanitizer, not the readers.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif
#define KVN_SKIP_UNLESS_MEASURABLE() \
  if (!kPlainAllocator) GTEST_SKIP() << "the address sanitizer's allocator is in use"

// `open` + `count` copies of `item` separated by commas + `close`.
std::string repeated(const std::string& open, const std::string& item, std::size_t count, const std::string& close) {
  std::string text = open;
  text.reserve(open.size() + count * (item.size() + 1) + close.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += item;
  }
  return text + close;
}

// An object of `count` members "k0":{}, "k1":{}, ... (each two values).
std::string members(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{}";
  return text + "}";
}

// As many copies of a three-byte item as fit the 8 MiB cap inside the frame.
std::size_t fill_count(std::size_t frame_bytes) { return (8u * 1024 * 1024 - frame_bytes) / 3; }

struct Outcome {
  std::string said;  // "read" or the refusal
  long peak_kib = -1;
};

Outcome run_helper(const std::string& mode, const std::string& argument) {
  auto child = test::run_child(KVN_STORE_MEMORY_HELPER, {mode, argument});
  Outcome out;
  EXPECT_GE(child.exit_code, 0) << mode << " ended on a signal: " << child.err;
  const auto peak = child.out.rfind("\npeak ");
  if (peak == std::string::npos) {
    ADD_FAILURE() << mode << " printed no peak: " << child.out << child.err;
    return out;
  }
  out.said = child.out.substr(0, peak);
  out.peak_kib = std::stol(child.out.substr(peak + 6));
  return out;
}

struct Case {
  std::string name;
  std::function<std::string()> text;
  std::string expected;  // the start of what the reader says
};

void expect_bounded(const Outcome& baseline, const Outcome& outcome, const Case& c) {
  EXPECT_TRUE(outcome.said.starts_with(c.expected)) << c.name << ": " << outcome.said;
  EXPECT_LE(outcome.peak_kib - baseline.peak_kib, kAllowedGrowthKib)
      << c.name << " costs " << outcome.peak_kib / 1024 << " MiB at its peak, a tiny document "
      << baseline.peak_kib / 1024 << " MiB";
}

TEST(ReaderMemory, StoreListingStaysBoundedForEveryShape) {
  KVN_SKIP_UNLESS_MEASURABLE();
  std::string body;
  test::LocalServer server;
  server.routes().Get("/v1/store", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  server.start();
  // Entries of three values and a metadata object of 246 members: 1000
  // releases at the whole count of values.
  const std::size_t per_entry = (builtin::kServiceReplyValues - 2) / builtin::kMaxListingReleases - 3;
  const std::string entry = "{\"id\":\"x\",\"metadata\":" + members(per_entry / 2) + "}";
  const std::vector<Case> cases = {
      {"empty entries up to the body cap", [] { return repeated("{\"releases\":[", "{}", fill_count(16), "]}"); },
       "Ответ API слишком большой."},
      {"zeros up to the body cap", [] { return repeated("{\"releases\":[{\"metadata\":{\"a\":[", "0", fill_count(64) * 3 / 2, "]}}]}"); },
       "Ответ API слишком большой."},
      {"1000 releases at the value count", [&] { return repeated("{\"releases\":[", entry, builtin::kMaxListingReleases, "]}"); },
       "read"},
  };
  body = "{\"releases\":[{\"id\":\"x\"}]}";
  const Outcome baseline = run_helper("listing", server.origin());
  ASSERT_EQ(baseline.said, "read");
  for (const Case& c : cases) {
    body = c.text();
    ASSERT_LE(body.size(), builtin::kServiceBodyCap) << c.name;
    expect_bounded(baseline, run_helper("listing", server.origin()), c);
  }
}

TEST(ReaderMemory, MetadataFilesStayBoundedForEveryShape) {
  KVN_SKIP_UNLESS_MEASURABLE();
  test::TempDir dir;
  const std::string too_many = "too many values, expected at most " + std::to_string(kMetadataValues);
  const std::vector<Case> cases = {
      {"empty objects up to the size cap", [] { return repeated("[", "{}", fill_count(2), "]"); }, too_many},
      {"zeros up to the size cap", [] { return repeated("[", "0", kMetadataCap / 2 - 1, "]"); }, too_many},
      {"members at the value count", [] { return members((kMetadataValues - 1) / 2); }, "read"},
  };
  test::write_file(dir / "small.json", "{}");
  const Outcome baseline = run_helper("metadata", (dir / "small.json").string());
  ASSERT_EQ(baseline.said, "read");
  for (const Case& c : cases) {
    test::write_file(dir / "profile.json", c.text());
    expect_bounded(baseline, run_helper("metadata", (dir / "profile.json").string()), c);
  }
}

// The package check keeps the manifest's text beside its value; a manifest
// of small values costs it no more than the metadata reader.
TEST(ReaderMemory, PackageManifestStaysBounded) {
  KVN_SKIP_UNLESS_MEASURABLE();
  test::TempDir dir;
  test::write_file(dir / "Package/manifest.json", "{}");
  const Outcome baseline = run_helper("package", dir.path().string());
  ASSERT_EQ(baseline.said, "No such file or directory (os error 2)");
  const Case c{"file entries up to the size cap", [] { return repeated("{\"files\":[", "{}", fill_count(12), "]}"); },
               "too many values, expected at most " + std::to_string(kMetadataValues)};
  test::write_file(dir / "Package/manifest.json", c.text());
  expect_bounded(baseline, run_helper("package", dir.path().string()), c);
}

}  // namespace
}  // namespace kvn::store
