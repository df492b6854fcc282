// A reader of Steam's KeyValues text (appmanifest_*.acf, localconfig.vdf):
// quoted keys and values, nested objects in braces, // comments. Keys are
// kept with ASCII letters lower-cased, unique per object, in byte order of
// the key; the order in the file is not kept. Within fixed limits: 16
// levels below the top, 20,000 keys per document, 65,536 bytes per string,
// and the document size the caller gives.
//
//   KVN_ASSIGN_OR_RETURN(KeyValuesObject top, read_steam_keyvalues_file(bytes, 1048576));
//   if (const KeyValuesValue* v = find_key(top, "appstate"); v && v->is_object()) ...
//
// Messages name "Steam appmanifest" whatever file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kvn::prepared {

inline constexpr std::size_t kKeyValuesMaxDepth = 16;
inline constexpr std::size_t kKeyValuesMaxEntries = 20000;
inline constexpr std::size_t kKeyValuesMaxStringBytes = 65536;

struct KeyValuesValue;
using KeyValuesObject = std::map<std::string, KeyValuesValue>;

// Either a text (UTF-8, escapes resolved) or an object.
struct KeyValuesValue {
  bool object_value = false;
  std::string text;
  KeyValuesObject object;

  static KeyValuesValue of_text(std::string t) {
    KeyValuesValue v;
    v.text = std::move(t);
    return v;
  }
  static KeyValuesValue of_object(KeyValuesObject o = {}) {
    KeyValuesValue v;
    v.object_value = true;
    v.object = std::move(o);
    return v;
  }
  bool is_object() const { return object_value; }
  bool operator==(const KeyValuesValue&) const = default;
};

// The reader's place in one document.
struct KeyValuesCursor {
  std::string_view text;  // after the leading byte-order marks
  std::size_t pos = 0;
  std::size_t entries = 0;  // keys read at any depth
};

// The whole file's bytes: the size limit, UTF-8, leading U+FEFF marks
// skipped, no NUL byte, then the top-level object.
[[nodiscard]] Result<KeyValuesObject> read_steam_keyvalues_file(std::string_view bytes, std::uint64_t size_limit);

// One object's entries up to its closing brace (nested) or the end (top).
[[nodiscard]] Result<KeyValuesObject> parse_steam_keyvalues(KeyValuesCursor& cursor, std::size_t depth, bool nested);

// One quoted string at the cursor, escapes resolved.
[[nodiscard]] Result<std::string> parse_steam_keyvalues_string(KeyValuesCursor& cursor);

// A quoted string as it was found in the text.
struct QuotedSpan {
  std::string text;       // decoded
  std::size_t begin = 0;  // after the opening quote
  std::size_t end = 0;    // at the closing quote
};

// The one scanner of quoted KeyValues text: `pos` is at the opening quote
// and ends after the closing one. Five escapes (\" \\ \n \r \t); the
// decoded text must be UTF-8 and at most `max_bytes` long.
[[nodiscard]] Result<QuotedSpan> scan_keyvalues_quoted(std::string_view text, std::size_t& pos,
                                                       std::size_t max_bytes);

// The value of a lower-case key, or nullptr.
const KeyValuesValue* find_key(const KeyValuesObject& object, std::string_view key);

}  // namespace kvn::prepared
