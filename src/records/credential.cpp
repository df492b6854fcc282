// The credential's plain text, its value form and the protected byte files.
#include "records/credential.h"

#include "records/json_files.h"

namespace kvn::records {

std::string credential_to_plain_json(const Credential& credential) {
  // Every byte of a text may become a six-byte escape; the rest is keys,
  // punctuation and at most 20 digits.
  std::size_t texts = credential.token.size() + credential.request_id.size() + credential.verifier.size();
  std::string out;
  out.reserve(6 * texts + 96);
  json::append_text(out, credential);
  return out;
}

Result<Credential> credential_from_plain_json(std::string_view text) { return json::read_text<Credential>(text); }

Result<Credential> credential_from_json_value(const nlohmann::json& value) {
  return json::read_value<Credential>(value);
}

Status write_protected_bytes_json(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_json_atomic(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Result<std::vector<std::uint8_t>> read_protected_bytes_json(const std::filesystem::path& path) {
  return read_json_file_capped<std::vector<std::uint8_t>>(path);
}

}  // namespace kvn::records
