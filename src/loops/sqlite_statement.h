// A prepared SQLite statement for the database readers of `dbscan`, and the
// record of the first read that failed.
//
// A statement that cannot be prepared because of the SQL itself (a missing
// table or column) yields no rows and is no failure: such databases give an
// empty loops file. Everything else that stops a statement early (a corrupt
// page, an I/O error, a lock held by another program, no memory) is recorded
// in the ReadFailure, so the command can stop instead of writing a short file
// as if it were complete.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo {

struct ReadFailure {
  int code = SQLITE_OK;  // SQLite's (extended) result code, SQLITE_OK while nothing failed
  std::string message;   // SQLite's own words for it

  bool failed() const { return code != SQLITE_OK; }
  bool locked() const { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
  // Keeps the first failure: later ones are usually its consequences.
  void record(sqlite3* db, int result) {
    if (failed()) return;
    code = result;
    // The extended code tells more (a hot journal behind SQLITE_READONLY).
    if (db && (sqlite3_extended_errcode(db) & 0xff) == (result & 0xff)) {
      code = sqlite3_extended_errcode(db);
    }
    message = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
  }
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql, ReadFailure* failure) : db_(db), failure_(failure) {
    const int result =
        sqlite3_prepare(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (result != SQLITE_OK && (result & 0xff) != SQLITE_ERROR && failure_) {
      failure_->record(db_, result);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return stmt_ != nullptr; }

  void bind_text(int index, const std::string& text) {
    if (stmt_) {
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
  void bind_int64(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  }
  // Where later failures of the statement are recorded.
  void set_failure(ReadFailure* failure) { failure_ = failure; }
  // Makes the statement ready to run again with new bindings.
  void reset() {
    if (stmt_) sqlite3_reset(stmt_);
  }

  // False when the rows run out, and also when a step fails; a failure is
  // recorded, so callers can tell the two apart.
  bool next_row() {
    if (!stmt_) return false;
    int result = sqlite3_step(stmt_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE && failure_) {
      // A statement from sqlite3_prepare reports every failure of a step as
      // SQLITE_ERROR; the reset gives the real cause (corrupt, I/O, busy).
      if (result == SQLITE_ERROR) result = sqlite3_reset(stmt_);
      failure_->record(db_, result == SQLITE_OK ? SQLITE_ERROR : result);
    }
    return false;
  }

  int32_t int32_column(int column) { return sqlite3_column_int(stmt_, column); }
  int64_t int64_column(int column) { return sqlite3_column_int64(stmt_, column); }
  int column_type(int column) { return sqlite3_column_type(stmt_, column); }

  // False for NULL. The byte count is taken so a path is copied whole.
  bool text_column(int column, std::string& text) {
    const unsigned char* bytes = sqlite3_column_text(stmt_, column);
    if (!bytes) return false;
    text.assign(reinterpret_cast<const char*>(bytes),
                static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    return true;
  }

 private:
  sqlite3* db_ = nullptr;
  ReadFailure* failure_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace zemlo
