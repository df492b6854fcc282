// The database signature search against the plain find of the same eight
// bytes: every offset of a buffer longer than a few search blocks, on
// fillers that look like the signature's start, with near-misses around
// the real one, from every starting point, and at the very end.
#include "careers/signature_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kvn::careers {
namespace {

const std::string kSignature(kDatabaseSignature, sizeof kDatabaseSignature);

std::optional<std::uint64_t> plain_find(std::string_view bytes, std::uint64_t from) {
  if (from > bytes.size()) return std::nullopt;
  auto at = bytes.find(kSignature, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

TEST(SignatureSearch, AgreesWithThePlainFindAtEveryOffsetAndFiller) {
  struct Filler {
    const char* name;
    std::string pattern;
  };
  const std::vector<Filler> fillers = {
      {"zeros", std::string(1, '\0')},
      {"first letters", "D"},
      {"pairs without the rest", "DB"},
      {"pairs cut one byte short", std::string("DB\0\x08\0\0\0", 7)},
      {"pairs with a wrong last byte", std::string("DB\0\x08\0\0\0\x01", 8)},
  };
  for (const Filler& filler : fillers) {
    for (std::size_t size : {7u, 8u, 9u, 63u, 64u, 65u, 72u, 73u, 200u}) {
      std::string base;
      while (base.size() < size) base += filler.pattern;
      base.resize(size);
      EXPECT_EQ(find_database_signature(base, 0), plain_find(base, 0)) << filler.name << " " << size;
      for (std::size_t at = 0; at + kSignature.size() <= size; ++at) {
        std::string bytes = base;
        bytes.replace(at, kSignature.size(), kSignature);
        for (std::uint64_t from : {std::uint64_t{0}, std::uint64_t{at}, std::uint64_t{at + 1},
                                   std::uint64_t{at > 16 ? at - 16 : 0}, std::uint64_t{size}, std::uint64_t{size + 5}})
          ASSERT_EQ(find_database_signature(bytes, from), plain_find(bytes, from))
              << filler.name << " size " << size << " at " << at << " from " << from;
      }
    }
  }
}

TEST(SignatureSearch, FindsEachOfManyInTurnInRandomBytes) {
  std::mt19937 random(11);
  std::string bytes(1 << 16, '\0');
  for (char& c : bytes) c = static_cast<char>("DB\x08\0xyz"[random() % 7]);
  for (int k = 0; k < 40; ++k) bytes.replace(random() % (bytes.size() - 8), 8, kSignature);
  std::uint64_t from = 0;
  int found = 0;
  while (true) {
    auto ours = find_database_signature(bytes, from);
    ASSERT_EQ(ours, plain_find(bytes, from)) << "from " << from;
    if (!ours) break;
    ++found;
    from = *ours + 1;
  }
  EXPECT_GE(found, 30);
}

}  // namespace
}  // namespace kvn::careers
