// Reading of the Title Update catalog records through the record tables.
#include "records/title_update_catalog.h"

namespace kvn::records {

Result<TitleUpdateCatalog> title_update_catalog_from_json_text(std::string_view text) {
  return json::read_text<TitleUpdateCatalog>(text);
}

}  // namespace kvn::records
