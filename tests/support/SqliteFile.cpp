/*
 * Both functions open a connection of their own, set a busy wait of five seconds, run the SQL and
 * close again, so no handle or lock outlives a call. The first may create a missing database file;
 * the second opens read-only and returns no rows for one.
 */
#include "support/SqliteFile.h"

#include <sqlite3.h>

bool sqlite_exec(const std::string& file, const std::string& sql, std::string* err) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        if (err) *err = "cannot open " + file;
        // SQLite usually hands out a handle even when opening fails, so it must be closed here
        // too; closing null does nothing.
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    char* msg = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK;
    if (err) *err = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(db);
    return ok;
}

std::vector<std::vector<std::string>> sqlite_rows(const std::string& file, const std::string& sql,
                                                  const std::string& null_text) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    // The controller may be writing the file: wait for its lock rather than read nothing.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                // SQL NULL arrives as a null pointer; the text is copied because the next step
                // invalidates it.
                row.push_back(t ? reinterpret_cast<const char*>(t) : null_text);
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}
