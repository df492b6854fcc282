// Generic values keep the last of a key given twice, so a record read from a
// parsed value cannot tell that its text named a field twice (a "sha256"
// wrong, then right). For lists of records inside a document that is read
// as a generic value, this looks at the text itself.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, json::parse_value(text));
//   static constexpr std::string_view kKeys[] = {"path", "bytes", "sha256"};
//   KVN_TRY(json::refuse_repeated_keys_in_list(text, "files", kKeys));
#pragma once

#include <span>
#include <string_view>

#include "core/result.h"

namespace kvn::json {

// Fails with "duplicate field `key`" and the place, for the first object
// element of the array under the document's top-level `member` that holds
// one of `keys` twice. Other keys, other values and elements that are not
// objects are only read over; a document that is not an object passes.
[[nodiscard]] Status refuse_repeated_keys_in_list(std::string_view document, std::string_view member,
                                                  std::span<const std::string_view> keys);

}  // namespace kvn::json
