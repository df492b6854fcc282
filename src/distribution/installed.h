// Installed: what the mod library keeps about one installed release, the
// payload text of one library row. It holds the release, its folder, the
// publisher key that vouched for it and the whole signed catalog that carried
// it, so the release can be proved again later without the network.
//
// Written as one compact object, keys `release`, `directory`, `publicKey`,
// `signedCatalog` in this order, never null and never left out; the
// library's SQL reads $.publicKey, $.release.projectId and $.release.game
// from the stored text directly.
//
//   std::string payload = write_installed_record(installed);
//   KVN_ASSIGN_OR_RETURN(Installed back, installed_from_json(payload));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "distribution/catalog.h"
#include "distribution/release.h"
#include "json/record.h"

namespace kvn::distribution {

struct Installed {
  Release release;
  std::string directory;   // the library folder / "releases" / id / buildId
  std::string public_key;  // 64 hexadecimal characters
  SignedCatalog signed_catalog;
  bool operator==(const Installed&) const = default;
};

constexpr auto json_record(json::Tag<Installed>) {
  return json::record<Installed>("Installed",
                                 json::required("release", &Installed::release),
                                 json::required("directory", &Installed::directory),
                                 json::required("publicKey", &Installed::public_key),
                                 json::required("signedCatalog", &Installed::signed_catalog))
      .rules(json::kDistributionRules);
}

// One whole payload text; messages with line and column.
Result<Installed> installed_from_json(std::string_view text);

// What a listing that proves nothing shows of a row: the release and its
// folder, the two members a written payload starts with.
struct InstalledHead {
  Release release;
  std::string directory;
  bool operator==(const InstalledHead&) const = default;
};

// The head read from the start of a payload, stopping as soon as `release`
// and `directory` are both read, so the signed catalog after them is never
// looked at. nullopt when the text given does not hold both whole and well
// formed before anything else (a text cut short, a damaged head, a repeated
// key): the whole payload then decides, through installed_from_json.
std::optional<InstalledHead> installed_head_from_prefix(std::string_view text);

// The compact payload text. Both names give the same bytes for the same record.
std::string write_installed_json(const Installed& installed);
std::string write_installed_record(const Installed& installed);

}  // namespace kvn::distribution
