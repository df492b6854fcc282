// The entry points of the distribution records: each one applies the
// records' tables (release.h, catalog.h, installed.h) on its road.
#include "distribution/catalog.h"
#include "distribution/installed.h"
#include "distribution/release.h"

namespace kvn::distribution {

Result<Release> release_from_json(json::TextReader& in) {
  Release release;
  KVN_TRY(json::read_from(in, release));
  return release;
}

Result<Release> release_from_json_value(const nlohmann::json& value) { return json::read_value<Release>(value); }

nlohmann::json write_release_json(const Release& release) { return json::to_value(release); }

nlohmann::json release_to_json_value(const Release& release) { return json::to_value(release); }

void append_release_json(std::string& out, const Release& release) { json::append_text(out, release); }

Result<SignedCatalog> signed_catalog_from_json(std::string_view bytes) {
  return json::read_text<SignedCatalog>(bytes);
}

Result<Catalog> catalog_from_json(std::string_view payload) { return json::read_text<Catalog>(payload); }

Result<SignedCatalog> signed_catalog_from_json_value(const nlohmann::json& value) {
  return json::read_value<SignedCatalog>(value);
}

void append_signed_catalog_json(std::string& out, const SignedCatalog& signed_catalog) {
  json::append_text(out, signed_catalog);
}

Result<Installed> installed_from_json(std::string_view text) { return json::read_text<Installed>(text); }

std::string write_installed_json(const Installed& installed) { return json::write_text(installed); }

std::string write_installed_record(const Installed& installed) { return write_installed_json(installed); }

}  // namespace kvn::distribution
