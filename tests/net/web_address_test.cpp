// The one address reader: parts, letter case, empty queries and fragments,
// the loopback rule and resolving against a base.
#include <gtest/gtest.h>

#include "net/web_address.h"

namespace kvn::net {
namespace {

// The scheme and host come back in lower case while the path keeps its case. The text names no
// port, so 443 follows from https.
TEST(WebAddress, Parts) {
  auto p = parse_address_parts("HTTPS://Service.TEST/Download/A?x=1#f");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "service.test");
  EXPECT_EQ(p->port, "443");
  EXPECT_EQ(p->path, "/Download/A");
  EXPECT_TRUE(p->has_query);
  EXPECT_TRUE(p->has_fragment);
  EXPECT_FALSE(p->user);
}

TEST(WebAddress, EmptyQueriesFragmentsAndUsersCount) {
  struct Case {
    std::string text;
    bool extras;
  };
  const std::vector<Case> cases = {
      {"https://h.test/a", false},       {"https://h.test/a#", true},          {"https://h.test/a?", true},
      {"https://h.test/a?#", true},      {"https://u@h.test/a", true},         {"https://u:p@h.test/a", true},
      {"https://:p@h.test/a", true},     {"https://h.test:8443/a", false},
  };
  for (const auto& c : cases) {
    auto p = parse_address_parts(c.text);
    ASSERT_TRUE(p) << c.text << ": " << p.error();
    EXPECT_EQ(p->has_extras(), c.extras) << c.text;
  }
  // A bare "@" gives a user that is present but empty, and that alone is no extra; ":p@" above
  // counts because of its password.
  auto empty_user = parse_address_parts("https://@h.test/a");
  ASSERT_TRUE(empty_user);
  EXPECT_EQ(empty_user->user, "");
  EXPECT_FALSE(empty_user->has_extras());
  auto hash = parse_address_parts("https://h.test/a#");
  ASSERT_TRUE(hash);
  EXPECT_FALSE(hash->has_query);
  EXPECT_TRUE(hash->has_fragment);
}

TEST(WebAddress, NotAddresses) {
  // The explicit length of 16 keeps the NUL as the last byte. Built from the literal alone, the
  // string would end at the slash before it.
  for (const std::string& text : std::vector<std::string>{"", "not an address", "/relative", std::string("https://h.test/\0x", 16)})
    EXPECT_FALSE(parse_address_parts(text)) << text;
}

TEST(WebAddress, NormalisedForABrowser) {
  // A port is dropped only when it is the scheme's own: 443 goes from https and 80 from http, but
  // 8443 stays.
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://Example.COM/Path?Q=A#F", "https://example.com/Path?Q=A#F"},
      {"https://@example.com/", "https://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:8443/x", "https://example.com:8443/x"},
      {"http://localhost:80/", "http://localhost/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalised_address(in).value_or("failed"), out) << in;
  EXPECT_FALSE(normalised_address("not an address"));
}

TEST(WebAddress, LoopbackRule) {
  for (std::string text : {"https://any.test/", "http://localhost:1/", "http://127.0.0.1/", "http://[::1]:5/",
                           "http://LOCALHOST/"}) {
    auto a = parse_web_address(text);
    ASSERT_TRUE(a) << text;
    EXPECT_TRUE(is_https_or_local_url(*a)) << text;
  }
  for (std::string text : {"http://any.test/", "ftp://localhost/", "http://127.0.0.2/"}) {
    auto a = parse_web_address(text);
    ASSERT_TRUE(a) << text;
    EXPECT_FALSE(is_https_or_local_url(*a)) << text;
  }
}

TEST(WebAddress, ResolveAndEncode) {
  auto r = resolve_address("https://h.test/", "/v1/../v1/store");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "https://h.test/v1/store");
  // An encoded slash stays encoded, so "a%2Fb" remains one segment below /base/.
  r = resolve_address("https://h.test/base/", "a%2Fb");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "https://h.test/base/a%2Fb");
  // The percent sign is encoded too: "%2e" becomes "%252e", so decoding once gives back the input
  // rather than a dot.
  auto e = encode_path_segment("a b/../?#%2e");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "a%20b%2F..%2F%3F%23%252e");
}

}  // namespace
}  // namespace kvn::net
