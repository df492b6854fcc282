// Reader of the game's layout files: a 556-byte envelope around binary
// DbObject data (a typed tree of named values), turned into a JSON value so
// callers can query it by JSON pointer. The reader is strict and bounded:
// every read is checked against its container and the file, depth, node
// count, name, string and blob sizes are capped, and the first fault ends the
// read with an English message naming the byte offset.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json layout, read_layout_file(game / "Data/layout.toc"));
//   const auto& chunks = layout["installManifest"]["installChunks"];
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::gamedata {

inline constexpr std::uint64_t kLayoutFileLimit = 16777216;
inline constexpr std::uint64_t kLayoutRootOffset = 556;
inline constexpr std::uint32_t kDbObjectMaxDepth = 64;
inline constexpr std::uint64_t kDbObjectMaxNodes = 100000;
inline constexpr std::size_t kDbObjectMaxNameLength = 4096;
inline constexpr std::uint64_t kDbObjectMaxStringLength = 1048576;
inline constexpr std::uint64_t kDbObjectMaxBlobLength = 1048576;

// The reader's state: the whole file, the absolute position, and the number
// of values read so far over the whole file (terminators not counted).
struct DbObjectCursor {
  std::span<const std::uint8_t> bytes;
  std::uint64_t position = 0;
  std::uint64_t node_count = 0;
};

enum class DbContainerKind { list, dictionary };

// One value read, with its name; no name means the value is anonymous.
struct DbObjectEntry {
  std::optional<std::string> name;
  nlohmann::json value;
};

// The 0 type byte that closes a container.
struct DbObjectTerminator {};

using DbObjectItem = std::variant<DbObjectEntry, DbObjectTerminator>;

// Every failure below is "DbObject at byte 0x<position>: <message>".

// Reads one value at the cursor; `limit` is the end of the enclosing
// container (the file's end for the root) and `depth` 0 for the root.
Result<DbObjectItem> parse_db_object_value(DbObjectCursor& cursor, std::uint64_t limit, std::uint32_t depth);

// Reads a container's byte length, children and terminator, after its type
// byte and name; `depth` is the container's own depth.
Result<nlohmann::json> parse_db_object_container(DbObjectCursor& cursor, DbContainerKind kind, std::uint64_t limit,
                                                 std::uint32_t depth);

// Little-endian groups of 7 bits, shortest form, at most 10 bytes.
Result<std::uint64_t> read_7bit_length(DbObjectCursor& cursor, std::uint64_t limit);

// A 7-bit length n (1 to 1,048,576) and n bytes of UTF-8 ending in one 0 byte.
Result<nlohmann::json> read_db_object_string(DbObjectCursor& cursor, std::uint64_t limit);

// The next n bytes, or "truncated value or value exceeds its container"
// with the position unchanged.
Result<std::span<const std::uint8_t>> read_db_object_bytes(DbObjectCursor& cursor, std::uint64_t limit,
                                                           std::uint64_t count);

// Reads a whole layout file (at most 16,777,216 bytes) and returns its root
// dictionary as a JSON object. Faults of the content are prefixed with the
// path and ": ".
Result<nlohmann::json> read_layout_file(const std::filesystem::path& path);

// Parses layout bytes already in memory (envelope included); the messages
// are those of read_layout_file without the path prefix.
Result<nlohmann::json> parse_layout_bytes(std::span<const std::uint8_t> bytes);

}  // namespace kvn::gamedata
