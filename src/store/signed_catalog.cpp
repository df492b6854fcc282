// The record-level half of catalog verification; the bytes are checked by
// catalog_signature.cpp before the payload is read at all.
#include "store/signed_catalog.h"

#include <set>

#include "core/uuid.h"
#include "store/catalog_signature.h"
#include "store/package_check.h"

namespace kvn::store {

// Decides whether a signed catalog can be used, and loads one from a publisher source.
// Verification stops at the first failure: signature, then schema and release count, then the
// releases in their listed order. Loading feeds the envelope read from catalog.json into that
// verification and hands back envelope and catalog together, so a caller gets neither when a step
// fails. The UUID check asks for exactly 36 characters after "urn:uuid:", because the bare
// 32-digit form is accepted only without that prefix.
Status check_uuid_text(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
    if (body.size() != 36) return fail("invalid UUID: a URN holds the hyphenated 8-4-4-4-12 form");
  }
  if (core::parse_uuid(body)) return {};
  return fail("invalid UUID: expected 32 hexadecimal digits, optionally as 8-4-4-4-12 groups with hyphens");
}

Result<distribution::Catalog> verify_signed_catalog(const distribution::SignedCatalog& envelope,
                                                    std::string_view public_key_hex) {
  KVN_TRY(verify_catalog_signature(envelope.payload, envelope.signature, public_key_hex));
  KVN_ASSIGN_OR_RETURN(distribution::Catalog catalog, distribution::catalog_from_json(envelope.payload));
  if (catalog.schema_version != 1 || catalog.releases.size() > kMaxCatalogReleases)
    return fail("Неподдерживаемый каталог.");

  // The set holds views of the releases' own id strings, so the catalog must stay unchanged while
  // the loop runs.
  std::set<std::string_view> ids;
  for (const auto& release : catalog.releases) {
    KVN_TRY(check_uuid_text(release.id));
    KVN_TRY(check_uuid_text(release.build_id));
    // insert().second is false for an id already seen, which refuses the second release carrying
    // it. An archive of exactly 8 GiB still passes; one of 0 bytes does not.
    bool valid = is_safe_relative_path(release.archive) && ids.insert(release.id).second &&
                 release.archive_bytes >= 1 && release.archive_bytes <= kMaxReleaseArchiveBytes &&
                 (release.game == "ZARO26" || release.game == "ZARO27") &&
                 (release.category == "main" || release.category == "addon");
    if (!valid) return fail("Некорректный выпуск в каталоге.");
    // Only the success of decoding counts here; the release keeps its digests as text.
    KVN_TRY(decode_hex32(release.sha256));
    KVN_TRY(decode_hex32(release.manifest_sha256));
  }
  return catalog;
}

Result<ConnectedCatalog> load_connected_catalog(std::string_view source, std::string_view public_key_hex,
                                                const SourceFetchConfig& config) {
  std::string bytes;
  KVN_TRY(fetch_catalog_source(source, "catalog.json", append_to(bytes), kCatalogFileCap, nullptr, config));
  KVN_ASSIGN_OR_RETURN(distribution::SignedCatalog envelope, distribution::signed_catalog_from_json(bytes));
  KVN_ASSIGN_OR_RETURN(distribution::Catalog catalog, verify_signed_catalog(envelope, public_key_hex));
  return ConnectedCatalog{std::move(envelope), std::move(catalog)};
}

Result<ConnectedCatalog> load_connected_catalog(const records::Connection& connection, const SourceFetchConfig& config) {
  return load_connected_catalog(connection.source, connection.public_key, config);
}

}  // namespace kvn::store
