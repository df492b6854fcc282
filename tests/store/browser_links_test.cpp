// Browser links: which service addresses may be opened and in what form,
// the two community links, and one run of the real opener through a
// stand-in xdg-open that records what it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "store/browser_links.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kBadLink = "Неверная ссылка Patreon.";
const std::string kUntrusted = "Недоверенная ссылка оплаты или входа.";

struct Recorder {
  std::vector<std::string> opened;
  bool refuse = false;
  LinkConfig config() {
    LinkConfig c;
    c.open = [this](const std::string& address) -> Status {
      if (refuse) return fail("no browser");
      opened.push_back(address);
      return {};
    };
    return c;
  }
};

TEST(TrustedLinks, HostPortAndUserTable) {
  struct Case {
    std::string address;
    std::string opened;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {"https://www.patreon.com/oauth2/authorize?client_id=1&state=a%20b", "https://www.patreon.com/oauth2/authorize?client_id=1&state=a%20b", ""},
      {"https://www.patreon.com:443/checkout/KORVANE?rid=1", "https://www.patreon.com/checkout/KORVANE?rid=1", ""},
      {"https://WWW.Patreon.COM/Page#Part", "https://www.patreon.com/Page#Part", ""},
      {"HTTPS://www.patreon.com", "https://www.patreon.com/", ""},
      {"https://www.patreon.com:8443/checkout", "", kUntrusted},
      {"https://www.patreon.com:80/checkout", "", kUntrusted},
      {"http://www.patreon.com/checkout", "", kUntrusted},
      {"ftp://www.patreon.com/checkout", "", kUntrusted},
      {"https://evil.www.patreon.com/", "", kUntrusted},
      {"https://www.patreon.com.evil.example/", "", kUntrusted},
      {"https://patreon.com/", "", kUntrusted},
      {"https://@www.patreon.com/x", "https://www.patreon.com/x", ""},
      {"https://user@www.patreon.com/", "", kUntrusted},
      {"https://:secret@www.patreon.com/", "", kUntrusted},
      {"https://user:secret@www.patreon.com/", "", kUntrusted},
      {"https://www.patreon.com@evil.example/", "", kUntrusted},
      {"www.patreon.com/checkout", "", kBadLink},
      {"/checkout", "", kBadLink},
      {"", "", kBadLink},
      {"not an address", "", kBadLink},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto opened = open_trusted_link(c.address, recorder.config());
    if (c.opened.empty()) {
      ASSERT_FALSE(opened) << c.address;
      EXPECT_EQ(opened.error(), c.error) << c.address;
      EXPECT_TRUE(recorder.opened.empty()) << c.address;
    } else {
      ASSERT_TRUE(opened) << c.address << ": " << opened.error();
      EXPECT_EQ(recorder.opened, std::vector<std::string>{c.opened}) << c.address;
    }
  }
  // A host that only looks right after a browser's own reading is never let through.
  for (const std::string tricky : {"https://www.patreon.com\\@evil.example/", "https://www.patreon.com%2Eevil.example/",
                                   "https://www.patreon.com\t.evil.example/"}) {
    Recorder recorder;
    EXPECT_FALSE(open_trusted_link(tricky, recorder.config())) << tricky;
    EXPECT_TRUE(recorder.opened.empty()) << tricky;
  }
}

TEST(TrustedLinks, BrowserThatCannotStart) {
  Recorder recorder;
  recorder.refuse = true;
  EXPECT_THAT(open_trusted_link("https://www.patreon.com/x", recorder.config()),
              FailsWith("Не удалось открыть браузер."));
}

TEST(SiteLinks, ChannelsAreMatchedExactly) {
  Recorder recorder;
  auto website = open_site_link(Json{{"id", "website"}}, recorder.config());
  ASSERT_TRUE(website);
  EXPECT_EQ(*website, (Json{{"opened", true}}));
  ASSERT_TRUE(open_site_link(Json{{"id", "patreon"}}, recorder.config()));
  EXPECT_EQ(recorder.opened, (std::vector<std::string>{"https://korvane.app", "https://www.patreon.com/c/KORVANE/membership"}));

  for (const Json& request : {Json{{"id", "Website"}}, Json{{"id", "discord"}}, Json{{"id", ""}}, Json{{"id", 1}},
                              Json{{"id", nullptr}}, Json::object(), Json("website"), Json(nullptr)}) {
    EXPECT_THAT(open_site_link(request, recorder.config()), FailsWith("This channel is not available yet."))
        << request.dump();
  }
  EXPECT_EQ(recorder.opened.size(), 2u);

  recorder.refuse = true;
  EXPECT_THAT(open_site_link(Json{{"id", "patreon"}}, recorder.config()), FailsWith("Could not open your browser."));
}

// Sets PATH for the test and puts the old value back.
class ScopedPath {
 public:
  explicit ScopedPath(const fs::path& first) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    ::setenv("PATH", (first.string() + ":" + old_).c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

std::string wait_for_file(const fs::path& path) {
  // The opener is not waited for; the stand-in writes its record and then
  // renames it into place, so a present file is a whole one.
  for (int i = 0; i < 3000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path) ? test::read_file(path) : std::string();
}

TEST(RealOpener, XdgOpenGetsTheCheckedAddressAsOneArgument) {
  test::TempDir tmp;
  const fs::path bin = tmp / "bin";
  const fs::path record = tmp / "record.txt";
  test::write_file(bin / "xdg-open",
                   "#!/bin/sh\n"
                   "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
                   "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"$i\"; echo \"$o\"; echo \"$e\"; } > '" +
                       record.string() + ".part'\n"
                       "mv '" + record.string() + ".part' '" + record.string() + "'\n"
                       "echo noise; echo noise >&2\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedPath path(bin);

  const std::string address = "https://www.patreon.com/checkout/KORVANE;touch${IFS}x?next=$(touch${IFS}" +
                              (tmp / "pwned").string() + ")&q=`id`";
  auto started = open_trusted_link(address);
  ASSERT_TRUE(started) << started.error() << " " << address;
  const std::string recorded = wait_for_file(record);
  auto checked = trusted_link_address(address, "www.patreon.com");
  ASSERT_TRUE(checked);
  EXPECT_EQ(recorded, "1\n" + *checked + "\n/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

}  // namespace
}  // namespace kvn::store
