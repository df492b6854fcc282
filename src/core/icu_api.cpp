#include "core/icu_api.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unicode/uvernum.h>

// Stringifies after expansion, so u_isUWhiteSpace becomes the renamed
// "u_isUWhiteSpace_72" of the ICU the code was compiled against.
#define KVN_ICU_TEXT_INNER(x) #x
#define KVN_ICU_TEXT(x) KVN_ICU_TEXT_INNER(x)

namespace kvn::core {

namespace {

constexpr const char* kIcuLibrary = "libicuuc.so." KVN_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

constinit SystemLibrary icu_library(kIcuLibrary);

}  // namespace

const char* icu_library_file_name() { return kIcuLibrary; }

BoundTable<IcuApi> bind_icu_api(SystemLibrary& library) {
  return bind_table<IcuApi>(library, [](IcuApi& t) {
    return std::vector<FunctionSlot>{
        {&t.str_from_utf8, KVN_ICU_TEXT(u_strFromUTF8WithSub)}, {&t.str_to_utf8, KVN_ICU_TEXT(u_strToUTF8WithSub)},
        {&t.str_to_lower, KVN_ICU_TEXT(u_strToLower)},          {&t.str_to_upper, KVN_ICU_TEXT(u_strToUpper)},
        {&t.is_white_space, KVN_ICU_TEXT(u_isUWhiteSpace)},     {&t.is_alphabetic, KVN_ICU_TEXT(u_isUAlphabetic)},
        {&t.char_type, KVN_ICU_TEXT(u_charType)}};
  });
}

const IcuApi& icu_api() {
  static const BoundTable<IcuApi> bound = bind_icu_api(icu_library);
  if (!bound.status) {
    std::fprintf(stderr, "ICU (%s) is required and cannot be loaded: %s\n", kIcuLibrary, bound.status.error().c_str());
    std::abort();
  }
  return bound.functions;
}

std::u16string icu_utf16(std::string_view utf8) {
  std::u16string out;
  if (utf8.empty()) return out;
  out.resize(utf8.size());  // never more units than bytes
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu_api().str_from_utf8(out.data(), static_cast<std::int32_t>(out.size()), &length, utf8.data(),
                          static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  // Only a length beyond int32 can fail; ICU's own string is then empty.
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

void icu_append_utf8(std::string& out, std::u16string_view utf16) {
  if (utf16.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + 3 * utf16.size());  // never more than three bytes per unit
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu_api().str_to_utf8(out.data() + at, static_cast<std::int32_t>(out.size() - at), &length, utf16.data(),
                        static_cast<std::int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
  out.resize(U_FAILURE(status) ? at : at + static_cast<std::size_t>(length));
}

std::u16string icu_case_mapped(std::u16string_view text, IcuCase to) {
  std::u16string out;
  if (text.empty()) return out;
  const IcuApi& icu = icu_api();
  auto map = to == IcuCase::lower ? icu.str_to_lower : icu.str_to_upper;
  out.resize(text.size());  // the usual length; a longer mapping says how long it is
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale (a null one would be the process's own).
    std::int32_t length = map(out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                              static_cast<std::int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(length) > out.size()) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

}  // namespace kvn::core
