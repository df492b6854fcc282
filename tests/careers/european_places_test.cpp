// The European places file and its retries.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "career_test_support.h"
#include "careers/european_places.h"
#include "support/result_matchers.h"

namespace kvn::careers {
namespace {

namespace fs = std::filesystem;
using testing::LocalAppData;
using testing::NoLocalAppData;
using Waits = std::vector<std::chrono::milliseconds::rep>;

// Records the waits instead of sleeping; `between` runs at each wait.
struct Recorder {
  // Requested pauses in milliseconds, in call order. Because `wait()` hands the pause on without
  // sleeping, the retry tests finish at once.
  Waits waits;
  // May stay empty. It receives the number of waits so far, counted from 1, since the pause is
  // recorded before the call.
  std::function<void(int)> between;
  // The returned function captures this recorder by pointer, so the recorder must outlive the read
  // that uses it.
  AttemptWait wait() {
    return [this](std::chrono::milliseconds pause) {
      waits.push_back(pause.count());
      if (between) between(static_cast<int>(waits.size()));
    };
  }
};

TEST(EuropeanPlaces, AnswersTheFileWithAvailabilityAndTime) {
  LocalAppData home;
  nlohmann::json document = test::european_places_document();
  // Both keys are already in the file with wrong values, so the comparison below shows that the
  // reader overwrites them instead of only filling them in.
  document["available"] = false;
  document["modifiedAt"] = "old";
  fs::path file = home.product() / "european-places.json";
  test::write_json(file, document);
  test::set_modified_time(file, 1'772'000'000, 345);
  auto reply = read_european_places();
  ASSERT_TRUE(reply) << reply.error();
  nlohmann::json expected = document;
  expected["available"] = true;
  // Seconds and milliseconds joined into one count: 1'772'000'000 * 1000 + 345.
  expected["modifiedAt"] = 1'772'000'000'345ll;
  EXPECT_EQ(*reply, expected);

  // A time before 1970 is answered as 0, never as a negative number.
  test::set_modified_time(file, -5);
  EXPECT_EQ((*read_european_places())["modifiedAt"], 0);
}

TEST(EuropeanPlaces, NoFileIsNotAvailable) {
  {
    LocalAppData home;
    EXPECT_THAT(read_european_places(), SucceedsWith((nlohmann::json{{"available", false}})));
    fs::create_directories(home.product());
    // A link whose target does not exist counts as no file. A link to a real file is refused as
    // damaged in the next test.
    fs::create_symlink(home.product() / "gone.json", home.product() / "european-places.json");
    EXPECT_THAT(read_european_places(), SucceedsWith((nlohmann::json{{"available", false}})));
  }
  NoLocalAppData none;
  EXPECT_THAT(read_european_places(), SucceedsWith((nlohmann::json{{"available", false}})));
}

TEST(EuropeanPlaces, RefusalsCarryTheirMessages) {
  const std::string damaged = "Файл мест в еврокубках повреждён.";
  const std::string unknown = "Файл мест в еврокубках записан в неизвестном формате: обновите лаунчер.";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string message;
  };
  // Captures the text by value, because the returned function runs later, in the case loop, when
  // the argument is gone.
  auto text = [](std::string content) { return [content](const fs::path& f) { test::write_file(f, content); }; };
  const Case cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f); }, damaged},
      {"a link", [](const fs::path& f) {
         test::write_json(f.parent_path() / "real.json", test::european_places_document());
         fs::create_symlink(f.parent_path() / "real.json", f);
       }, damaged},
      {"over 8 MiB", [](const fs::path& f) {
         std::ofstream(f).close();
         // Growing an empty file gives it a size one byte past the cap without writing 8 MiB of
         // content.
         fs::resize_file(f, kLargestEuropeanPlaces + 1);
       }, damaged},
      {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, damaged},
      {"version 2", text(R"({"version":2,"pages":{}})"), unknown},
      {"version 1.0", text(R"({"version":1.0})"), unknown},
      {"version as text", text(R"({"version":"1"})"), unknown},
      {"no version", text(R"({"pages":{}})"), unknown},
      {"an array", text(R"([{"version":1}])"), unknown},
      {"a number", text("1"), unknown},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::path file = dir / "european-places.json";
    c.make(file);
    Recorder recorder;
    auto reply = read_european_places_file(file, recorder.wait());
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error(), c.message) << c.what;
    // These refusals are final: no pause is asked for, unlike the parse failures further down,
    // which are retried.
    EXPECT_TRUE(recorder.waits.empty()) << c.what;
  }
}

TEST(EuropeanPlaces, ExactlyEightMiBIsRead) {
  test::TempDir dir;
  fs::path file = dir / "european-places.json";
  std::string body = R"({"version":1,"pad":")";
  // The 2 leaves room for the closing quote and brace. The opening text is 20 bytes, so the filler
  // is cap - 22 and the whole is 20 + (cap - 22) + 2 = cap.
  body += std::string(kLargestEuropeanPlaces - body.size() - 2, 'x');
  body += "\"}";
  ASSERT_EQ(body.size(), kLargestEuropeanPlaces);
  test::write_file(file, body);
  Recorder recorder;
  auto reply = read_european_places_file(file, recorder.wait());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["available"], true);
}

TEST(EuropeanPlaces, RetriesFourTimesWithGrowingWaits) {
  struct Case {
    const char* what;
    std::string content;
    std::string message;
  };
  // The column is part of the message: 0 for empty text, 22 for the half-written object because it
  // ends after 22 characters, and 1 for the mark, which is not skipped.
  const Case cases[] = {
      {"empty", "", "Не удалось прочитать файл мест в еврокубках: EOF while parsing a value at line 1 column 0"},
      {"half written", R"({"version":1,"pages":{)",
       "Не удалось прочитать файл мест в еврокубках: EOF while parsing an object at line 1 column 22"},
      {"byte-order mark", "\xef\xbb\xbf{\"version\":1}",
       "Не удалось прочитать файл мест в еврокубках: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::path file = dir / "european-places.json";
    test::write_file(file, c.content);
    Recorder recorder;
    auto reply = read_european_places_file(file, recorder.wait());
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error(), c.message) << c.what;
    // Four waits mean five attempts, each pause 60 ms longer than the one before. The error is
    // returned after the fifth attempt without another pause.
    EXPECT_EQ(recorder.waits, (Waits{60, 120, 180, 240})) << c.what;
  }
}

TEST(EuropeanPlaces, ASecondAttemptThatParsesIsAnswered) {
  test::TempDir dir;
  fs::path file = dir / "european-places.json";
  test::write_file(file, R"({"version":1,"gam)");
  Recorder recorder;
  // The good document replaces the cut one during the first pause, so the second attempt succeeds
  // and only the 60 is recorded.
  recorder.between = [&](int) { test::write_json(file, test::european_places_document()); };
  auto reply = read_european_places_file(file, recorder.wait());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["gameDate"], 20260301);
  EXPECT_EQ(recorder.waits, (Waits{60}));

  // A file that disappears after its size was looked at is a read failure
  // of each attempt, with the system's text.
  Recorder vanishing;
  vanishing.between = [&](int n) {
    // The first attempt still finds the file and fails on its unfinished object; the later ones
    // find nothing. The answer is then the last attempt's error, not the first one's parse message
    // and not "not available".
    if (n == 1) fs::remove(file);
  };
  test::write_file(file, "{");
  auto gone = read_european_places_file(file, vanishing.wait());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Не удалось прочитать файл мест в еврокубках: No such file or directory (os error 2)");
  EXPECT_EQ(vanishing.waits, (Waits{60, 120, 180, 240}));
}

TEST(EuropeanPlaces, TheRealWaitsAddUpToSixHundredMilliseconds) {
  LocalAppData home;
  test::write_file(home.product() / "european-places.json", "");
  auto start = std::chrono::steady_clock::now();
  auto reply = read_european_places();
  auto spent = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  // 60 + 120 + 180 + 240 = 600. Only a lower bound is checked, since a sleep may last longer than
  // asked.
  EXPECT_GE(spent, std::chrono::milliseconds(600));
}

}  // namespace
}  // namespace kvn::careers
