// Checking a career save's container header and decoding its tables.
#include "careers/save_container.h"

#include <cstring>

#include "careers/career_schema.h"
#include "careers/little_endian.h"
#include "core/path_text.h"
#include "core/text.h"

namespace kvn::careers {

namespace {

constexpr std::string_view kMagic = "HFCHUNKS";
// The explicit length of 16 keeps the closing zero byte in the tag, so a longer type name with the
// same start does not match.
constexpr std::string_view kCareerTag{"SaveType_Career\0", 16};
constexpr std::string_view kDateMark = "LTLE";
constexpr std::uint64_t kDateWindow = 512;
constexpr std::uint64_t kDateValueAt = 30;

// The date block's value when the first "LTLE" of the window holds a valid
// date; a later block is never considered.
void find_date(std::string_view bytes, std::uint64_t tag_at, CareerSave& save) {
  const std::uint64_t size = bytes.size();
  // The caller has checked that the tag lies inside the file, so the subtraction below can't wrap.
  const std::uint64_t window_end = std::min(tag_at + kDateWindow, size);
  if (window_end - tag_at < kDateMark.size()) return;
  std::string_view window = bytes.substr(tag_at, window_end - tag_at);
  std::size_t hit = window.find(kDateMark);
  if (hit == std::string_view::npos) return;
  const std::uint64_t p = tag_at + hit;
  // The mark must lie in the window, but its value may lie beyond it, so the four bytes are
  // checked against the file's end.
  if (p + kDateValueAt + 4 > size) return;
  const std::uint32_t v = u32_at(bytes, p + kDateValueAt);
  // 20250817 splits into year 2025, month 8 and day 17.
  const std::uint32_t month = v / 100 % 100, day = v % 100;
  if (v < 19'900'000 || v > 22'009'999 || month < 1 || month > 12 || day < 1 || day > 31) return;
  save.hasDate = true;
  save.year = v / 10'000;
  save.month = month;
  save.day = day;
}

}  // namespace

Result<CareerSave> check_career_save(std::string_view bytes) {
  const std::uint64_t size = bytes.size();
  if (size < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) return fail("Это не сохранение ZARO.");
  if (size < 14) return fail("Сохранение повреждено.");
  // The size check above covers bytes 10 to 13. The length is held in 64 bits, so adding 18 can't
  // wrap.
  const std::uint64_t name_length = u32_at(bytes, 10);
  if (18 + name_length > size) return fail("Сохранение повреждено.");
  CareerSave save;
  std::string_view raw_name = bytes.substr(18, name_length);
  // Without a zero byte find gives npos, and the whole field is the name.
  raw_name = raw_name.substr(0, raw_name.find('\0'));
  save.name = core::unicode_trim(core::lossy_utf8(raw_name));
  const std::uint64_t tag_at = 18 + name_length;
  if (tag_at + kCareerTag.size() > size || bytes.substr(tag_at, kCareerTag.size()) != kCareerTag)
    return fail("Это не сохранение карьеры.");
  // A missing or invalid date is no failure; hasDate just stays false.
  find_date(bytes, tag_at, save);
  KVN_ASSIGN_OR_RETURN(save.tables, read_save_databases(bytes, career_schema()));
  return save;
}

std::optional<std::int64_t> save_date_value(const CareerSave& save) {
  if (!save.hasDate) return std::nullopt;
  return static_cast<std::int64_t>(save.year) * 10'000 + save.month * 100 + save.day;
}

}  // namespace kvn::careers
