// The curve history of the history file (one row a save, with the totals of its test record), and the
// fixed-blob history table beside it.
#include "database/Sqlite_db.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <sqlite3.h>
#include <odb/sqlite/connection.hxx>

#include "database/SqliteOps.h"

using namespace sqlite_ops;

namespace {

// The curve and fixed-blob history tables share their per-test operations.
template <class T>
std::vector<boost::shared_ptr<T>> work_id_page(const DbPtr& db, int work_id, int offset, int count) {
    typedef std::vector<boost::shared_ptr<T>> V;
    return run_read<V>(db, out("HistoryGetList: ", ""), V(), [&](database& d, odb::transaction&) {
        // The condition comes first and the order and limit text is appended to it. The cast
        // matches the unsigned column, so a work id of -1 would look for 4294967295.
        return all_of(d.query<T>(work_id_is<T>(static_cast<uint32_t>(work_id)) +
                                 page_clause("order by id limit ", offset, count)));
    });
}

template <class T>
bool remove_work_id(const DbPtr& db, unsigned work_id) {
    return remove_where<T>(db, out("HistoryRemoveWorkId: ", ""),
                           [work_id] { return work_id_is<T>(static_cast<uint32_t>(work_id)); });
}

// The table name is a literal in each caller and the id prints as plain digits, so the statement
// is built as text with nothing to bind.
std::string work_id_count_sql(const char* table, unsigned work_id) {
    return std::string("SELECT COUNT(*) FROM ") + table + " WHERE work_id = " + std::to_string(work_id);
}

}  // namespace

int Sqlite_db::HistoryVectorSaveData(unsigned data_id, unsigned work_id, const unsigned char* bytes, unsigned length) {
    qnr_device_history_vector row;
    row.data_id = data_id;
    row.work_id = work_id;
    // With null bytes or length 0 the payload stays empty, and the row is still stored.
    if (bytes && length > 0) row.original_data.assign(bytes, bytes + length);
    // The stamp is taken before the lock, so time spent waiting for another database call does not
    // shift it.
    row.added_datetime = local_now_seconds();
    std::lock_guard<std::mutex> lock(db_mutex);
    return add4(history_db, row, out("SaveDataEvent ", ":")) ? 1 : 0;
}

std::vector<boost::shared_ptr<qnr_device_history_vector>> Sqlite_db::HistoryVectorGetWorkIdList(int work_id, int offset,
                                                                                               int count) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return work_id_page<qnr_device_history_vector>(history_db, work_id, offset, count);
}

std::vector<boost::shared_ptr<qnr_device_history_vector>> Sqlite_db::HistoryVectorGetWorkIdListAfter(int work_id,
                                                                                                    uint32_t after_id,
                                                                                                    int count) {
    // Pages by id instead of by offset: the caller passes the last id it has seen, or 0 to start.
    // With ids 5, 9 and 12, after_id 5 and count 2 give 9 and 12. Rows removed before after_id do
    // not shift the next page, as they would with an offset.
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_device_history_vector> Q;
    typedef std::vector<boost::shared_ptr<qnr_device_history_vector>> V;
    return run_read<V>(history_db, out("HistoryGetList: ", ""), V(), [&](database& d, odb::transaction&) {
        return all_of(d.query<qnr_device_history_vector>(
            (Q::work_id == Q::_val(static_cast<uint32_t>(work_id)) && Q::id > Q::_val(after_id)) +
            ("order by id limit " + std::to_string(count))));
    });
}

namespace {

// Parameter block of the prepared query by work id. The query is bound to this field's address, so
// the block has to live as long as the query does; the connection's query cache owns both.
struct RecordByWorkId {
    uint32_t work_id = 0;
};

// The test record of a curve save: the newest one (work id 0) or the one of a work id. The two
// queries are prepared once on the file's connection and kept there, so a save parses no SQL.
boost::shared_ptr<qnr_data_management> history_record(uint32_t work_id) {
    typedef odb::query<qnr_data_management> Q;
    // Needs an open transaction on this thread, because the connection is taken from the current
    // one. The prepared queries belong to that connection and are looked up there by name.
    odb::sqlite::connection& c = static_cast<odb::sqlite::connection&>(odb::transaction::current().connection());
    if (work_id == 0) {
        // The lookup gives an empty handle until the query has been cached on this connection, so
        // only the first call prepares it.
        odb::prepared_query<qnr_data_management> pq(c.lookup_query<qnr_data_management>("history-record-newest"));
        if (!pq) {
            pq = c.prepare_query<qnr_data_management>("history-record-newest", Q("ORDER BY id DESC LIMIT 1"));
            c.cache_query(pq);
        }
        return first_of(pq.execute());
    }
    // When the query is already cached, the lookup points params at the block stored with it;
    // otherwise the branch below creates the block.
    RecordByWorkId* params = nullptr;
    odb::prepared_query<qnr_data_management> pq(
        c.lookup_query<qnr_data_management, RecordByWorkId>("history-record-of-work-id", params));
    if (!pq) {
        std::unique_ptr<RecordByWorkId> owned(new RecordByWorkId);
        // The raw pointer is taken before ownership moves into the cache. The move does not
        // relocate the block, so params stays usable afterwards.
        params = owned.get();
        // _ref binds the variable itself and its value is read at each execute; _val would fix the
        // value at the time of preparing.
        pq = c.prepare_query<qnr_data_management>("history-record-of-work-id", Q::work_id == Q::_ref(params->work_id));
        c.cache_query(pq, std::move(owned));
    }
    // The block still holds the id of the previous call, so it must be set before every execute.
    params->work_id = work_id;
    return first_of(pq.execute());
}

}  // namespace

int Sqlite_db::HistoryVectorSaveRow(unsigned data_id, unsigned work_id, const HistoryRowTotals& totals,
                                    const unsigned char* bytes, unsigned length, qnr_data_management* record) {
    // The row's work_id is left out here on purpose of the lookup below: it is copied from the
    // record found, so a call with work id 0 files the point under the newest test.
    qnr_device_history_vector row;
    row.data_id = data_id;
    if (bytes && length > 0) row.original_data.assign(bytes, bytes + length);
    row.added_datetime = local_now_seconds();
    const ErrLine e = out("HistoryVectorSaveRow ", ":");
    std::lock_guard<std::mutex> lock(db_mutex);
    try {
        database& d = need(history_db);
        // An immediate transaction takes SQLite's write lock before the record is read, so no
        // other connection can change the record between this read and the update.
        odb::transaction t(d.begin_immediate());
        boost::shared_ptr<qnr_data_management> rec = history_record(static_cast<uint32_t>(work_id));
        // Without a test record no curve row is stored, and the caller gets its own result code
        // for that case.
        if (!rec) {
            t.rollback();
            return HISTORY_ROW_NO_RECORD;
        }
        // The totals are optional. When they are not set the record stays as it is and only the
        // curve row is written.
        if (totals.set) {
            rec->capacity = totals.capacity_mah;
            rec->test_time = totals.test_time;
            rec->stop_reason = totals.stop_reason;
            d.update(*rec);
        }
        row.work_id = rec->work_id;
        d.persist(row);
        // Totals and curve row are committed together; an exception before this point rolls both
        // back, so the record never shows totals whose point was not stored.
        t.commit();
        // Copied out only after the commit, so on any other result the caller's record is
        // untouched. The copy includes the new totals.
        if (record) *record = *rec;
        return HISTORY_ROW_STORED;
    } catch (const odb::exception& ex) {
        // A busy database is counted and reported by its own code, without an error line, so the
        // caller can tell it from a real failure. The lock is still held here, as it was taken
        // outside the try block.
        if (is_busy(ex)) {
            ++busy_failures;
            return HISTORY_ROW_BUSY;
        }
        write_line(e, "odb::exception", ex.what());
    } catch (const std::exception& ex) {
        write_line(e, "std::exception", ex.what());
    }
    return HISTORY_ROW_FAILED;
}

bool Sqlite_db::HistoryVectorRemoveWorkId(unsigned work_id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_work_id<qnr_device_history_vector>(history_db, work_id);
}

namespace {

// Runs a "SELECT COUNT(*) ..." statement on the transaction's connection.
int count_statement(const std::string& sql) {
    // Has to run inside a transaction, as count_of does through run_read.
    odb::sqlite::connection& c = static_cast<odb::sqlite::connection&>(odb::transaction::current().connection());
    sqlite3_stmt* stmt = nullptr;
    // On a failed prepare SQLite leaves stmt null, so there is nothing to finalize before the
    // throw.
    if (sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(c.handle()));
    int rc = sqlite3_step(stmt);
    int n = 0;
    if (rc == SQLITE_ROW) {
        n = sqlite3_column_int(stmt, 0);
    } else if (rc != SQLITE_DONE) {
        // The message is copied first, because finalizing the statement can change the text the
        // connection holds.
        std::string msg = sqlite3_errmsg(c.handle());
        sqlite3_finalize(stmt);
        throw std::runtime_error(msg);
    }
    sqlite3_finalize(stmt);
    return n;
}

// The count statement in its own read; 0 on an error, which goes to standard error.
int count_of(const DbPtr& db, const std::string& sql) {
    return run_read<int>(db, err("HistoryGetWorkIdListCount: ", ": "), 0,
                         [&](database&, odb::transaction&) { return count_statement(sql); });
}

}  // namespace

int Sqlite_db::HistoryVectorGetWordIdCount(unsigned work_id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    const std::string sql = work_id_count_sql("qnr_device_history_vector", work_id);
    LOG_DEBUG("pageSql = %s", sql.c_str());
    return count_of(history_db, sql);
}

// The success flag of add4 is dropped, so unlike HistoryVectorSaveData the caller gets no result.
void Sqlite_db::HistoryVectorAddEvent(qnr_device_history_vector& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    add4(history_db, obj, out("SaveDataEvent ", ":"));
}

void Sqlite_db::HistoryVectorUpdateEvent(qnr_device_history_vector& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    update4(history_db, obj, out("SaveDataEvent ", ":"));
}

boost::shared_ptr<qnr_device_history_vector> Sqlite_db::HistoryVectorGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_device_history_vector>(history_db, id, out(id_label("HistoryVectorGetEvent:", id), ":"));
}

bool Sqlite_db::HistoryVectorRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_all<qnr_device_history_vector>(history_db, out("HistoryVectorRemoveEvent: ", ""));
}

bool Sqlite_db::ClearDB_QnrDeviceVectorHistory() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return clear_all<qnr_device_history_vector>(history_db, out("ClearDB_QnrDeviceVectorHistory ", ":"));
}

int Sqlite_db::HistorySaveData_db(unsigned data_id, unsigned work_id, const unsigned char* bytes, unsigned length) {
    qnr_device_history row;
    row.data_id = data_id;
    row.work_id = work_id;
    // The payload field is 2048 bytes: a longer point is cut to that size, the rest stays zero.
    const unsigned n = length > sizeof(row.original_data) ? static_cast<unsigned>(sizeof(row.original_data)) : length;
    // With length 3000, n is 2048 and the last 952 bytes are dropped; with length 100, the other
    // 1948 bytes stay zero. The length itself is not stored, so a reader cannot tell padding from
    // zero bytes in the data. Null bytes store an all-zero payload.
    if (bytes && n > 0) std::memcpy(row.original_data, bytes, n);
    row.added_datetime = local_now_seconds();
    std::lock_guard<std::mutex> lock(db_mutex);
    return add4(history_db, row, out("SaveDataEvent ", ":")) ? 1 : 0;
}

std::vector<boost::shared_ptr<qnr_device_history>> Sqlite_db::HistoryGetWorkIdList(int work_id, int offset, int count) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return work_id_page<qnr_device_history>(history_db, work_id, offset, count);
}

bool Sqlite_db::HistoryRemoveWorkId(unsigned work_id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_work_id<qnr_device_history>(history_db, work_id);
}

// Uses the same count path as the curve table, so an error also reads as 0, just like a test
// without rows.
int Sqlite_db::HistoryGetWordIdCount(unsigned work_id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return count_of(history_db, work_id_count_sql("qnr_device_history", work_id));
}

void Sqlite_db::HistoryAddEvent(qnr_device_history& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    add4(history_db, obj, out("SaveDataEvent ", ":"));
}

void Sqlite_db::HistoryUpdateEvent(qnr_device_history& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    update4(history_db, obj, out("SaveDataEvent ", ":"));
}

boost::shared_ptr<qnr_device_history> Sqlite_db::HistoryGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_device_history>(history_db, id, out(id_label("HistoryGetEvent:", id), ":"));
}

bool Sqlite_db::HistoryRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_all<qnr_device_history>(history_db, out("HistoryRemoveEvent: ", ""));
}

bool Sqlite_db::ClearDB_QnrDeviceHistory() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return clear_all<qnr_device_history>(history_db, out("ClearDB_QnrDeviceHistory ", ":"));
}
