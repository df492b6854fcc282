// The built-in career table schema: seven tables of the game's save
// databases (career_managerinfo, competition, career_users, teams, leagues,
// career_managerhistory, leagueteamlinks) with the 326 fields the career
// readers use, each under its four-character id with its readable name and
// value offset. Parsed once per process under a one-time initialisation and
// read-only afterwards; concurrent first callers wait for the one parse.
//
//   const records::TableSchemas& schema = career_schema();
//   const records::TableSchema& teams = schema.at("lyxL");   // "teams"
#pragma once

#include <string_view>

#include "records/table_schema.h"

namespace kvn::careers {

// table id -> TableSchema, shared by the whole process.
const records::TableSchemas& career_schema();

// The document's text, as compiled in.
std::string_view career_schema_document();

}  // namespace kvn::careers
