// The mods library's database, library.sqlite in the library folder: one
// table of installed releases whose `payload` column holds the Installed
// record as JSON text, queried inside SQLite with json_extract. Every change
// runs in a "BEGIN IMMEDIATE" transaction, every value is a bound
// parameter, and a connection lives for one operation only.
//
//   KVN_ASSIGN_OR_RETURN(auto installed, store::list_installed_releases(library));
//   KVN_TRY(store::record_installed_release(library, record));   // the install's finalize step
#pragma once

#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "distribution/installed.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kvn::store {

namespace fs = std::filesystem;

inline constexpr std::string_view kLibraryDbFile = "library.sqlite";

// A row of the same release id written with another publisher key is never
// replaced: one publisher's release cannot take another's row.
inline constexpr std::string_view kOtherPublisherRow =
    "Выпуск с этим идентификатором уже установлен из каталога другого издателя.";

// Only the busy timeout is open to change, so tests need not wait 10 s.
struct LibraryDbOptions {
  int busy_timeout_ms = 10000;
};

struct LibraryHeadRow;

// One prepared statement; finalised with the object.
class LibraryStatement {
 public:
  LibraryStatement(LibraryStatement&&) noexcept;
  LibraryStatement& operator=(LibraryStatement&&) noexcept;
  ~LibraryStatement();

  Status bind_text(int index, std::string_view text);
  Status bind_int(int index, std::int64_t value);
  // true with a row, false at the end.
  Result<bool> step();
  // The column as text; a value of another type is refused.
  Result<std::string> column_text(int index);
  std::int64_t column_int(int index);
  // The column in SQLite's text form whatever its type; "" for NULL.
  std::string column_any_text(int index);

 private:
  friend class LibraryDb;
  LibraryStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// An open connection to library.sqlite, closed with the object.
class LibraryDb {
 public:
  LibraryDb(LibraryDb&&) noexcept;
  LibraryDb& operator=(LibraryDb&&) noexcept;
  ~LibraryDb();

  Result<LibraryStatement> prepare(std::string_view sql);
  // Runs SQL without parameters (one statement or a batch).
  Status execute(std::string_view sql);
  // Runs `body` between "BEGIN IMMEDIATE" (or `begin`) and "COMMIT"; on any
  // failure the transaction is rolled back and the failing step's text kept.
  template <typename Body>
  Status transaction(Body&& body, std::string_view begin = "BEGIN IMMEDIATE") {
    KVN_TRY(execute(begin));
    if (auto done = body(); !done) {
      rollback();
      return done;
    }
    if (auto committed = execute("COMMIT"); !committed) {
      rollback();
      return committed;
    }
    return {};
  }

 private:
  friend Result<LibraryDb> open_library_db(const fs::path&, const LibraryDbOptions&);
  friend Result<std::vector<LibraryHeadRow>> read_library_heads(LibraryDb&, bool);
  explicit LibraryDb(sqlite3* db) : db_(db) {}
  void rollback();
  sqlite3* db_ = nullptr;
};

// Opens (creating the folder and the file when missing) with the busy
// timeout set, and brings a table without `superseded` to schema 2 in one
// transaction. An up-to-date library is opened without writing anything.
[[nodiscard]] Result<LibraryDb> open_library_db(const fs::path& library_dir, const LibraryDbOptions& options = {});

// SQLite names its files by path and refuses one longer than its limit (512
// bytes here), the journal beside library.sqlite included. A library folder
// whose database it could not name would take releases it cannot record, so
// such a folder is refused before anything is made in it.
inline constexpr std::string_view kLibraryPathTooLong =
    "Слишком длинный путь к папке модов: база библиотеки в ней не откроется. "
    "Выберите папку с более коротким путём.";
[[nodiscard]] Status check_library_db_path(const fs::path& library_dir);

// Whether installed_releases has its `superseded` column.
[[nodiscard]] Result<bool> has_superseded_column(LibraryDb& db);

// The next row's payload as an Installed record; nullopt after the last row.
[[nodiscard]] Result<std::optional<distribution::Installed>> read_installed_payload_row(LibraryStatement& rows);

// One row of the table: its id column and its payload read as an Installed
// record, or why the payload does not read (a damaged row).
struct LibraryRow {
  std::string id;
  Result<distribution::Installed> record;
};

// The text that names a damaged row: which release it is and what is wrong.
[[nodiscard]] std::string damaged_row_message(std::string_view row_id, std::string_view reason);

// Every row newest first, all or only current ones, damaged rows included as
// such: one damaged row fails only what concerns its own release.
[[nodiscard]] Result<std::vector<LibraryRow>> query_library_rows(const fs::path& library_dir, bool all_rows,
                                                                 const LibraryDbOptions& options = {});

// One row for a listing that proves nothing: its id column and the head of
// its payload (release and folder), or why that head does not read.
struct LibraryHeadRow {
  std::string id;
  std::int64_t rowid = 0;
  Result<distribution::InstalledHead> head;
};

// Every row newest first, all or only current ones, each payload read from
// its start only as far as its head: the signed catalog that follows is left
// unread (and so unchecked), which keeps a listing's cost apart from the
// catalogs' size. A payload whose head does not read from its start is read
// whole, and a damaged one gives the whole reader's text.
[[nodiscard]] Result<std::vector<LibraryHeadRow>> read_library_heads(LibraryDb& db, bool all_rows);
[[nodiscard]] Result<std::vector<LibraryHeadRow>> query_library_heads(const fs::path& library_dir, bool all_rows,
                                                                      const LibraryDbOptions& options = {});

// The whole record of one row, by the rowid a head listing gave on the same connection.
[[nodiscard]] Result<distribution::Installed> read_library_record(LibraryDb& db, std::int64_t rowid);

// Installed records newest first: all rows, or only current ones. The first
// row that does not read fails the whole listing, with a text naming it.
[[nodiscard]] Result<std::vector<distribution::Installed>> query_installed_releases(
    const fs::path& library_dir, bool all_rows, const LibraryDbOptions& options = {});

// The publisher key of the row of this release id. None when there is no
// such row, and none for a damaged row: a fresh install of that release may
// replace it, since nothing else can be done with it.
[[nodiscard]] Result<std::optional<std::string>> installed_row_key(LibraryDb& db, std::string_view release_id);

// True for SQLite's own text of a write that found the disk full.
[[nodiscard]] bool is_database_full_message(std::string_view message);

// The current installs, newest first.
[[nodiscard]] Result<std::vector<distribution::Installed>> list_installed_releases(const fs::path& library_dir,
                                                                                   const LibraryDbOptions& options = {});

// The install pipeline's finalize step: older rows of the same publisher key,
// project and game are marked superseded and this release becomes the one
// current row of that key, in one transaction. A row of the same id under
// another publisher key refuses it (kOtherPublisherRow).
[[nodiscard]] Status record_installed_release(const fs::path& library_dir, const distribution::Installed& installed,
                                              const LibraryDbOptions& options = {});

}  // namespace kvn::store
