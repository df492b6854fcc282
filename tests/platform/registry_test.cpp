// The registry of this machine has no keys: every open answers nothing, in
// both views and both hives, so discovery's registry sources stay empty.
#include "platform/registry.h"

#include <gtest/gtest.h>

namespace kvn::platform {
namespace {

TEST(SystemRegistry, HasNoKeys) {
  const Registry& registry = system_registry();
  for (auto hive : {RegistryHive::local_machine, RegistryHive::current_user})
    for (auto view : {RegistryView::bits64, RegistryView::bits32}) {
      EXPECT_EQ(registry.open(hive, "SOFTWARE\\Valve\\Steam", view), nullptr);
      EXPECT_EQ(registry.open(hive, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", view), nullptr);
      EXPECT_EQ(registry.open(hive, "", view), nullptr);
    }
}

}  // namespace
}  // namespace kvn::platform
