// Catalog maps of the layout files and the CAS archive path of a TOC
// location. A layout's install chunks give each catalog index its name; a
// location's patch flag chooses the Data or Patch map, and its index and CAS
// number give the archive's path relative to the game folder:
//
//   KVN_ASSIGN_OR_RETURN(LayoutCatalogs catalogs, build_layout_catalogs(data_layout, &patch_layout));
//   KVN_ASSIGN_OR_RETURN(std::string archive, cas_archive_path(catalogs, location));
//   // "Patch/Win32/win32/cas_03.cas"
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "gamedata/toc.h"

namespace kvn::gamedata {

// Catalog index (the persistentIndex's 32-bit pattern) to catalog name.
using LayoutCatalog = std::map<std::uint32_t, std::string>;

struct LayoutCatalogs {
  LayoutCatalog data;
  std::optional<LayoutCatalog> patch;  // present only with a Patch layout
};

// The array at "/installManifest/installChunks", or null when the layout has none.
const nlohmann::json* find_install_chunks(const nlohmann::json& layout);

Result<LayoutCatalog> build_layout_catalog(const nlohmann::json& layout);

// The Data catalog first; a null patch_layout means the installation has none.
Result<LayoutCatalogs> build_layout_catalogs(const nlohmann::json& data_layout, const nlohmann::json* patch_layout);

// root + "/Win32/" + catalog name + "/cas_" + two or more digits + ".cas".
Result<std::string> cas_archive_path(const LayoutCatalogs& catalogs, const CasLocation& location);

// A relative name of non-empty components without NUL, ':', '\', "." or
// ".." components and without components ending in a space or '.'.
bool is_safe_catalog_name(std::string_view name);

}  // namespace kvn::gamedata
