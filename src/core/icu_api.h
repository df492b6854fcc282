// The few ICU C entry points the text helpers call, taken from libicuuc
// opened on first use: most command-line actions never touch a Unicode text
// rule, and loading ICU (with its data library) is a noticeable part of a
// process start. The C API is used because its names can be looked up; the
// header-only macros (U8_NEXT, U16_GET) need no table.
//
//   const IcuApi& icu = icu_api();
//   if (icu.is_white_space(c)) ...
#pragma once

#include <string>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/result.h"
#include "core/system_library.h"

namespace kvn::core {

struct IcuApi {
  decltype(&::u_strFromUTF8WithSub) str_from_utf8 = nullptr;
  decltype(&::u_strToUTF8WithSub) str_to_utf8 = nullptr;
  decltype(&::u_strToLower) str_to_lower = nullptr;
  decltype(&::u_strToUpper) str_to_upper = nullptr;
  decltype(&::u_isUWhiteSpace) is_white_space = nullptr;
  decltype(&::u_isUAlphabetic) is_alphabetic = nullptr;
  decltype(&::u_charType) char_type = nullptr;
};

// The file name of the ICU common library these headers belong to
// ("libicuuc.so.72" for ICU 72).
const char* icu_library_file_name();

// The table from `library`, every entry point under the versioned name the
// headers compiled against give it; the loader's text when one is missing.
BoundTable<IcuApi> bind_icu_api(SystemLibrary& library);

// The process's table, bound on the first call from any thread. ICU is a
// dependency of the package, so a copy that cannot be loaded is a broken
// installation, as it was when the executable named ICU itself: the process
// ends with a message naming the library.
const IcuApi& icu_api();

// The conversions ICU's own strings make, on the table above.

// UTF-8 as UTF-16, every ill-formed sequence one U+FFFD per maximal
// ill-formed subsequence.
std::u16string icu_utf16(std::string_view utf8);

// Appends the UTF-8 of UTF-16 (a lone surrogate as U+FFFD).
void icu_append_utf8(std::string& out, std::u16string_view utf16);

// Full case mapping with the root locale: "ß" upper-cases to "SS", "İ"
// lower-cases to "i" and a combining dot, no language's special rules.
enum class IcuCase { lower, upper };
std::u16string icu_case_mapped(std::u16string_view text, IcuCase to);

}  // namespace kvn::core
