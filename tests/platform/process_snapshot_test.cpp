// The process snapshot from /proc: this test program is in it under its own
// executable's name, and ids come in ascending order.
#include "platform/process_snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

namespace kvn::platform {
namespace {

TEST(ProcessSnapshot, HoldsThisProcessUnderItsExecutableName) {
  auto snapshot = process_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error();
  auto self = std::find_if(snapshot->begin(), snapshot->end(),
                           [](const ProcessEntry& p) { return p.id == static_cast<std::uint32_t>(::getpid()); });
  ASSERT_NE(self, snapshot->end());
  std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_NE(std::find(self->names.begin(), self->names.end(), own), self->names.end());
  EXPECT_TRUE(std::is_sorted(snapshot->begin(), snapshot->end(), [](const auto& a, const auto& b) { return a.id < b.id; }));
  for (const auto& p : *snapshot)
    for (const auto& n : p.names) EXPECT_EQ(n.find('/'), std::string::npos);
}

}  // namespace
}  // namespace kvn::platform
