// The DbObject grammar and the layout envelope. Values are read in one pass
// over the bytes in memory; recursion is bounded by the depth limit, memory
// by the file and node limits.
#include "gamedata/db_object.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "core/text.h"
#include "gamedata/game_fs.h"
#include "gamedata/quoted_text.h"

namespace kvn::gamedata {

namespace {

using nlohmann::json;

// The offset is wherever the cursor stands at the call. A read that fails leaves it at the start
// of that read, while a test made after a read names the byte behind the value: a bad boolean
// stored at 0x300 is reported at 0x301.
std::unexpected<std::string> db_fail(const DbObjectCursor& cursor, std::string_view message) {
  return fail(fmt::format("DbObject at byte 0x{:x}: {}", cursor.position, message));
}

std::string hex_of(std::span<const std::uint8_t> bytes) { return core::to_hex(bytes); }

// Folds from the last byte down, so the first byte ends in the lowest bits: 34 12 goes 0x12, then
// 0x1234. Callers pass 4 or 8 bytes; more than 8 would not fit the result.
std::uint64_t le_value(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// The view borrows the file's bytes, so text that must outlive them has to be copied.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Must list the same codes as the switch in parse_payload. A code added there alone is refused
// before its case is reached.
bool is_known_type_code(std::uint8_t code) {
  switch (code) {
    case 1: case 2: case 6: case 7: case 8: case 9: case 11: case 12: case 15: case 16: case 19:
      return true;
    default:
      return false;
  }
}

// The first three groups are stored with their bytes reversed, the last eight bytes in reading
// order: bytes 00 to 0f give 03020100-0504-0706-0809-0a0b0c0d0e0f. Needs 16 bytes, since the
// indexes are not checked here.
std::string guid_text(std::span<const std::uint8_t> b) {
  auto h = [&](std::initializer_list<int> order) {
    std::string out;
    for (int i : order) out += fmt::format("{:02x}", b[static_cast<std::size_t>(i)]);
    return out;
  };
  return h({3, 2, 1, 0}) + "-" + h({5, 4}) + "-" + h({7, 6}) + "-" + h({8, 9}) + "-" + h({10, 11, 12, 13, 14, 15});
}

// Expects the cursor just behind the type byte and any name. Scalars are bounded by the enclosing
// container's `limit`; codes 1 and 2 recurse and set a narrower one for their children.
Result<json> parse_payload(DbObjectCursor& cursor, std::uint8_t code, std::uint64_t limit, std::uint32_t depth) {
  switch (code) {
    case 1:
      return parse_db_object_container(cursor, DbContainerKind::list, limit, depth);
    case 2:
      return parse_db_object_container(cursor, DbContainerKind::dictionary, limit, depth);
    case 6: {
      KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, 1));
      if (b[0] > 1) return db_fail(cursor, "boolean must be 0 or 1");
      return json(b[0] == 1);
    }
    case 7:
      return read_db_object_string(cursor, limit);
    case 8: {
      KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, 4));
      auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(le_value(b)));
      // Nonnegative numbers are stored as unsigned because nlohmann's is_number_unsigned is false
      // for a value built from a signed integer, even for 5.
      if (value >= 0) return json(static_cast<std::uint64_t>(value));
      return json(static_cast<std::int64_t>(value));
    }
    case 9: {
      KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, 8));
      auto value = static_cast<std::int64_t>(le_value(b));
      if (value >= 0) return json(static_cast<std::uint64_t>(value));
      return json(value);
    }
    case 11: {
      KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, 4));
      float value = std::bit_cast<float>(static_cast<std::uint32_t>(le_value(b)));
      // JSON has no form for NaN or infinity, and nlohmann would write them out as null.
      if (!std::isfinite(value)) return db_fail(cursor, "nonfinite float");
      return json(static_cast<double>(value));
    }
    case 12: {
      KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, 8));
      double value = std::bit_cast<double>(le_value(b));
      if (!std::isfinite(value)) return db_fail(cursor, "nonfinite double");
      return json(value);
    }
    case 15: {
      KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, 16));
      return json(guid_text(b));
    }
    case 16: {
      KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, 20));
      return json(hex_of(b));
    }
    case 19: {
      KVN_ASSIGN_OR_RETURN(std::uint64_t length, read_7bit_length(cursor, limit));
      // Tested before the bytes are taken, since the hex text needs two characters for each byte.
      if (length > kDbObjectMaxBlobLength) return db_fail(cursor, "blob exceeds the size limit");
      KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, length));
      json blob = json::object();
      // The marker tells a blob apart from code 16, whose hex is a plain string.
      blob["$type"] = "blob";
      blob["hex"] = hex_of(b);
      return blob;
    }
    default:
      // parse_db_object_value admits only the codes above.
      return db_fail(cursor, fmt::format("unsupported type tag 0x{:02x}", code));
  }
}

}  // namespace

Result<std::span<const std::uint8_t>> read_db_object_bytes(DbObjectCursor& cursor, std::uint64_t limit,
                                                           std::uint64_t count) {
  std::uint64_t start = cursor.position;
  // `count` can be a 64-bit length taken from the file, so the first test must come before the
  // sums. At start 600, a count of 2^64-1 would wrap to 599 and pass the other two tests.
  if (count > UINT64_MAX - start || start + count > limit || start + count > cursor.bytes.size())
    return db_fail(cursor, "truncated value or value exceeds its container");
  cursor.position = start + count;
  return cursor.bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

// Each byte gives its low 7 bits, lowest group first, and its top bit says that another follows:
// ac 02 is 0x2c + (2 << 7) = 300.
Result<std::uint64_t> read_7bit_length(DbObjectCursor& cursor, std::uint64_t limit) {
  std::uint64_t value = 0;
  unsigned shift = 0;
  bool only_byte = true;
  for (;;) {
    KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, 1));
    std::uint8_t byte = b[0];
    // Shift 63 is the tenth byte, where one bit of room is left. A set continuation bit also makes
    // the byte larger than 1, so the loop cannot go on to an eleventh.
    if (shift == 63 && byte > 0x01) return db_fail(cursor, "7-bit length overflows u64");
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte & 0x80) {
      shift += 7;
      only_byte = false;
      continue;
    }
    // A final zero byte after others adds no bits, so the same value has a shorter form: 80 00 is
    // refused, while a lone 00 is the value 0.
    if (only_byte || byte != 0) return value;
    return db_fail(cursor, "noncanonical 7-bit length");
  }
}

Result<json> read_db_object_string(DbObjectCursor& cursor, std::uint64_t limit) {
  KVN_ASSIGN_OR_RETURN(std::uint64_t length, read_7bit_length(cursor, limit));
  // The length counts the terminator, so an empty string is stored as length 1 and a single 0
  // byte.
  if (length < 1 || length > kDbObjectMaxStringLength) return db_fail(cursor, "invalid or oversized string length");
  KVN_ASSIGN_OR_RETURN(auto b, read_db_object_bytes(cursor, limit, length));
  if (b.back() != 0) return db_fail(cursor, "string is missing its terminator");
  std::string_view text = as_text(b.first(b.size() - 1));
  if (!core::is_valid_utf8(text)) return db_fail(cursor, "string is not UTF-8");
  return json(std::string(text));
}

// The type byte holds the code in its low 7 bits, and a set top bit means that no name follows:
// 0x02 is a named dictionary, 0x82 an anonymous one. The order in the data is type, name, payload.
Result<DbObjectItem> parse_db_object_value(DbObjectCursor& cursor, std::uint64_t limit, std::uint32_t depth) {
  // Every container child is read through this method, so this one test bounds the recursion.
  if (depth > kDbObjectMaxDepth) return db_fail(cursor, "nesting limit exceeded");
  KVN_ASSIGN_OR_RETURN(auto type, read_db_object_bytes(cursor, limit, 1));
  std::uint8_t type_byte = type[0];
  if (type_byte == 0) return DbObjectTerminator{};
  if (++cursor.node_count > kDbObjectMaxNodes) return db_fail(cursor, "node count limit exceeded");
  std::uint8_t code = type_byte & 0x7f;
  // The whole byte must be 0 to end a container; 0x80 has code 0 too, but is refused here. Testing
  // before the name keeps the bytes behind an unknown tag from being read as one.
  if (!is_known_type_code(code)) return db_fail(cursor, fmt::format("unsupported type tag 0x{:02x}", type_byte));

  DbObjectEntry entry;
  if ((type_byte & 0x80) == 0) {
    std::uint64_t start = cursor.position;
    // The extra 1 leaves room for the zero byte behind a name of full length. The other two bounds
    // keep the search inside the container and the buffer.
    std::uint64_t end = std::min<std::uint64_t>({start + kDbObjectMaxNameLength + 1, limit, cursor.bytes.size()});
    const std::uint8_t* from = cursor.bytes.data() + start;
    const void* zero = start < end ? std::memchr(from, 0, static_cast<std::size_t>(end - start)) : nullptr;
    if (!zero) return db_fail(cursor, "unterminated or oversized field name");
    auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - from);
    if (length == 0) return db_fail(cursor, "empty named field");
    cursor.position = start + length + 1;
    std::string_view name(reinterpret_cast<const char*>(from), length);
    if (!core::is_valid_utf8(name)) return db_fail(cursor, "field name is not UTF-8");
    entry.name = std::string(name);
  }
  KVN_ASSIGN_OR_RETURN(entry.value, parse_payload(cursor, code, limit, depth));
  return entry;
}

// The length covers the children and the terminator but not its own bytes, so an empty container
// has length 1. Both the byte length and the terminator must agree on where the container ends.
Result<json> parse_db_object_container(DbObjectCursor& cursor, DbContainerKind kind, std::uint64_t limit,
                                       std::uint32_t depth) {
  KVN_ASSIGN_OR_RETURN(std::uint64_t length, read_7bit_length(cursor, limit));
  if (length == 0 || length > UINT64_MAX - cursor.position || cursor.position + length > limit)
    return db_fail(cursor, "invalid container byte length");
  const std::uint64_t end = cursor.position + length;
  json result = kind == DbContainerKind::list ? json::array() : json::object();
  std::set<std::string, std::less<>> repeated;
  for (;;) {
    if (cursor.position == end) return db_fail(cursor, "container is missing its terminator");
    // Passing `end` as the limit keeps each child, and whatever it nests, from reading into the
    // bytes behind this container.
    KVN_ASSIGN_OR_RETURN(DbObjectItem item, parse_db_object_value(cursor, end, depth + 1));
    if (std::holds_alternative<DbObjectTerminator>(item)) {
      if (cursor.position != end) return db_fail(cursor, "container terminator does not match its byte length");
      return result;
    }
    auto& child = std::get<DbObjectEntry>(item);
    if (kind == DbContainerKind::list) {
      if (child.name) return db_fail(cursor, "named list entries are unsupported");
      result.push_back(std::move(child.value));
      continue;
    }
    if (!child.name) return db_fail(cursor, "dictionary field has no name");
    auto found = result.find(*child.name);
    if (found == result.end()) {
      result.emplace(*child.name, std::move(child.value));
      continue;
    }
    // `repeated` holds the names whose array was built here from duplicate strings. Without it, a
    // string following a stored list of the same name would be added to that list instead of being
    // refused.
    if (child.value.is_string() && repeated.contains(*child.name)) {
      found->push_back(std::move(child.value));
      continue;
    }
    // A second string under one name turns the field into an array in file order: "a", "b", "c"
    // become ["a","b"], then ["a","b","c"]. GUIDs and code 16 values count as strings here too.
    // Other duplicates fail below.
    if (child.value.is_string() && found->is_string()) {
      json pair = json::array();
      pair.push_back(std::move(*found));
      pair.push_back(std::move(child.value));
      *found = std::move(pair);
      repeated.insert(*child.name);
      continue;
    }
    return db_fail(cursor, "duplicate dictionary field " + quoted_text(*child.name));
  }
}

Result<json> parse_layout_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kLayoutFileLimit) return fail(std::string("layout exceeds the file size limit"));
  static constexpr std::uint8_t kMagic[4] = {0x00, 0xd1, 0xce, 0x01};
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0)
    return fail(std::string("unsupported layout header; encrypted/unknown formats are not supported"));
  // The smallest accepted size is 557 bytes: the envelope and one type byte.
  if (bytes.size() < kLayoutRootOffset + 1)
    return fail(std::string("truncated ZARO26 layout envelope or missing root object"));
  // The cursor covers the whole file rather than the part behind the envelope, so offsets in
  // messages are file offsets, starting at 0x22c.
  DbObjectCursor cursor{bytes, kLayoutRootOffset, 0};
  KVN_ASSIGN_OR_RETURN(DbObjectItem root, parse_db_object_value(cursor, bytes.size(), 0));
  if (std::holds_alternative<DbObjectTerminator>(root)) return db_fail(cursor, "missing root object");
  auto& entry = std::get<DbObjectEntry>(root);
  if (entry.name || !entry.value.is_object()) return db_fail(cursor, "expected an anonymous root dictionary");
  if (cursor.position != bytes.size()) return db_fail(cursor, "unexpected trailing bytes after the root dictionary");
  // `entry` is a reference into `root`, so without the move the whole tree would be copied.
  return std::move(entry.value);
}

Result<json> read_layout_file(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto file = ReadOnlyFile::open(path, /*refuse_final_link=*/true);
  if (!file) {
    if (file.error().final_link)
      return fail(fmt::format("{} is not a regular layout file within the {}-byte limit", shown, kLayoutFileLimit));
    return fail("Read " + shown + ": " + file.error().text);
  }
  // The attributes come from the open handle, not the path, so they describe the file that is then
  // read even if the path is replaced meanwhile.
  auto info = file->info();
  if (!info) return fail("Inspect " + shown + ": " + info.error());
  if (info->kind != EntryKind::regular || info->size > kLayoutFileLimit)
    return fail(fmt::format("{} is not a regular layout file within the {}-byte limit", shown, kLayoutFileLimit));
  // Asking for one byte over the limit lets a file that grew after the size check reach
  // parse_layout_bytes as too large, rather than cut off at the limit.
  auto bytes = file->read_at_most(kLayoutFileLimit + 1, info->size);
  if (!bytes) return fail("Read " + shown + ": " + bytes.error());
  // The view is valid only while `bytes` lives. The returned JSON holds its own copies of names
  // and strings.
  std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto root = parse_layout_bytes(view);
  if (!root) return fail(shown + ": " + root.error());
  return root;
}

}  // namespace kvn::gamedata
