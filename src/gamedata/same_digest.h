// Whether two recorded digests name the same content: hexadecimal compared
// without regard to case, and two missing digests count as the same.
//
//   if (!same_digest(recorded.sha256, current.sha256)) changed.push_back(path);
#pragma once

#include <optional>
#include <string>

namespace kvn::gamedata {

bool same_digest(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace kvn::gamedata
