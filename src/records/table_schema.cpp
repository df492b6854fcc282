// Reading the career table schema document.
#include "records/table_schema.h"

namespace kvn::records {

Result<TableSchemas> table_schemas_from_json(std::string_view text) { return json::read_text<TableSchemas>(text); }

}  // namespace kvn::records
