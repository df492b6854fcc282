// Catalog and SignedCatalog: a publisher's list of releases and the signed
// envelope that carries it as the exact text that was signed.
//
// The payload of a SignedCatalog is opaque text everywhere but in the
// verifier: it is kept exactly as decoded from its JSON string and never
// turned into a Catalog and written back, so its signature holds through
// every store and move. A Catalog is only ever read (from a payload whose
// signature was just verified), never written.
//
//   KVN_ASSIGN_OR_RETURN(SignedCatalog envelope, signed_catalog_from_json(bytes_of_catalog_json));
//   ... verify envelope.signature over envelope.payload ...
//   KVN_ASSIGN_OR_RETURN(Catalog catalog, catalog_from_json(envelope.payload));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "distribution/release.h"
#include "json/record.h"

namespace kvn::distribution {

struct SignedCatalog {
  std::string payload;    // the Catalog document, as the decoded JSON string
  std::string signature;  // Ed25519 over the payload's UTF-8 bytes, hexadecimal
  bool operator==(const SignedCatalog&) const = default;
};

struct Catalog {
  std::uint32_t schema_version = 0;
  std::vector<Release> releases;
  bool operator==(const Catalog&) const = default;
};

constexpr auto json_record(json::Tag<SignedCatalog>) {
  return json::record<SignedCatalog>("SignedCatalog",
                                     json::required("payload", &SignedCatalog::payload),
                                     json::required("signature", &SignedCatalog::signature))
      .rules(json::kDistributionRules);
}

constexpr auto json_record(json::Tag<Catalog>) {
  return json::record<Catalog>("Catalog",
                               json::required("schemaVersion", &Catalog::schema_version),
                               json::required("releases", &Catalog::releases))
      .rules(json::kDistributionRules);
}

// The bytes of a whole catalog.json; messages with line and column.
Result<SignedCatalog> signed_catalog_from_json(std::string_view bytes);

// The payload text of a SignedCatalog, read as one whole Catalog document.
Result<Catalog> catalog_from_json(std::string_view payload);

// From a value parsed earlier (a download ticket's "signedCatalog"); null and
// every other kind than object or array fail.
Result<SignedCatalog> signed_catalog_from_json_value(const nlohmann::json& value);

// Appends {"payload":...,"signature":...} in compact form.
void append_signed_catalog_json(std::string& out, const SignedCatalog& signed_catalog);

}  // namespace kvn::distribution
