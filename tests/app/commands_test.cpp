// The application commands as the page meets them: which names are known,
// the exact argument failure texts, and where each body runs.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/process_table_lock.h"
#include "support/temp_dir.h"

namespace kvn::app {
namespace {

using namespace std::chrono_literals;

// Keeps three outcomes apart: a name that was not recognised (known is false), a recognised
// command whose answer never came (answer is empty), and an answer, whose inner Result is either
// the reply text or the rejection text.
struct Answered {
  bool known = false;
  std::optional<Result<std::string>> answer;
};

// A host whose blocking jobs run on their own threads, like the real pool.
CommandHost threaded_host(const fs::path& data_dir) {
  CommandHost host;
  // The thread is detached, so nothing waits for a job to end. Tests synchronise on the answer
  // instead, and a job has to own what it touches after answering.
  host.spawn_blocking = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  // Channel messages are dropped, since these tests look only at the final answer of a command.
  host.send_channel = [](std::uint64_t, std::string) {};
  // The path is captured by value, so the callback does not depend on the caller's reference
  // staying alive.
  host.data_dir = [data_dir]() -> Result<fs::path> { return data_dir; };
  // No update service is asked from these tests: no release is newer.
  host.update = UpdateServices{
      .check = []() -> Result<std::optional<LauncherUpdateInfo>> { return std::nullopt; },
      .download = [](std::string_view, const std::function<void(const UpdateDownloadProgress&)>&) -> Status {
        // A test that reaches this stub by mistake gets a recognisable rejection instead of
        // network traffic.
        return fail("no update in tests");
      },
      .install = [](bool) -> Status { return fail("no update in tests"); }};
  return host;
}

// Sends one command and turns its callback into a value the test can inspect. It works for both
// kinds of command: a quick one has already filled the future when dispatch_command returns, while
// a pooled one fills it later from another thread. Passing nullopt as args stands for a raw-bytes
// payload.
Answered invoke(const CommandHost& host, std::string name, std::optional<Json> args) {
  // The callback shares ownership of the promise, so an answer that arrives after the wait has
  // given up still has a live promise to write to. A promise takes one value only: a second answer
  // to the same command would make set_value throw.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  Answered out;
  out.known = dispatch_command({.name = std::move(name),
                                .args = std::move(args),
                                .answer = [promise](Result<std::string> r) { promise->set_value(std::move(r)); }},
                               host);
  // A generous bound: it only ends the wait for an answer that never comes.
  if (out.known && future.wait_for(60s) == std::future_status::ready) out.answer = future.get();
  return out;
}

// Flattens every outcome into one string, so a single EXPECT_EQ shows what really happened. An
// unexpected success with the reply null reads "<reply null>" and cannot be mistaken for an error
// text. The checks run from the outside in, because answer may be dereferenced only once it is
// known to be filled.
std::string rejection(const Answered& a) {
  if (!a.known) return "<not recognised>";
  if (!a.answer) return "<no answer>";
  if (a.answer->has_value()) return "<reply " + **a.answer + ">";
  return a.answer->error();
}

struct DecodeCase {
  const char* command;
  const char* args;  // JSON text; nullptr for a raw-bytes payload
  const char* expected;
};

// Compares the complete texts, so wording, quoting and the choice of the reported argument are all
// fixed here.
TEST(CommandArguments, FailuresAnswerWithTheArgumentTexts) {
  // When several arguments are bad, the first in the command's own order is reported: "{}" for
  // launcher_catalog lacks both keys, yet only action is named. An array payload such as "[]"
  // counts as having no keys, while a bytes payload has its own wording. A row for a later
  // argument therefore needs valid earlier ones, as the gamePath row does with its path.
  const DecodeCase cases[] = {
      {"launcher_catalog", "{}",
       "invalid args `action` for command `launcher_catalog`: command launcher_catalog missing required key action"},
      {"launcher_catalog", R"({"action":"state"})",
       "invalid args `request` for command `launcher_catalog`: command launcher_catalog missing required key request"},
      {"launcher_catalog", R"({"action":5,"request":{}})",
       "invalid args `action` for command `launcher_catalog`: invalid type: integer `5`, expected a string"},
      {"launcher_catalog", R"({"action":null,"request":{}})",
       "invalid args `action` for command `launcher_catalog`: invalid type: null, expected a string"},
      {"launcher_catalog", nullptr,
       "invalid args `action` for command `launcher_catalog`: command launcher_catalog expected a value for key "
       "action but the IPC call used a bytes payload"},
      {"launcher_catalog", "[]",
       "invalid args `action` for command `launcher_catalog`: command launcher_catalog missing required key action"},
      {"validate_zaro26_path", R"({"path":1.5})",
       "invalid args `path` for command `validate_zaro26_path`: invalid type: floating point `1.5`, expected a string"},
      {"validate_zaro26_path", R"({"path":true})",
       "invalid args `path` for command `validate_zaro26_path`: invalid type: boolean `true`, expected a string"},
      {"validate_zaro26_path", R"({"path":-3})",
       "invalid args `path` for command `validate_zaro26_path`: invalid type: integer `-3`, expected a string"},
      {"validate_zaro26_path", nullptr,
       "invalid args `path` for command `validate_zaro26_path`: command validate_zaro26_path expected a value for key "
       "path but the IPC call used a bytes payload"},
      {"validate_mods_path", R"({"path":[]})",
       "invalid args `path` for command `validate_mods_path`: invalid type: sequence, expected a string"},
      {"validate_mods_path", R"({"path":"D:\\Mods","gamePath":{}})",
       "invalid args `gamePath` for command `validate_mods_path`: invalid type: map, expected a string"},
      {"validate_mods_path", R"({"gamePath":"x"})",
       "invalid args `path` for command `validate_mods_path`: command validate_mods_path missing required key path"},
      {"discover_zaro26_installations", R"({"hintPath":2.0})",
       "invalid args `hintPath` for command `discover_zaro26_installations`: invalid type: floating point `2.0`, "
       "expected a string"},
      {"launch_installed_mod", "{}",
       "invalid args `path` for command `launch_installed_mod`: command launch_installed_mod missing required key path"},
      {"save_launcher_settings", "{}",
       "invalid args `settings` for command `save_launcher_settings`: command save_launcher_settings missing required "
       "key settings"},
      {"launcher_update_download", R"({"onProgress":{"__kvnChannel":1}})",
       "invalid args `version` for command `launcher_update_download`: command launcher_update_download missing "
       "required key version"},
      {"launcher_update_download", R"({"version":"0.1.34"})",
       "invalid args `onProgress` for command `launcher_update_download`: command launcher_update_download missing "
       "required key onProgress"},
      {"launcher_update_download", R"({"version":"0.1.34","onProgress":"chan"})",
       "invalid args `onProgress` for command `launcher_update_download`: invalid type: string \"chan\", expected a "
       "channel"},
      {"launcher_update_install", R"({"confirmed":"yes"})",
       "invalid args `confirmed` for command `launcher_update_install`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"launcher_update_install", nullptr,
       "invalid args `confirmed` for command `launcher_update_install`: command launcher_update_install expected a "
       "value for key confirmed but the IPC call used a bytes payload"},
  };
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  for (const auto& c : cases) {
    std::optional<Json> args;
    // For a nullptr row args stays nullopt, which is different from a parsed JSON null or an empty
    // object.
    if (c.args != nullptr) args = Json::parse(c.args);
    // The command and its payload are printed on failure because many rows share the same command.
    EXPECT_EQ(rejection(invoke(host, c.command, args)), c.expected) << c.command << " " << (c.args ? c.args : "bytes");
  }
}

TEST(CommandArguments, FoundValuesAreNamedAsTheReaderNamesThem) {
  // The parsed value holds a real quote, backslash and line break; the description has to escape
  // them again, which gives back the same spelling as the input.
  EXPECT_EQ(describe_json_value(Json::parse(R"("a\"b\\c\nd")")), R"(string "a\"b\\c\nd")");
  EXPECT_EQ(describe_json_value(Json("Путь")), "string \"Путь\"");
  // This is 2^64 - 1, the largest unsigned 64-bit value; passing it through a signed integer would
  // print -1.
  EXPECT_EQ(describe_json_value(Json::parse("18446744073709551615")), "integer `18446744073709551615`");
  // The other end of the range, -2^63, the smallest signed 64-bit value.
  EXPECT_EQ(describe_json_value(Json::parse("-9223372036854775808")), "integer `-9223372036854775808`");
  // The exponent makes this a floating point number although its value is whole, and the ".0"
  // keeps it distinct from the integer 100.
  EXPECT_EQ(describe_json_value(Json::parse("1e2")), "floating point `100.0`");
  EXPECT_EQ(describe_json_value(Json::parse("0.1")), "floating point `0.1`");
  EXPECT_EQ(describe_json_value(Json(false)), "boolean `false`");
}

TEST(CommandNames, OnlyWholeExactNamesAreRecognised) {
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  // Covers wrong case, a trailing and a leading space, a name one letter short, the empty name,
  // and "state", which is an action of launcher_catalog and not a command.
  for (const char* name : {"Launcher_catalog", "launcher_catalog ", " launcher_catalog", "launcher_catalo", "", "state"}) {
    bool answered = false;
    // For an unknown name dispatch_command must return false and leave the callback alone, so the
    // caller stays responsible for replying.
    bool known = dispatch_command({.name = name, .args = Json::object(), .answer = [&](auto) { answered = true; }}, host);
    EXPECT_FALSE(known) << name;
    EXPECT_FALSE(answered) << name;
  }
  EXPECT_EQ(unknown_command_text("Launcher_catalog"), "Command Launcher_catalog not found");
  for (auto name : kCommandNames) {
    // The mod scan would look through the machine's folders.
    if (name == "get_installed_mods") continue;
    // With no arguments given, some commands reject. That is enough here: the loop checks that a
    // listed name is recognised and answers at all, so a name added to kCommandNames without a
    // handler fails.
    auto a = invoke(host, std::string(name), std::nullopt);
    EXPECT_TRUE(a.known) << name;
    EXPECT_TRUE(a.answer.has_value()) << name;
  }
}

TEST(LauncherCatalog, RunsTheActionAgainstTheDataFolder) {
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  // No progress file yet: the action answers null.
  EXPECT_EQ(invoke(host, "launcher_catalog", Json{{"action", "progress"}, {"request", Json::object()}}).answer,
            Result<std::string>("null"));
  // A null request is accepted.
  EXPECT_EQ(invoke(host, "launcher_catalog", Json{{"action", "progress"}, {"request", nullptr}}).answer,
            Result<std::string>("null"));
  // The keys are deliberately out of alphabetical order: the reply below comes back sorted as
  // received, releaseId, stage, total, because it passes through Json.
  test::write_file(dir / "install-progress.json", R"({"stage":"download","releaseId":"r1","total":10,"received":4})");
  EXPECT_EQ(invoke(host, "launcher_catalog", Json{{"action", "progress"}, {"request", Json::object()}}).answer,
            Result<std::string>(R"({"received":4,"releaseId":"r1","stage":"download","total":10})"));
  // An unknown action is still a valid string, so it passes argument decoding and is refused by
  // the catalog itself, without the "invalid args" prefix.
  EXPECT_EQ(rejection(invoke(host, "launcher_catalog", Json{{"action", "nope"}, {"request", Json::object()}})),
            "Неизвестная команда каталога.");
}

TEST(LauncherCatalog, AFailedDataFolderRejectsWithoutRunningTheAction) {
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  bool ran = false;
  host.data_dir = []() -> Result<fs::path> { return fail("environment variable not found"); };
  // Writing ran from a pool thread needs no lock: the write would precede the answer, and invoke
  // receives that answer through the future before ran is read.
  host.run_catalog = [&](const fs::path&, std::string_view, const Json&) -> Result<Json> {
    ran = true;
    return Json();
  };
  EXPECT_EQ(rejection(invoke(host, "launcher_catalog", Json{{"action", "state"}, {"request", Json::object()}})),
            "environment variable not found");
  EXPECT_FALSE(ran);
}

TEST(LauncherCatalog, AFaultInsideTheJobRejectsWithItsDescription) {
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  host.run_catalog = [](const fs::path&, std::string_view, const Json&) -> Result<Json> {
    // An exception leaving a std::thread function ends the whole process, so it has to be caught
    // around the job and turned into an answer.
    throw std::runtime_error("index out of range");
  };
  EXPECT_EQ(rejection(invoke(host, "launcher_catalog", Json{{"action", "state"}, {"request", Json::object()}})),
            "the blocking job failed: index out of range");
}

TEST(CommandThreads, QuickCommandsAnswerOnTheCallingThreadAndTasksOnThePool) {
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  int spawned = 0;
  // The original is copied before being replaced; a wrapper calling host.spawn_blocking would call
  // itself without end.
  auto real_spawn = host.spawn_blocking;
  host.spawn_blocking = [&](std::function<void()> job) {
    ++spawned;
    real_spawn(std::move(job));
  };
  const std::thread::id caller = std::this_thread::get_id();
  // The library folder is saved inside the test's folder, so that saving
  // settings never prepares the default folder beside this executable.
  const Json settings{{"modsLibraryPath", (dir / "Library").string()}};
  // One argument object serves all four commands: the validators read path, the save reads
  // settings, and keys a command does not use are ignored.
  for (const char* name : {"get_launcher_settings", "validate_zaro26_path", "validate_mods_path", "save_launcher_settings"}) {
    // Stays empty if no answer came, which also fails the comparison below. Nothing waits here, so
    // the answer has to arrive before dispatch_command returns.
    std::optional<std::thread::id> answered_on;
    ASSERT_TRUE(dispatch_command(
        {.name = name, .args = Json{{"path", (dir / "missing").string()}, {"settings", settings}},
         .answer = [&](auto) { answered_on = std::this_thread::get_id(); }},
        host));
    EXPECT_EQ(answered_on, caller) << name;
  }
  EXPECT_EQ(spawned, 0);

  // A promise is needed this time because the answer comes from another thread; get() below blocks
  // until it does, which also keeps the captured local alive long enough.
  std::promise<std::thread::id> answered_on;
  ASSERT_TRUE(dispatch_command({.name = "launcher_catalog", .args = Json{{"action", "progress"}, {"request", nullptr}},
                                .answer = [&](auto) { answered_on.set_value(std::this_thread::get_id()); }},
                               host));
  EXPECT_NE(answered_on.get_future().get(), caller);
  EXPECT_EQ(spawned, 1);
}

TEST(CommandBodies, RecordRepliesKeepTheirDeclaredKeyOrder) {
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  // A folder that does not exist is a normal reply with exists set to false, not a rejection.
  auto check = invoke(host, "validate_zaro26_path", Json{{"path", (dir / "no-game-here").string()}});
  ASSERT_TRUE(check.answer && check.answer->has_value()) << rejection(check);
  // The raw text is checked because parsing would lose the order. In a reply with sorted keys
  // "exists" would come before "inputPath", so this prefix shows that the declared order survived.
  EXPECT_TRUE((**check.answer).starts_with(R"({"inputPath":)")) << **check.answer;
  EXPECT_EQ(Json::parse(**check.answer).at("exists"), false);

  // A null gamePath is accepted as if it were absent, unlike the map value that the argument table
  // expects to be rejected.
  auto mods = invoke(host, "validate_mods_path", Json{{"path", (dir / "no-mods-here").string()}, {"gamePath", nullptr}});
  ASSERT_TRUE(mods.answer && mods.answer->has_value()) << rejection(mods);
  EXPECT_TRUE(Json::parse(**mods.answer).is_object());

  auto settings = invoke(host, "get_launcher_settings", std::nullopt);
  ASSERT_TRUE(settings.answer && settings.answer->has_value()) << rejection(settings);
  EXPECT_TRUE(Json::parse(**settings.answer).is_object());
}

TEST(CommandBodies, SettingsOfTheWrongShapeAnswerTheReadersText) {
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  const std::string prefix = "invalid args `settings` for command `save_launcher_settings`: ";
  auto wrong = rejection(invoke(host, "save_launcher_settings", Json{{"settings", 5}}));
  // Only the start is compared; what the reader says it expected is left open.
  EXPECT_TRUE(wrong.starts_with(prefix + "invalid type: integer `5`, expected ")) << wrong;
}

// The check and the download would ask the real update service; the
// self-update tests run them against a local server instead. The install
// first asks whether the game runs: the lock gives this executable a process
// table of its own, where no other suite's ZARO26.exe stand-in shows.
TEST(CommandBodies, UpdateInstallWithoutDownloadIsRefused) {
  // Taken before the command runs and held until the test ends, so the game check happens entirely
  // under the lock.
  test::ProcessTableLock process_lock;
  test::TempDir dir;
  CommandHost host = threaded_host(dir.path());
  host.update.reset();  // the launcher's own service: it refuses before any network use
  // The argument is valid, so this refusal comes from the install itself; the stub's "no update in
  // tests" would appear here if the reset had not taken effect.
  EXPECT_EQ(rejection(invoke(host, "launcher_update_install", Json{{"confirmed", true}})),
            "Сначала скачайте обновление.");
}

}  // namespace
}  // namespace kvn::app
