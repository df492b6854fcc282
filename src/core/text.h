// Byte-level text helpers: UTF-8 validation, lower-case hexadecimal, and
// ASCII-only case folding for the places where the rules compare ASCII names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kvn::core {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value (caller checks the range).
void append_utf8(std::string& out, char32_t code_point);

// Lower-case hexadecimal of the bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);

// Decodes hexadecimal of either case; nullopt for an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// True when every character is a hexadecimal digit and the length is `length`.
bool is_hex_of_length(std::string_view text, std::size_t length);

// The pieces between the separators, empty ones included: "a..b" gives
// {"a", "", "b"}, "" gives {""}.
std::vector<std::string_view> split(std::string_view text, char separator);

// The lines of a text: split at line feeds, each line's carriage return
// before its line feed dropped, a last line without a line feed kept ("" and
// a text ending in a line feed give no empty last line). A carriage return
// ending that last line is dropped too, unless it is kept: in a text still
// being written, its line feed may be yet to come.
enum class UnfinishedLine { drop_carriage_return, keep_carriage_return };
std::vector<std::string_view> split_lines(std::string_view text,
                                          UnfinishedLine last = UnfinishedLine::drop_carriage_return);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Unicode-aware case mapping and trimming (ICU, root locale), for
// user-facing path and name rules.
std::string unicode_lower(std::string_view utf8);
std::string unicode_upper(std::string_view utf8);
std::string unicode_trim(std::string_view utf8);

// The character has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

}  // namespace kvn::core
