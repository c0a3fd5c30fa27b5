/*
 * Supplies what the header's read and write templates use when an operation fails. An error of the
 * mapping library typically goes through count_if_busy and then write_line, which stays silent for
 * the unusable-file message. The marked handles are shared by all threads under their own mutex,
 * while each thread has its own busy count.
 */
#include "database/SqliteOps.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <sqlite3.h>
#include <odb/sqlite/exceptions.hxx>

namespace sqlite_ops {

const char* const kUnusableFile = "database file is unusable";

namespace {
// The handles of files that were found unusable (corrupt, or without any table) when they were
// opened: that was said once, in one diagnostic line, so their operations fail without a line each.
std::mutex unusable_mutex;
std::set<const DbPtr*> unusable_handles;
}  // namespace

bool is_unusable(const DbPtr& db) {
    if (db) return false;
    std::lock_guard<std::mutex> lock(unusable_mutex);
    return unusable_handles.count(&db) != 0;
}

// Unmark a handle before it is destroyed, or a later one at the same address would inherit the
// mark.
void mark_unusable(const DbPtr& db, bool unusable) {
    std::lock_guard<std::mutex> lock(unusable_mutex);
    if (unusable)
        unusable_handles.insert(&db);
    else
        unusable_handles.erase(&db);
}

database& need(const DbPtr& db) {
    if (!db) throw std::runtime_error(is_unusable(db) ? kUnusableFile : "database file is not open");
    return *db;
}

// run_write counts each attempt, so a write that finds the file busy four times adds 4.
thread_local unsigned busy_failures = 0;

bool is_busy(const odb::exception& ex) {
    if (dynamic_cast<const odb::timeout*>(&ex) != nullptr) return true;
    const odb::sqlite::database_exception* db_ex = dynamic_cast<const odb::sqlite::database_exception*>(&ex);
    return db_ex != nullptr && (db_ex->error() == SQLITE_BUSY || db_ex->error() == SQLITE_LOCKED);
}

void count_if_busy(const odb::exception& ex) {
    if (is_busy(ex)) ++busy_failures;
}

void write_line(const ErrLine& e, const char* kind, const char* what) {
    // Compares the text because an exception carries its own copy of the message, not this
    // pointer.
    if (std::strcmp(what, kUnusableFile) == 0) return;
    std::ostream& os = e.to_stderr ? std::cerr : std::cout;
    os << e.label << kind << e.sep << what << std::endl;
}

ErrLine out(const std::string& label, const std::string& sep) { return ErrLine{label, sep, false}; }
ErrLine err(const std::string& label, const std::string& sep) { return ErrLine{label, sep, true}; }

std::string id_label(const char* prefix, int id) { return std::string(prefix) + std::to_string(id) + " "; }

boost::posix_time::ptime local_now_seconds() {
    boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
    return now;
}

// An order ending in "limit " with offset 20 and count 10 ends in "limit 20,10": skip 20 rows,
// give at most 10.
std::string page_clause(const char* order, int offset, int count) {
    return std::string(order) + std::to_string(offset) + "," + std::to_string(count);
}

}  // namespace sqlite_ops
