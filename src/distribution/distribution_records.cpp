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

namespace {

// The two head members in either form of the record; false as soon as
// anything is not as the whole reader would take it.
bool read_installed_head(json::TextReader& in, InstalledHead& head) {
  if (in.peek() == json::Next::array) {
    if (!in.enter_array()) return false;
    auto more = in.next_element();
    if (!more || !*more || !json::read_from(in, head.release)) return false;
    more = in.next_element();
    return more && *more && in.read_string(head.directory);
  }
  if (in.peek() != json::Next::object || !in.enter_object()) return false;
  bool have_release = false, have_directory = false;
  std::string_view key;
  while (!have_release || !have_directory) {
    auto more = in.next_key(key);
    if (!more || !*more || !in.colon()) return false;
    if (key == "release") {
      if (have_release || !json::read_from(in, head.release)) return false;
      have_release = true;
    } else if (key == "directory") {
      if (have_directory || !in.read_string(head.directory)) return false;
      have_directory = true;
    } else if (key == "publicKey" || key == "signedCatalog") {
      // Before the head: a payload written by hand. The whole reader takes it.
      return false;
    } else if (!in.skip_value()) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<InstalledHead> installed_head_from_prefix(std::string_view text) {
  json::TextReader in(text, json::Kind<Installed>::table.read_options);
  InstalledHead head;
  if (!read_installed_head(in, head)) return std::nullopt;
  return head;
}

std::string write_installed_json(const Installed& installed) { return json::write_text(installed); }

std::string write_installed_record(const Installed& installed) { return write_installed_json(installed); }

}  // namespace kvn::distribution
