// Finding, listing and reading the game's career save files.
#include "careers/save_files.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "careers/file_access.h"
#include "core/text.h"
#include "platform/windows_folders.h"

namespace kvn::careers {

namespace {

constexpr std::string_view kStem = "CmMgrC";
constexpr std::size_t kDigits = 17;

// Also true for empty text, so callers check the length or emptiness themselves.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller has already made sure that the range lies inside `digits` and holds only '0' to '9'.
// In "20260314", at 4 and count 2 give 3.
int number_at(std::string_view digits, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t k = at; k < at + count; ++k) value = value * 10 + (digits[k] - '0');
  return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes kDays, so it must already be 1 to 12; the caller's || chain tests that first.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Only builds the path: the folder may not exist, and list_career_save_files then returns an empty
// list.
Result<fs::path> career_saves_folder() {
  auto local = platform::windows_folder_var("LOCALAPPDATA");
  if (!local) return fail("Не найдена папка LOCALAPPDATA.");
  return fs::path(*local) / "OLVO ZARO 26" / "settings";
}

// In "_12_CmMgrC" plus 17 digits the second underscore is at 3, the number is "12", and the 23
// characters after it are tested. A name starting with "__" fails on its empty number.
bool is_career_save_name(std::string_view name) {
  if (name.empty()) return false;
  std::string_view rest = name;
  if (rest.front() == '_') {
    std::size_t second = rest.find('_', 1);
    if (second == std::string_view::npos) return false;
    std::string_view number = rest.substr(1, second - 1);
    if (number.empty() || !all_digits(number)) return false;
    rest.remove_prefix(second + 1);
  }
  // The exact length is tested first: it rules out any suffix or extension and keeps the substr in
  // range.
  return rest.size() == kStem.size() + kDigits && rest.starts_with(kStem) && all_digits(rest.substr(kStem.size()));
}

std::vector<SaveFileEntry> list_career_save_files(const fs::path& folder) {
  std::vector<SaveFileEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  // A failed step ends the walk, but the entries gathered so far are still sorted and returned.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().native();
    if (!core::is_valid_utf8(name) || !is_career_save_name(name)) continue;
    // Separate from the iterator's `ec`, so a file that vanishes during the walk is skipped
    // without ending it.
    std::error_code entry_ec;
    // Looks at the entry itself; status() would follow a link and report its target.
    fs::file_status own = entry.symlink_status(entry_ec);
    // Links and folders are no saves; neither is a pipe or device, whose
    // read could block.
    if (entry_ec || !fs::is_regular_file(own)) continue;
    std::uint64_t size = entry.file_size(entry_ec);
    if (entry_ec || size > kLargestSave) continue;
    auto written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    auto millis = unix_millis(written);
    if (!millis) continue;
    entries.push_back(SaveFileEntry{std::move(name), entry.path(), *millis, size});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SaveFileEntry& a, const SaveFileEntry& b) { return a.modifiedAt > b.modifiedAt; });
  return entries;
}

// Looser than is_career_save_name: whatever precedes the last stem is ignored, and 17 bare digits
// pass too. "CmMgrC20260314153045123" reads as 2026-03-14 15:30:45 local time; the last three
// characters must be digits but do not affect the result.
std::optional<std::int64_t> save_name_timestamp(std::string_view name) {
  std::size_t at = name.rfind(kStem);
  std::string_view digits = at == std::string_view::npos ? name : name.substr(at + kStem.size());
  if (digits.size() != kDigits || !all_digits(digits)) return std::nullopt;
  int year = number_at(digits, 0, 4), month = number_at(digits, 4, 2), day = number_at(digits, 6, 2);
  int hour = number_at(digits, 8, 2), minute = number_at(digits, 10, 2), second = number_at(digits, 12, 2);
  // The conversion refuses what the Windows calendar refuses instead of
  // rolling it over: a year before 1601, month 13, 30 February, hour 24.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so March 2026 becomes 126 and 2.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // the zone's own rule for that day
  std::time_t utc = std::mktime(&local);
  if (utc == static_cast<std::time_t>(-1) && !(local.tm_year == 69 && local.tm_mon == 11 && local.tm_mday == 31))
    return std::nullopt;
  return static_cast<std::int64_t>(utc);
}

Result<std::string> read_career_save_file(const SaveFileEntry& entry, std::uint64_t cap) {
  auto read = read_file_bytes(entry.path, cap);
  if (!read) return fail("Не удалось прочитать сохранение: " + read.error());
  if (read->over_cap) return fail("Сохранение слишком большое.");
  return std::move(read->bytes);
}

Result<std::string> read_career_save_file(const SaveFileEntry& entry) {
  return read_career_save_file(entry, kLargestSave);
}

}  // namespace kvn::careers
