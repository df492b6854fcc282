// The KeyValues reader: filler (whitespace and // comments), quoted strings
// with five escapes, objects, and the document checks around them.
#include "prepared/keyvalues.h"

#include "core/text.h"

namespace kvn::prepared {

namespace {

bool is_filler_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Stops at the first byte that is neither whitespace nor part of a comment, or at the end of the
// text. A single '/' is not filler, so the cursor stays on it and the caller's check for a quote
// or brace rejects it.
void skip_filler(KeyValuesCursor& c) {
  const std::string_view t = c.text;
  while (c.pos < t.size()) {
    if (is_filler_space(t[c.pos])) {
      ++c.pos;
    } else if (t[c.pos] == '/' && c.pos + 1 < t.size() && t[c.pos + 1] == '/') {
      std::size_t lf = t.find('\n', c.pos);
      // The cursor is left on the line feed, which the next pass takes as whitespace. A comment on
      // the last line without a line feed runs to the end of the text.
      c.pos = lf == std::string_view::npos ? t.size() : lf;
    } else {
      return;
    }
  }
}

}  // namespace

// The caller must have seen a quote at `pos`, because that byte is skipped without a look. On
// failure `pos` stays where the scan stopped.
Result<QuotedSpan> scan_keyvalues_quoted(std::string_view t, std::size_t& pos, std::size_t max_bytes) {
  ++pos;  // the opening quote
  QuotedSpan span;
  span.begin = pos;
  while (true) {
    if (pos >= t.size()) return fail(std::string("Unterminated Steam KeyValues string"));
    char b = t[pos++];
    if (b == '"') break;
    if (b == '\\') {
      if (pos >= t.size()) return fail(std::string("Truncated Steam KeyValues escape"));
      char e = t[pos++];
      switch (e) {
        case '"': b = '"'; break;
        case '\\': b = '\\'; break;
        case 'n': b = '\n'; break;
        case 'r': b = '\r'; break;
        case 't': b = '\t'; break;
        default: return fail(std::string("Unsupported Steam KeyValues escape"));
      }
    }
    span.text.push_back(b);
    // The limit counts decoded bytes, so the two characters of \n weigh one.
    if (span.text.size() > max_bytes) return fail(std::string("Steam KeyValues string exceeds size limit"));
  }
  // `pos` is already past the closing quote here. For "ab" starting at 0, begin is 1, pos ends at
  // 4 and end is 3.
  span.end = pos - 1;
  if (!core::is_valid_utf8(span.text)) return fail(std::string("Steam KeyValues string is not UTF-8"));
  return span;
}

Result<std::string> parse_steam_keyvalues_string(KeyValuesCursor& c) {
  skip_filler(c);
  if (c.pos >= c.text.size() || c.text[c.pos] != '"') return fail(std::string("Expected quoted Steam KeyValues string"));
  KVN_ASSIGN_OR_RETURN(QuotedSpan span, scan_keyvalues_quoted(c.text, c.pos, kKeyValuesMaxStringBytes));
  return std::move(span.text);
}

// Recursion is bounded by `depth`: the top level is 0, an object at level 16 is still read, and
// one at level 17 fails. The entry count lives in the cursor, so nested calls add to the same
// total.
Result<KeyValuesObject> parse_steam_keyvalues(KeyValuesCursor& c, std::size_t depth, bool nested) {
  if (depth > kKeyValuesMaxDepth) return fail(std::string("Steam KeyValues nesting limit exceeded"));
  KeyValuesObject object;
  while (true) {
    skip_filler(c);
    if (c.pos >= c.text.size()) {
      if (nested) return fail(std::string("Unterminated Steam KeyValues object"));
      return object;
    }
    if (c.text[c.pos] == '}') {
      if (!nested) return fail(std::string("Unexpected closing Steam KeyValues brace"));
      ++c.pos;
      return object;
    }
    KVN_ASSIGN_OR_RETURN(std::string key, parse_steam_keyvalues_string(c));
    key = core::ascii_lower(key);
    if (++c.entries > kKeyValuesMaxEntries) return fail(std::string("Steam KeyValues entry-count limit exceeded"));
    skip_filler(c);
    KeyValuesValue value;
    if (c.pos < c.text.size() && c.text[c.pos] == '{') {
      ++c.pos;
      KVN_ASSIGN_OR_RETURN(KeyValuesObject inner, parse_steam_keyvalues(c, depth + 1, true));
      value = KeyValuesValue::of_object(std::move(inner));
    } else {
      KVN_ASSIGN_OR_RETURN(std::string text, parse_steam_keyvalues_string(c));
      value = KeyValuesValue::of_text(std::move(text));
    }
    // Keys were lower-cased above, so "Name" and "name" in one object collide; emplace then keeps
    // the first and reports false. The test runs after the value is read, so a malformed value is
    // reported before a bad key.
    if (key.empty() || !object.emplace(std::move(key), std::move(value)).second)
      return fail(std::string("Empty or duplicate Steam KeyValues key"));
  }
}

Result<KeyValuesObject> read_steam_keyvalues_file(std::string_view bytes, std::uint64_t size_limit) {
  if (bytes.size() > size_limit) return fail(std::string("Steam appmanifest exceeds the size limit"));
  if (!core::is_valid_utf8(bytes)) return fail(std::string("Steam appmanifest is not UTF-8"));
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (bytes.starts_with(bom)) bytes.remove_prefix(bom.size());
  // NUL is valid UTF-8, so the check above lets it through.
  if (bytes.find('\0') != std::string_view::npos)
    return fail(std::string("Steam appmanifest contains an unexpected NUL byte"));
  KeyValuesCursor cursor{bytes, 0, 0};
  return parse_steam_keyvalues(cursor, 0, false);
}

// `key` is compared as given, so a capital letter in it finds nothing. The pointer refers into
// `object` and must not outlive it.
const KeyValuesValue* find_key(const KeyValuesObject& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &it->second;
}

}  // namespace kvn::prepared
