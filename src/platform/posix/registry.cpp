// This machine has no registry: every key is absent, so discovery's registry
// sources contribute nothing and the other sources carry the search.
#include "platform/registry.h"

namespace kvn::platform {

namespace {

class NoRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open(RegistryHive, std::string_view, RegistryView) const override { return nullptr; }
};

}  // namespace

const Registry& system_registry() {
  static const NoRegistry registry;
  return registry;
}

}  // namespace kvn::platform
