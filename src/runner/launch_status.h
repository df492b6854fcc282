// The managed run's side of a launch session's status.json: the one writer
// every stage change goes through. The file's path arrives in
// KVN_LAUNCH_STATUS; a package's own Play.exe started by hand has none and
// reports nothing.
//
//   KVN_TRY(write_launch_status("installing_runtime"));
//   KVN_TRY(write_launch_status("unconfirmed", kUnconfirmedMessage));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kvn::runner {

inline constexpr std::string_view kLaunchStatusVariable = "KVN_LAUNCH_STATUS";
inline constexpr std::string_view kManagedPackageVariable = "KVN_MANAGED_PACKAGE";
inline constexpr std::string_view kShowDisclaimerVariable = "KVN_SHOW_DISCLAIMER";

// Writes {message, stage}. "finished" without a message keeps a text message
// already stored; any other stage without one stores null.
[[nodiscard]] Status write_launch_status(std::string_view stage, std::optional<std::string> message = std::nullopt);

}  // namespace kvn::runner
