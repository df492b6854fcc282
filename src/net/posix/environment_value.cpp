/*
 * Reads one environment variable, keeping a set but empty one (an empty string) distinct from an
 * unset one.
 */
#include "net/environment_value.h"

#include <cstdlib>

namespace kvn::net {

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kvn::net
