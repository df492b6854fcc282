// Connection: a publisher catalog the user connected (where it lies and the
// key its signature must verify with), kept in catalog-connection.json in
// the launcher data folder; connection.json in the default catalog folder
// has the same form. The cloud switch, cloud-catalog.json, holds one bare
// boolean (records/json_files.h reads and writes it).
//
//   KVN_ASSIGN_OR_RETURN(Connection c, connection_from_json_value(request));   // the "connect" request
//   KVN_TRY(write_connection_json(data_dir / kConnectionFile, c));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/record.h"

namespace kvn::records {

inline constexpr std::string_view kConnectionFile = "catalog-connection.json";
inline constexpr std::string_view kCloudCatalogFile = "cloud-catalog.json";

struct Connection {
  std::string source;      // an absolute folder or an https address; not checked here
  std::string public_key;  // 64 hexadecimal characters; not checked here
  bool operator==(const Connection&) const = default;
};

constexpr auto json_record(json::Tag<Connection>) {
  return json::record<Connection>("Connection",
                                  json::required("source", &Connection::source),
                                  json::required("publicKey", &Connection::public_key));
}

// The capped reader (links refused, at most 8 MiB) and the text reading rules.
Result<Connection> read_connection_json(const std::filesystem::path& path);

// The atomic writer; pretty layout, `source` then `publicKey`, no final line break.
Status write_connection_json(const std::filesystem::path& path, const Connection& connection);

// The value form: messages without a place.
Result<Connection> connection_from_json_value(const nlohmann::json& value);

// {"publicKey": ..., "source": ...} (the `connection` of the "state" reply).
nlohmann::json connection_to_json_value(const Connection& connection);

}  // namespace kvn::records
