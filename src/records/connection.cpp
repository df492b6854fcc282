// The connection files and the connection's value forms.
#include "records/connection.h"

#include "records/json_files.h"

namespace kvn::records {

// Forwards Connection reads and writes to the shared JSON helpers; the field list in `json_record`
// drives both the file and the value forms, so renaming a key there also changes what stored files
// must contain.
Result<Connection> read_connection_json(const std::filesystem::path& path) {
  return read_json_file_capped<Connection>(path);
}

Status write_connection_json(const std::filesystem::path& path, const Connection& connection) {
  return write_json_atomic(path, connection);
}

Result<Connection> connection_from_json_value(const nlohmann::json& value) {
  return json::read_value<Connection>(value);
}

nlohmann::json connection_to_json_value(const Connection& connection) { return json::to_value(connection); }

}  // namespace kvn::records
