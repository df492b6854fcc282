// Catalog maps from layout values, and CAS archive paths.
#include "gamedata/layout_catalog.h"

#include <limits>

#include <fmt/format.h>

#include "gamedata/quoted_text.h"

namespace kvn::gamedata {

using nlohmann::json;

// Any missing or wrongly typed step gives null, so callers report one failure for all of them. The
// pointer refers into the layout, which must outlive its use.
const json* find_install_chunks(const json& layout) {
  if (!layout.is_object()) return nullptr;
  auto manifest = layout.find("installManifest");
  if (manifest == layout.end() || !manifest->is_object()) return nullptr;
  auto chunks = manifest->find("installChunks");
  if (chunks == manifest->end() || !chunks->is_array()) return nullptr;
  return &*chunks;
}

bool is_safe_catalog_name(std::string_view name) {
  if (name.empty()) return false;
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  if (name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Testing for an empty part first makes back() valid. "a//b", "/a" and "a/" each yield an
    // empty component and are refused.
    if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.') return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

// The persistentIndex as a signed 32-bit integer; floating-point numbers are
// refused even when whole.
std::optional<std::int32_t> signed_index(const json& chunk) {
  if (!chunk.is_object()) return std::nullopt;
  auto found = chunk.find("persistentIndex");
  if (found == chunk.end()) return std::nullopt;
  // The library's is_number_integer is also true for unsigned values, so this branch must come
  // first: read as signed 64-bit, 18446744073709551615 would turn into -1 and pass the range
  // check.
  if (found->is_number_unsigned()) {
    auto v = found->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (found->is_number_integer()) {
    auto v = found->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

}  // namespace

Result<LayoutCatalog> build_layout_catalog(const json& layout) {
  const json* chunks = find_install_chunks(layout);
  if (!chunks) return fail(std::string("layout.toc has no installChunks array"));
  LayoutCatalog catalog;
  for (const json& chunk : *chunks) {
    auto index = signed_index(chunk);
    if (!index) return fail(std::string("Invalid signed catalog index"));
    auto name = chunk.find("name");
    if (name == chunk.end() || !name->is_string()) return fail(std::string("Missing catalog name"));
    const std::string& text = name->get_ref<const std::string&>();
    if (!is_safe_catalog_name(text)) return fail("Unsafe catalog name: " + quoted_text(text));
    // The bit pattern becomes the key, so -1 is stored as 0xffffffff.
    const auto key = static_cast<std::uint32_t>(*index);
    auto [at, inserted] = catalog.emplace(key, text);
    // An index may repeat with the same name; only a second, different name is a conflict.
    if (!inserted && at->second != text) return fail(fmt::format("Conflicting catalog index 0x{:08x}", key));
  }
  return catalog;
}

Result<LayoutCatalogs> build_layout_catalogs(const json& data_layout, const json* patch_layout) {
  LayoutCatalogs catalogs;
  KVN_ASSIGN_OR_RETURN(catalogs.data, build_layout_catalog(data_layout));
  // Without a patch layout the optional stays empty, and cas_archive_path then refuses locations
  // flagged as patch instead of falling back to Data.
  if (patch_layout) {
    KVN_ASSIGN_OR_RETURN(catalogs.patch, build_layout_catalog(*patch_layout));
  }
  return catalogs;
}

Result<std::string> cas_archive_path(const LayoutCatalogs& catalogs, const CasLocation& location) {
  const LayoutCatalog* catalog = &catalogs.data;
  std::string_view root = "Data";
  if (location.patch) {
    if (!catalogs.patch) return fail(std::string("CAS location requires missing Patch/layout.toc"));
    catalog = &*catalogs.patch;
    root = "Patch";
  }
  auto found = catalog->find(location.catalog);
  if (found == catalog->end()) return fail(fmt::format("Unknown {} catalog 0x{:08x}", root, location.catalog));
  // Two is the minimum width: 3 gives "cas_03.cas", 12 gives "cas_12.cas" and 100 gives
  // "cas_100.cas". The catalog name keeps the layout's letter case, so the path must be
  // lower-cased before a lookup in a map with lower-cased keys.
  return fmt::format("{}/Win32/{}/cas_{:02}.cas", root, found->second, static_cast<unsigned>(location.cas));
}

}  // namespace kvn::gamedata
