/*
 * Walks JSON text with the pull reader and fails when an object in one named top-level array
 * repeats a listed key. The outer walk finds the member and hands each object element to a helper,
 * which reads that object to its closing brace so the walk can go on with the next element. Errors
 * from the reader end the walk at once.
 */
#include "json/repeated_keys.h"

#include <algorithm>
#include <string>
#include <vector>

#include "json/reader.h"

namespace kvn::json {

namespace {

Status check_element(TextReader& in, std::span<const std::string_view> keys) {
  KVN_TRY(in.enter_object());
  std::vector<std::string_view> seen;  // views into `keys`, which outlive the reader
  std::string_view key;
  while (true) {
    KVN_ASSIGN_OR_RETURN(bool more, in.next_key(key));
    if (!more) return {};
    auto declared = std::find(keys.begin(), keys.end(), key);
    if (declared != keys.end()) {
      if (std::find(seen.begin(), seen.end(), *declared) != seen.end())
        return fail(in.data_error(duplicate_field_message(key)));
      // Stores the view from `keys` rather than `key`, which does not outlive the next read.
      seen.push_back(*declared);
    }
    KVN_TRY(in.colon());
    KVN_TRY(in.skip_value());
  }
}

}  // namespace

Status refuse_repeated_keys_in_list(std::string_view document, std::string_view member,
                                    std::span<const std::string_view> keys) {
  TextReader in(document);
  if (in.peek() != Next::object) return {};
  KVN_TRY(in.enter_object());
  std::string_view key;
  while (true) {
    KVN_ASSIGN_OR_RETURN(bool more, in.next_key(key));
    if (!more) return {};
    // Compared before the colon is read, while the key view still holds.
    const bool wanted = key == member;
    KVN_TRY(in.colon());
    if (!wanted || in.peek() != Next::array) {
      KVN_TRY(in.skip_value());
      continue;
    }
    KVN_TRY(in.enter_array());
    while (true) {
      KVN_ASSIGN_OR_RETURN(bool element, in.next_element());
      if (!element) break;
      if (in.peek() == Next::object) {
        KVN_TRY(check_element(in, keys));
      } else {
        KVN_TRY(in.skip_value());
      }
    }
  }
}

}  // namespace kvn::json
