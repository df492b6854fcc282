// Release: one published build of a mod project, as the catalog, the
// library and the front end see it. Reading checks shape and JSON types
// only; what values must look like (UUIDs, digests, sizes, games) is the
// signed-catalog verifier's business.
//
// JSON form: 19 keys in declared order. `coverDataUrl` and `titleUpdate`
// may be absent or null (none) and are written as null when none;
// `snapshot` and `changes` are left out when none, so a written release has
// 17, 18 or 19 keys. The positional form needs the first 17 elements.
//
//   KVN_ASSIGN_OR_RETURN(Release r, release_from_json_value(entry["metadata"]));
//   if (write_release_json(a) == write_release_json(b)) ...   // same as a == b
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "distribution/release_changes.h"
#include "json/reader.h"
#include "json/record.h"

namespace kvn::distribution {

struct Release {
  std::string id;
  std::string project_id;
  std::string build_id;
  std::string title;
  std::string description;
  std::string version;
  std::string author;
  std::string category;
  std::int32_t sort_order = 0;
  std::optional<std::string> cover_data_url;
  std::string archive;
  std::uint64_t archive_bytes = 0;
  std::string sha256;
  std::string manifest_sha256;
  std::string game;
  std::string live_editor_version;
  std::optional<std::string> title_update;
  std::optional<std::string> snapshot;
  std::optional<ReleaseChanges> changes;

  // All nineteen fields equal: texts byte for byte, none only with none.
  bool operator==(const Release&) const = default;
};

constexpr auto json_record(json::Tag<Release>) {
  using R = Release;
  return json::record<R>("Release",
                         json::required("id", &R::id),
                         json::required("projectId", &R::project_id),
                         json::required("buildId", &R::build_id),
                         json::required("title", &R::title),
                         json::required("description", &R::description),
                         json::required("version", &R::version),
                         json::required("author", &R::author),
                         json::required("category", &R::category),
                         json::required("sortOrder", &R::sort_order),
                         json::optional_key("coverDataUrl", &R::cover_data_url),
                         json::required("archive", &R::archive),
                         json::required("archiveBytes", &R::archive_bytes),
                         json::required("sha256", &R::sha256),
                         json::required("manifestSha256", &R::manifest_sha256),
                         json::required("game", &R::game),
                         json::required("liveEditorVersion", &R::live_editor_version),
                         json::optional_key("titleUpdate", &R::title_update),
                         json::optional("snapshot", &R::snapshot).omitted_when_none(),
                         json::optional("changes", &R::changes).omitted_when_none())
      .rules(json::kDistributionRules);
}

// One release at the reader's place inside a larger document (a catalog's
// `releases`, an installed record's `release`). A failure ends the whole read.
Result<Release> release_from_json(json::TextReader& in);

// From a value parsed earlier (the service catalog's "metadata" members).
Result<Release> release_from_json_value(const nlohmann::json& value);

// The value form (keys in byte order); two releases are equal exactly when
// their value forms are.
nlohmann::json write_release_json(const Release& release);
nlohmann::json release_to_json_value(const Release& release);

// Appends the compact text form (declared key order).
void append_release_json(std::string& out, const Release& release);

}  // namespace kvn::distribution
