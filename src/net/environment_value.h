// The raw value of an environment variable, for the proxy settings the
// client reads as libcurl does (net depends on nothing of the platform's).
#pragma once

#include <optional>
#include <string>

namespace kvn::net {

// Nothing when the variable is unset.
std::optional<std::string> environment_value(const std::string& name);

}  // namespace kvn::net
