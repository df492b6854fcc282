// library.sqlite through the SQLite C interface. Statements are fixed texts;
// every value reaches SQLite as a bound parameter.
#include "store/library_db.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "core/os_error.h"
#include "platform/files.h"
#include "store/path_guards.h"
#include "store/system_texts.h"

namespace kvn::store {

namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS installed_releases(id TEXT PRIMARY KEY, payload TEXT NOT NULL, superseded INTEGER "
    "NOT NULL DEFAULT 0);";

constexpr std::string_view kHasSuperseded =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('installed_releases') WHERE name='superseded')";

// The move to schema 2: the new column, then every row that a newer row of
// the same publisher key, project and game replaced is marked.
// A payload that is not JSON reads as NULL here, so it matches no row,
// instead of json_extract failing the whole statement ("malformed JSON")
// and with it every install, move and migration of the library.
constexpr std::string_view kAddSuperseded =
    "ALTER TABLE installed_releases ADD COLUMN superseded INTEGER NOT NULL DEFAULT 0;\n"
    "          UPDATE installed_releases AS old SET superseded=1 WHERE EXISTS (\n"
    "            SELECT 1 FROM installed_releases AS newer WHERE newer.rowid > old.rowid\n"
    "            AND json_extract(CASE WHEN json_valid(newer.payload) THEN newer.payload END,'$.publicKey')="
    "json_extract(CASE WHEN json_valid(old.payload) THEN old.payload END,'$.publicKey')\n"
    "            AND json_extract(CASE WHEN json_valid(newer.payload) THEN newer.payload END,'$.release.projectId')="
    "json_extract(CASE WHEN json_valid(old.payload) THEN old.payload END,'$.release.projectId')\n"
    "            AND json_extract(CASE WHEN json_valid(newer.payload) THEN newer.payload END,'$.release.game')="
    "json_extract(CASE WHEN json_valid(old.payload) THEN old.payload END,'$.release.game'));";

constexpr std::string_view kSupersedeSameProject =
    "UPDATE installed_releases SET superseded=1 WHERE "
    "json_extract(CASE WHEN json_valid(payload) THEN payload END,'$.publicKey')=?1 AND "
    "json_extract(CASE WHEN json_valid(payload) THEN payload END,'$.release.projectId')=?2 AND "
    "json_extract(CASE WHEN json_valid(payload) THEN payload END,'$.release.game')=?3";
constexpr std::string_view kInsertInstalled =
    "INSERT OR REPLACE INTO installed_releases(id,payload,superseded) VALUES(?1,?2,0)";

// Why the system will not make a file in `folder` (the system's text, as a
// probe file's creation failed), or "" when it will. SQLite does not keep
// that cause: when it cannot create its database or journal it retries the
// file read-only and keeps that attempt's "no such file" instead. The probe
// has the write probe's ".tmp" name, which the library's clean-up takes
// should a kill leave it.
std::string refusal_to_create(const fs::path& folder) {
  const fs::path probe = folder / platform::random_temp_name();
  auto made = platform::OutputFile::create(probe, /*exclusive=*/true);
  if (!made) {
    std::string text = made.error();
    if (auto at = text.find(" at path "); at != std::string::npos) text.resize(at);
    return text;
  }
  (void)made->close();
  std::error_code ec;
  fs::remove(probe, ec);
  return "";
}

// SQLite's text of the last failure, told as a full or read-only drive when
// that is what stopped it: a full disk is "database or disk is full", or
// "unable to open database file" and the like when the system refused to
// make a file for want of space (a full NTFS drive refuses even an empty
// one); a read-only drive is "attempt to write a readonly database" on a
// read-only mount. `folder` is the database's folder.
std::string described(sqlite3* db, std::string message, const fs::path& folder) {
  const int code = sqlite3_extended_errcode(db) & 0xff;
  if (code == SQLITE_FULL) return std::string(kLibraryDriveFull) + message;
  if (code == SQLITE_READONLY && !folder.empty() && platform::on_read_only_drive(folder))
    return std::string(kLibraryDriveReadOnly) + message;
  if (code != SQLITE_CANTOPEN && code != SQLITE_IOERR) return message;
  std::string system = core::os_error_text(sqlite3_system_errno(db));
  if (!core::is_disk_full_text(system) && !core::is_read_only_drive_text(system) && !folder.empty())
    system = refusal_to_create(folder);
  if (core::is_disk_full_text(system)) return std::string(kLibraryDriveFull) + message + " (" + system + ")";
  if (core::is_read_only_drive_text(system)) return std::string(kLibraryDriveReadOnly) + message + " (" + system + ")";
  return message;
}

// The folder of the connection's database file; empty when SQLite names none.
fs::path db_folder(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file && *file ? fs::path(file).parent_path() : fs::path();
}

std::string described(sqlite3* db, std::string message) { return described(db, std::move(message), db_folder(db)); }

std::string error_text(sqlite3* db) { return described(db, sqlite3_errmsg(db)); }

}  // namespace

bool is_database_full_message(std::string_view message) {
  return message.starts_with(kLibraryDriveFull) || message.starts_with(sqlite3_errstr(SQLITE_FULL));
}

LibraryStatement::LibraryStatement(LibraryStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}
LibraryStatement& LibraryStatement::operator=(LibraryStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}
LibraryStatement::~LibraryStatement() { sqlite3_finalize(statement_); }

Status LibraryStatement::bind_text(int index, std::string_view text) {
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return fail(error_text(db_));
  return {};
}

Status LibraryStatement::bind_int(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return fail(error_text(db_));
  return {};
}

Result<bool> LibraryStatement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_text(db_));
}

Result<std::string> LibraryStatement::column_text(int index) {
  int type = sqlite3_column_type(statement_, index);
  if (type != SQLITE_TEXT) {
    static constexpr const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return fail(std::string("Invalid column type ") + names[type >= 1 && type <= 5 ? type : 0] + " at index: " +
                std::to_string(index) + ", name: " + sqlite3_column_name(statement_, index));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

std::int64_t LibraryStatement::column_int(int index) { return sqlite3_column_int64(statement_, index); }

std::string LibraryStatement::column_any_text(int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))) : std::string();
}

LibraryDb::LibraryDb(LibraryDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
LibraryDb& LibraryDb::operator=(LibraryDb&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}
LibraryDb::~LibraryDb() { sqlite3_close(db_); }

Result<LibraryStatement> LibraryDb::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(error_text(db_));
  }
  return LibraryStatement(db_, statement);
}

Status LibraryDb::execute(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? described(db_, message) : error_text(db_);
    sqlite3_free(message);
    return fail(error);
  }
  return {};
}

void LibraryDb::rollback() {
  // Only while a transaction is still open; a failed rollback changes nothing to report.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<bool> has_superseded_column(LibraryDb& db) {
  KVN_ASSIGN_OR_RETURN(LibraryStatement query, db.prepare(kHasSuperseded));
  KVN_ASSIGN_OR_RETURN(bool row, query.step());
  if (!row) return false;
  return query.column_int(0) != 0;
}

Status check_library_db_path(const fs::path& library_dir) {
  // The longest name SQLite gives a file of the database: its rollback journal.
  constexpr std::string_view kJournalSuffix = "-journal";
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  const std::size_t limit = vfs ? static_cast<std::size_t>(vfs->mxPathname) : 512;
  const std::size_t longest = (library_dir.lexically_normal() / kLibraryDbFile).string().size() + kJournalSuffix.size();
  if (longest > limit) return fail(std::string(kLibraryPathTooLong));
  return {};
}

Result<LibraryDb> open_library_db(const fs::path& library_dir, const LibraryDbOptions& options) {
  KVN_TRY(reject_links_in_path(library_dir));
  KVN_TRY(check_library_db_path(library_dir));
  const fs::path file = library_dir / kLibraryDbFile;
  KVN_TRY(reject_links_in_path(file));
  if (auto created = platform::create_owned_folders(library_dir); !created)
    return fail(library_drive_text(created.error(), library_dir));

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  LibraryDb db(raw);
  if (rc != SQLITE_OK) return fail(raw ? described(raw, sqlite3_errmsg(raw), library_dir) : std::string(sqlite3_errstr(rc)));
  sqlite3_busy_timeout(raw, options.busy_timeout_ms);

  KVN_ASSIGN_OR_RETURN(bool current, has_superseded_column(db));
  if (current) return db;
  KVN_TRY(db.transaction([&]() -> Status {
    KVN_TRY(db.execute(kCreateTable));
    // Another process may have migrated while this one waited for the lock.
    KVN_ASSIGN_OR_RETURN(bool migrated, has_superseded_column(db));
    if (!migrated) KVN_TRY(db.execute(kAddSuperseded));
    return db.execute("PRAGMA user_version=2;");
  }));
  return db;
}

Result<std::optional<distribution::Installed>> read_installed_payload_row(LibraryStatement& rows) {
  KVN_ASSIGN_OR_RETURN(bool row, rows.step());
  if (!row) return std::optional<distribution::Installed>();
  KVN_ASSIGN_OR_RETURN(std::string payload, rows.column_text(0));
  KVN_ASSIGN_OR_RETURN(distribution::Installed installed, distribution::installed_from_json(payload));
  return std::optional<distribution::Installed>(std::move(installed));
}

std::string damaged_row_message(std::string_view row_id, std::string_view reason) {
  return "Запись мода «" + std::string(row_id) + "» в библиотеке повреждена (" + std::string(reason) +
         "). Установите этот мод заново.";
}

Result<std::vector<LibraryRow>> query_library_rows(const fs::path& library_dir, bool all_rows,
                                                   const LibraryDbOptions& options) {
  KVN_ASSIGN_OR_RETURN(LibraryDb db, open_library_db(library_dir, options));
  KVN_ASSIGN_OR_RETURN(LibraryStatement rows,
                       db.prepare(all_rows ? "SELECT payload, id FROM installed_releases ORDER BY rowid DESC"
                                           : "SELECT payload, id FROM installed_releases WHERE superseded=0 ORDER BY rowid DESC"));
  std::vector<LibraryRow> out;
  for (;;) {
    KVN_ASSIGN_OR_RETURN(bool row, rows.step());
    if (!row) break;
    // The payload is read first: reading the id as text may convert it.
    auto payload = rows.column_text(0);
    LibraryRow entry{rows.column_any_text(1), fail(std::string())};
    if (!payload)
      entry.record = fail(payload.error());
    else
      entry.record = distribution::installed_from_json(*payload);
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// The head of a written payload: a release of a catalog is well under a
// kilobyte, and one page of the file is read either way. A longer head is
// read whole.
constexpr std::size_t kHeadBytes = 4 * 1024;

Result<std::string> whole_payload(LibraryDb& db, std::int64_t rowid) {
  KVN_ASSIGN_OR_RETURN(LibraryStatement query, db.prepare("SELECT payload FROM installed_releases WHERE rowid=?1"));
  KVN_TRY(query.bind_int(1, rowid));
  KVN_ASSIGN_OR_RETURN(bool row, query.step());
  if (!row) return fail(std::string("no row ") + std::to_string(rowid));
  return query.column_text(0);
}

// The head from the whole payload: what a head that did not read from the
// payload's start is decided by.
Result<distribution::InstalledHead> head_of_whole_payload(LibraryDb& db, std::int64_t rowid) {
  KVN_ASSIGN_OR_RETURN(std::string payload, whole_payload(db, rowid));
  if (auto head = distribution::installed_head_from_prefix(payload)) return std::move(*head);
  KVN_ASSIGN_OR_RETURN(distribution::Installed whole, distribution::installed_from_json(payload));
  return distribution::InstalledHead{std::move(whole.release), std::move(whole.directory)};
}

// One blob handle moved from row to row; reading through it fetches only the
// pages of the bytes asked for.
class PayloadBlob {
 public:
  explicit PayloadBlob(sqlite3* db) : db_(db) {}
  PayloadBlob(const PayloadBlob&) = delete;
  PayloadBlob& operator=(const PayloadBlob&) = delete;
  ~PayloadBlob() { close(); }

  // The first bytes of the row's payload, valid until the next call;
  // nullopt when the value cannot be read this way.
  std::optional<std::string_view> prefix(std::int64_t rowid, std::size_t limit) {
    int rc = blob_ ? sqlite3_blob_reopen(blob_, rowid)
                   : sqlite3_blob_open(db_, "main", "installed_releases", "payload", rowid, 0, &blob_);
    if (rc != SQLITE_OK) {
      close();
      return std::nullopt;
    }
    const auto size = std::min(static_cast<std::size_t>(sqlite3_blob_bytes(blob_)), limit);
    // One buffer for every row: a fresh block of this size per row would
    // make the allocator sweep its small free blocks each time.
    bytes_.resize(size);
    if (sqlite3_blob_read(blob_, bytes_.data(), static_cast<int>(size), 0) != SQLITE_OK) {
      close();
      return std::nullopt;
    }
    return std::string_view(bytes_);
  }

 private:
  void close() {
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
  }
  std::string bytes_;
  sqlite3* db_;
  sqlite3_blob* blob_ = nullptr;
};

}  // namespace

Result<std::vector<LibraryHeadRow>> read_library_heads(LibraryDb& db, bool all_rows) {
  // A blob read gives the stored bytes, which are the text itself only in a UTF-8 database.
  KVN_ASSIGN_OR_RETURN(LibraryStatement encoding, db.prepare("PRAGMA encoding"));
  KVN_ASSIGN_OR_RETURN(bool has_encoding, encoding.step());
  const bool utf8 = has_encoding && encoding.column_any_text(0) == "UTF-8";
  // typeof() tells the payload's type without loading its value.
  KVN_ASSIGN_OR_RETURN(
      LibraryStatement rows,
      db.prepare(all_rows ? "SELECT rowid, typeof(payload), id FROM installed_releases ORDER BY rowid DESC"
                          : "SELECT rowid, typeof(payload), id FROM installed_releases WHERE superseded=0 ORDER BY "
                            "rowid DESC"));
  PayloadBlob blob(db.db_);
  std::vector<LibraryHeadRow> out;
  for (;;) {
    KVN_ASSIGN_OR_RETURN(bool row, rows.step());
    if (!row) break;
    LibraryHeadRow entry{.rowid = rows.column_int(0), .head = fail(std::string())};
    const bool text = rows.column_any_text(1) == "text";
    entry.id = rows.column_any_text(2);
    std::optional<distribution::InstalledHead> head;
    if (utf8 && text) {
      if (auto start = blob.prefix(entry.rowid, kHeadBytes)) head = distribution::installed_head_from_prefix(*start);
    }
    if (head)
      entry.head = std::move(*head);
    else
      entry.head = head_of_whole_payload(db, entry.rowid);
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<LibraryHeadRow>> query_library_heads(const fs::path& library_dir, bool all_rows,
                                                        const LibraryDbOptions& options) {
  KVN_ASSIGN_OR_RETURN(LibraryDb db, open_library_db(library_dir, options));
  return read_library_heads(db, all_rows);
}

Result<distribution::Installed> read_library_record(LibraryDb& db, std::int64_t rowid) {
  KVN_ASSIGN_OR_RETURN(std::string payload, whole_payload(db, rowid));
  return distribution::installed_from_json(payload);
}

Result<std::vector<distribution::Installed>> query_installed_releases(const fs::path& library_dir, bool all_rows,
                                                                      const LibraryDbOptions& options) {
  KVN_ASSIGN_OR_RETURN(std::vector<LibraryRow> rows, query_library_rows(library_dir, all_rows, options));
  std::vector<distribution::Installed> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    if (!row.record) return fail(damaged_row_message(row.id, row.record.error()));
    out.push_back(std::move(*row.record));
  }
  return out;
}

Result<std::optional<std::string>> installed_row_key(LibraryDb& db, std::string_view release_id) {
  KVN_ASSIGN_OR_RETURN(LibraryStatement query, db.prepare("SELECT payload FROM installed_releases WHERE id=?1"));
  KVN_TRY(query.bind_text(1, release_id));
  KVN_ASSIGN_OR_RETURN(bool row, query.step());
  if (!row) return std::optional<std::string>();
  auto payload = query.column_text(0);
  if (!payload) return std::optional<std::string>();
  auto installed = distribution::installed_from_json(*payload);
  if (!installed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(installed->public_key));
}

Result<std::vector<distribution::Installed>> list_installed_releases(const fs::path& library_dir,
                                                                     const LibraryDbOptions& options) {
  return query_installed_releases(library_dir, false, options);
}

Status record_installed_release(const fs::path& library_dir, const distribution::Installed& installed,
                                const LibraryDbOptions& options) {
  KVN_ASSIGN_OR_RETURN(LibraryDb db, open_library_db(library_dir, options));
  const std::string payload = distribution::write_installed_json(installed);
  return db.transaction([&]() -> Status {
    KVN_ASSIGN_OR_RETURN(std::optional<std::string> key, installed_row_key(db, installed.release.id));
    if (key && *key != installed.public_key) return fail(std::string(kOtherPublisherRow));
    KVN_ASSIGN_OR_RETURN(LibraryStatement supersede, db.prepare(kSupersedeSameProject));
    KVN_TRY(supersede.bind_text(1, installed.public_key));
    KVN_TRY(supersede.bind_text(2, installed.release.project_id));
    KVN_TRY(supersede.bind_text(3, installed.release.game));
    KVN_TRY(supersede.step());
    KVN_ASSIGN_OR_RETURN(LibraryStatement insert, db.prepare(kInsertInstalled));
    KVN_TRY(insert.bind_text(1, installed.release.id));
    KVN_TRY(insert.bind_text(2, payload));
    KVN_TRY(insert.step());
    return {};
  });
}

}  // namespace kvn::store
