// The UUID reader of build identifiers and generation names: the four
// usual textual forms (32 hexadecimal digits, hyphenated, hyphenated in
// braces, hyphenated after "urn:uuid:"), digits in either letter case.
//
//   KVN_ASSIGN_OR_RETURN(core::Uuid id, read_build_uuid(text));
//   core::format_uuid(id);  // hyphenated lower case
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/uuid.h"

namespace kvn::prepared {

// Failure: "Invalid UUID " + the text quoted + ": expected 32 hexadecimal digits, the
// 8-4-4-4-12 hyphenated form, that form in braces or after urn:uuid:".
[[nodiscard]] Result<core::Uuid> read_build_uuid(std::string_view text);

}  // namespace kvn::prepared
