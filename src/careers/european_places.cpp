// Reading the European places file with its retries.
#include "careers/european_places.h"

#include <thread>

#include "careers/file_access.h"
#include "careers/journal.h"
#include "core/path_text.h"
#include "json/value_reader.h"

namespace kvn::careers {

namespace {

// Reads a JSON file that another program may be writing at the same moment. Failed reads and
// parses are retried after a growing pause, while a file of the wrong kind, size or version is
// refused at once. A file that is not there is a normal answer with available set to false, not an
// error. The wait is passed in, so a caller can replace the real sleep.
constexpr int kAttempts = 4;
constexpr std::string_view kDamaged = "Файл мест в еврокубках повреждён.";

nlohmann::json unavailable() { return nlohmann::json{{"available", false}}; }

}  // namespace

Result<nlohmann::json> read_european_places_file(const std::filesystem::path& file, const AttemptWait& wait) {
  auto attrs = file_attributes(file);
  if (!attrs) return unavailable();
  if (attrs->is_link || attrs->is_directory || attrs->is_pipe_or_device || attrs->size > kLargestEuropeanPlaces) return fail(std::string(kDamaged));
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto read = read_file_bytes(file, kLargestEuropeanPlaces);
    if (!read) {
      last_error = read.error();
    } else if (read->over_cap) {
      // Grown past the limit since it was looked at: refused like a file
      // that was too large from the start, never read whole.
      return fail(std::string(kDamaged));
    } else {
      auto value = json::parse_value(core::lossy_utf8(read->bytes));
      // A parse failure is handled like a failed read, since half-written text may be complete on
      // the next attempt. Only the last error reaches the final message.
      if (!value) {
        last_error = value.error();
      } else {
        auto version = value->is_object() ? value->find("version") : value->end();
        // The version must be the integer 1, so 2, 1.0 and "1" are all refused. This ends the call
        // without a retry, because the text has already parsed in full.
        bool known = value->is_object() && version != value->end() && version->is_number_integer() &&
                     !version->is_number_float() && *version == 1;
        if (!known) return fail("Файл мест в еврокубках записан в неизвестном формате: обновите лаунчер.");
        // The attributes are fetched again because the file may have been rewritten during the
        // attempts, which makes the time from the first look stale. An unknown time is reported as
        // 0.
        auto again = file_attributes(file);
        std::uint64_t modified = again && again->modified_ms ? *again->modified_ms : 0;
        (*value)["available"] = true;
        (*value)["modifiedAt"] = modified;
        return std::move(*value);
      }
    }
    wait(std::chrono::milliseconds(60 * attempt));
  }
  return fail("Не удалось прочитать файл мест в еврокубках: " + last_error);
}

Result<nlohmann::json> read_european_places() {
  auto product = product_folder();
  if (!product) return unavailable();
  return read_european_places_file(*product / "european-places.json",
                                   [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace kvn::careers
