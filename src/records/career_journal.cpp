// Reading the career journal index.
#include "records/career_journal.h"

namespace kvn::records {

Result<Index> journal_index_from_json(std::string_view text) { return json::read_text<Index>(text); }

}  // namespace kvn::records
