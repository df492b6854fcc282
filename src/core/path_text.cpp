// Path text rules shared by the folder checks, discovery and the library
// folder rules. Everything here works on texts except resolve_display_path,
// which asks the file system for the canonical form.
#include "core/path_text.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "core/editions.h"
#include "core/icu_api.h"
#include "core/text.h"

namespace kvn::core {

namespace fs = std::filesystem;

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

std::string lossy_utf8(std::string_view bytes) {
  // Valid text is copied as it is and skips the round trip through UTF-16 below.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  icu_append_utf8(out, icu_utf16(bytes));
  return out;
}

std::string strip_extended_prefix(std::string_view text) {
  // The UNC form is tested first because it also begins with the shorter prefix: cutting only four
  // characters from "\\?\UNC\server\share" would leave "UNC\server\share", a relative path.
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(text.substr(8));
  if (text.starts_with("\\\\?\\")) return std::string(text.substr(4));
  return std::string(text);
}

bool is_drive_root_text(std::string_view text) {
  // Three characters: the first may take several bytes.
  if (text.size() < 3 || text[text.size() - 2] != ':' || !is_path_separator(text.back())) return false;
  std::string_view first = text.substr(0, text.size() - 2);
  if (first.size() == 1) return true;
  // With more than one byte before the colon, the lead byte says how long a single character must
  // be. "é:\" has two bytes there and lead 0xC3, so it passes; "ab:\" also has two, but "a" calls
  // for one, so it fails.
  auto lead = static_cast<unsigned char>(first[0]);
  std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return first.size() == expected && is_valid_utf8(first);
}

std::string with_backslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty() && is_path_separator(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits `rest` at separators into components, leaving out empty and ".".
void append_components(std::string_view rest, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_path_separator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !is_path_separator(rest[i])) ++i;
    std::string_view part = rest.substr(start, i - start);
    // A trailing separator leads to one more pass with an empty part, dropped here: "a//b/./"
    // gives "a" and "b".
    if (!part.empty() && part != ".") out.emplace_back(part);
  }
}

}  // namespace

// The network form is tried before the lone separator, which it also starts with; the other order
// would turn the server into a component. The views point into the local `text`, so root and
// components are stored as strings of their own.
PathTextParts split_path_text(std::string_view original) {
  PathTextParts parts;
  std::string text = strip_extended_prefix(original);
  std::string_view t = text;
  if (t.size() >= 2 && is_path_separator(t[0]) && is_path_separator(t[1])) {
    // Network root: two separators, the server, a separator, the share.
    std::size_t i = 2;
    std::size_t server_start = i;
    while (i < t.size() && !is_path_separator(t[i])) ++i;
    std::string_view server = t.substr(server_start, i - server_start);
    while (i < t.size() && is_path_separator(t[i])) ++i;
    std::size_t share_start = i;
    while (i < t.size() && !is_path_separator(t[i])) ++i;
    std::string_view share = t.substr(share_start, i - share_start);
    // Rebuilding the root with backslashes gives "//srv/share" and "\\srv\share" the same root. A
    // text without a share still counts as absolute, with root "\\srv\".
    parts.root = "\\\\" + std::string(server) + "\\" + std::string(share);
    parts.root_is_absolute = true;
    append_components(t.substr(i), parts.components);
    return parts;
  }
  if (t.size() >= 2 && t[1] == ':' && is_ascii_letter(t[0])) {
    if (t.size() >= 3 && is_path_separator(t[2])) {
      parts.root = std::string(t.substr(0, 2)) + "\\";
      parts.root_is_absolute = true;
      append_components(t.substr(3), parts.components);
    } else {
      // Without a separator the path depends on the drive's current folder, so "C:Mods" keeps root
      // "C:" and root_is_absolute stays false.
      parts.root = std::string(t.substr(0, 2));
      append_components(t.substr(2), parts.components);
    }
    return parts;
  }
  if (!t.empty() && is_path_separator(t[0])) {
    parts.root = "\\";
    parts.root_is_absolute = true;
    append_components(t.substr(1), parts.components);
    return parts;
  }
  append_components(t, parts.components);
  return parts;
}

bool path_text_is_absolute(std::string_view text) { return split_path_text(text).root_is_absolute; }

bool path_text_has_final_name(std::string_view text) {
  auto parts = split_path_text(text);
  // "D:\Mods\." passes, because the split left out "." and "Mods" is last.
  return !parts.components.empty() && parts.components.back() != "..";
}

bool path_text_has_parent_component(std::string_view text) {
  for (const auto& c : split_path_text(text).components)
    if (c == "..") return true;
  return false;
}

bool path_texts_equal(std::string_view a, std::string_view b) {
  auto pa = split_path_text(a);
  auto pb = split_path_text(b);
  // Letter case counts here, and ".." is not resolved: "D:\a\..\b" differs from "D:\b".
  return pa.root == pb.root && pa.components == pb.components;
}

bool path_key_is_within(std::string_view inner, std::string_view outer) {
  // The backslash check keeps "c:\mods2" out of "c:\mods", and the size check before it ensures
  // that inner[outer.size()] exists. An empty `outer`, the key of the root "/", contains each key
  // that begins with a backslash.
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
}

bool path_keys_overlap(std::string_view a, std::string_view b) {
  return a == b || path_key_is_within(a, b) || path_key_is_within(b, a);
}

std::string last_path_component(std::string_view text) {
  auto parts = split_path_text(text);
  // The last component may be "..", so a caller that needs a real name must ask
  // path_text_has_final_name first.
  return parts.components.empty() ? std::string() : parts.components.back();
}

std::optional<std::string> parent_path_text(std::string_view text) {
  // Without this test the network root "\\server\share" would yield "\\server" as its parent.
  if (split_path_text(text).components.empty()) return std::nullopt;
  std::string_view t = without_trailing_separators(text);
  std::size_t cut = t.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    if (t.size() > 2 && t[1] == ':') return std::string(t.substr(0, 2));  // "C:name" -> "C:"
    return std::nullopt;
  }
  std::string_view parent = without_trailing_separators(t.substr(0, cut));
  if (parent.empty()) return std::string(t.substr(0, 1));                            // "/x" -> "/"
  // The trimming above took the root's separator along; three characters bring it back, since "C:"
  // alone would mean the drive's current folder.
  if (parent.size() == 2 && parent[1] == ':') return std::string(t.substr(0, 3));   // "C:\x" -> "C:\"
  if (parent == "\\\\?" || parent.ends_with("\\?\\UNC")) return std::nullopt;     // only a prefix is left
  return std::string(parent);
}

// ---- Game folder helpers --------------------------------------------------

std::string clean_input_path(std::string_view text, const EnvLookup& env) {
  std::string trimmed = unicode_trim(text);
  std::string_view t = trimmed;
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  // The second trim removes white space that stood inside the quotes.
  std::string unquoted = unicode_trim(t);

  std::string out;
  std::string_view rest = unquoted;
  for (;;) {
    std::size_t open = rest.find('%');
    if (open == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, open));
    std::size_t close = rest.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(rest.substr(open));
      break;
    }
    std::string_view name = rest.substr(open + 1, close - open - 1);
    // An empty `env` leaves each reference as written.
    std::optional<std::string> value = env ? env(name) : std::nullopt;
    if (value) {
      out.append(*value);
    } else {
      out.push_back('%');
      out.append(name);
      out.push_back('%');
    }
    // The search goes on behind the closing "%", so a value that itself holds "%X%" is not
    // expanded again. An unset name uses up both signs too: with A unset, "100%A%GAMES%" pairs the
    // signs around "A", and "GAMES%" stays as written.
    rest = rest.substr(close + 1);
  }
  return out;
}

std::string display_path_text(std::string_view raw) {
  // The prefix goes first, so that "\\?\C:\" is recognised as a drive root on the next line.
  std::string text = strip_extended_prefix(lossy_utf8(raw));
  if (is_drive_root_text(text)) return text;
  // This machine's tree has one root, "/"; it keeps its separator as a
  // drive root does.
  if (!text.empty() && text.find_first_not_of('/') == std::string::npos) return "/";
  return std::string(without_trailing_separators(text));
}

std::string display_path(const fs::path& path) { return display_path_text(path.native()); }

std::string game_path_key_text(std::string_view text) {
  std::string slashed = with_backslashes(display_path_text(text));
  // Display text keeps the separator of a root, so it is removed here: "C:\" becomes "c:" and "/"
  // becomes an empty key. path_key_is_within relies on this, as it expects the separator right
  // after `outer`.
  return unicode_lower(without_trailing_separators(slashed));
}

std::string game_path_key(const fs::path& path) { return game_path_key_text(path.native()); }

fs::path resolve_display_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // A path that does not exist ends here too, and comes back without the display clean-up.
  if (ec) return path;
  return fs::path(display_path(canonical));
}

namespace {

bool is_letter_or_digit(const IcuApi& icu, UChar32 c) {
  if (icu.is_alphabetic(c)) return true;
  // Numbers beyond the decimal digits count as well, such as "²" or a Roman numeral character.
  auto type = static_cast<UCharCategory>(icu.char_type(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The character lowered on its own, without the words around it.
void append_lower(std::string& out, UChar32 c) {
  char16_t units[U16_MAX_LENGTH];
  std::int32_t length = 0;
  // The macro writes without a bounds check; U16_MAX_LENGTH leaves room for the surrogate pair of
  // a character above U+FFFF.
  U16_APPEND_UNSAFE(units, length, c);
  // Lowered alone, a capital sigma gives "σ" wherever it stands; lowering the whole word could
  // give the final form "ς".
  icu_append_utf8(out, icu_case_mapped(std::u16string_view(units, static_cast<std::size_t>(length)), IcuCase::lower));
}

bool contains_ascii_ignore_case(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i)
    if (equals_ignore_ascii_case(text.substr(i, lower_needle.size()), lower_needle)) return true;
  return false;
}

}  // namespace

std::string normalize_game_folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  int32_t length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has already moved `i` past the ill-formed bytes and reports them as a negative
    // value. U+FFFD is neither letter nor digit, so they act as a separator.
    if (c < 0) c = 0xFFFD;
    bool keep;
    if (c < 0x80) {
      keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (keep) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        continue;
      }
    } else {
      keep = is_letter_or_digit(icu_api(), c);
      if (keep) {
        append_lower(out, c);
        continue;
      }
    }
    // Only characters that were not kept get here. The two tests prevent a leading space and
    // collapse runs, so at most one trailing space is left for the final trim: "26 (Steam)" is "26
    // steam " before it.
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
  }
  return unicode_trim(out);
}

bool folder_name_matches_game(int edition_number, std::string_view name) {
  // Only the ASCII letters z, a, r, o lower-case to themselves, so a name
  // without "zaro" in any ASCII case cannot match; this keeps the drive walk
  // from normalising every folder name it meets.
  if (is_ascii(name) && !contains_ascii_ignore_case(name, "zaro")) return false;
  const Edition& e = edition(edition_number);
  std::string normalized = normalize_game_folder_name(name);
  // These texts are lowered but not normalised, so an edition name with a hyphen or a double space
  // would match no folder.
  std::string display = ascii_lower(e.display_name);
  std::string code = ascii_lower(e.code);
  if (normalized == display || normalized == code) return true;
  // The edition's name alone must be the whole folder name, but behind "olvo " it may stand
  // anywhere: "My ZARO 26" fails where "My OLVO ZARO 26" matches.
  return normalized.find("olvo " + display) != std::string::npos || normalized.find("olvo " + code) != std::string::npos;
}

std::optional<int> folder_name_matching_edition(std::string_view name) {
  // A name can contain the texts of two editions; the order of this list then decides.
  for (int number : kEditionsNewestFirst)
    if (folder_name_matches_game(number, name)) return number;
  return std::nullopt;
}

}  // namespace kvn::core
