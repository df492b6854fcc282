// Verifying a signed catalog against a publisher key, and loading the
// catalog of a connected publisher source. A verified Catalog has schema 1,
// at most 1000 releases, and in each release UUIDs for id and build,
// a safe archive name, a size from 1 byte to 8 GiB, a known game and
// category, an id no other release of the catalog has, and well-formed
// digests.
//
//   KVN_ASSIGN_OR_RETURN(distribution::Catalog catalog, store::verify_signed_catalog(envelope, key_hex));
//   KVN_ASSIGN_OR_RETURN(store::ConnectedCatalog connected, store::load_connected_catalog(source, key_hex));
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "distribution/catalog.h"
#include "records/connection.h"
#include "store/catalog_source.h"

namespace kvn::store {

inline constexpr std::uint64_t kCatalogFileCap = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxCatalogReleases = 1000;
inline constexpr std::uint64_t kMaxReleaseArchiveBytes = 8ull * 1024 * 1024 * 1024;

// The signature first (so a bad signature is reported before any fault of
// the payload), then the payload as a Catalog, then every release.
[[nodiscard]] Result<distribution::Catalog> verify_signed_catalog(const distribution::SignedCatalog& envelope,
                                                                  std::string_view public_key_hex);

// A UUID in one of the accepted text forms: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces or after "urn:uuid:";
// digits in either case. A message for anything else.
[[nodiscard]] Status check_uuid_text(std::string_view text);

struct ConnectedCatalog {
  distribution::SignedCatalog envelope;
  distribution::Catalog catalog;
};

// catalog.json from the source (at most 8 MiB), read as a SignedCatalog and
// verified with the publisher key.
[[nodiscard]] Result<ConnectedCatalog> load_connected_catalog(std::string_view source, std::string_view public_key_hex,
                                                              const SourceFetchConfig& config = {});
[[nodiscard]] Result<ConnectedCatalog> load_connected_catalog(const records::Connection& connection,
                                                              const SourceFetchConfig& config = {});

}  // namespace kvn::store
