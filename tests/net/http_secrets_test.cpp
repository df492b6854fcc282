// The HTTP client's own copies of a request's header values and body, and
// a buffered reply body it outgrows, are zeroed before their memory is
// freed: while the watch is on, every block this thread gives back to the
// C++ allocator is searched for the secret. (libcurl's own buffers come from
// malloc and are not seen here.) The sanitizers bring their own allocator,
// so the watch is left out of such builds.
#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <new>
#include <string>

#include "net/http_client.h"
#include "raw_server.h"

#if defined(__SANITIZE_ADDRESS__)
#define KVN_FREED_MEMORY_WATCH 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVN_FREED_MEMORY_WATCH 0
#endif
#endif
#ifndef KVN_FREED_MEMORY_WATCH
#define KVN_FREED_MEMORY_WATCH 1
#endif

namespace {

constexpr char kSecret[] = "sEcReT-7f3a9c2e41d8b06a";
thread_local bool t_watching = false;
thread_local int t_found = 0;

[[maybe_unused]] void inspect(void* block) {
  if (!t_watching || block == nullptr) return;
  if (::memmem(block, ::malloc_usable_size(block), kSecret, sizeof kSecret - 1) != nullptr) ++t_found;
}

}  // namespace

#if KVN_FREED_MEMORY_WATCH
// libstdc++'s operator new takes its memory from malloc.
void operator delete(void* block) noexcept {
  inspect(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  inspect(block);
  std::free(block);
}
#endif

namespace kvn::net {
namespace {

TEST(HttpClientSecrets, NoCopyOfASecretIsFreedUnzeroed) {
  if (!KVN_FREED_MEMORY_WATCH) GTEST_SKIP() << "the sanitizer's allocator is in use";
  const std::string secret(kSecret);
  // A long body with the secret first: every buffer the reply outgrows holds it.
  const std::string body = "{\"token\":\"" + secret + "\",\"pad\":\"" + std::string(300000, 'p') + "\"}";
  test::RawServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);

  HttpClient client;
  HttpRequest request{.method = "POST", .url = server.url()};
  request.headers = {{"Authorization", "Bearer " + secret}, {"Content-Type", "application/json"}};
  request.body = "{\"verifier\":\"" + secret + "\"}";
  t_found = 0;
  t_watching = true;
  auto reply = client.fetch(request);
  t_watching = false;
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->body, body);
  EXPECT_EQ(t_found, 0) << "freed blocks still held the secret";
  // The caller's own request is left as it was.
  EXPECT_EQ(request.headers[0].second, "Bearer " + secret);
  EXPECT_EQ(*request.body, "{\"verifier\":\"" + secret + "\"}");
}

}  // namespace
}  // namespace kvn::net
