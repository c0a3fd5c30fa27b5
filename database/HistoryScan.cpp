// Reading a test's curve rows one at a time, straight from the statement, for readers that go
// through a whole test (the export): the same rows, order and transaction as the paged reads, without
// a record object, a shared pointer and a copy of the blob per row.
#include "database/Sqlite_db.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <sqlite3.h>
#include <odb/sqlite/connection.hxx>
#include <odb/sqlite/database.hxx>
#include <odb/sqlite/transaction.hxx>

namespace {

// Reads exactly n decimal digits, with no sign or blank allowed: "07" gives 0, then 0 * 10 + 7 =
// 7. The caller makes sure n characters exist. On false, out may hold the digits read so far.
bool digits(const char* p, int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        out = out * 10 + (p[i] - '0');
    }
    return true;
}

// The stored stamp ("2026-01-01 12:00:00" with an optional fraction of a second, as the mapping
// writes it); other forms go through the date-time library's own parser.
class StampReader {
public:
    boost::posix_time::ptime read(const char* text, size_t n) {
        using namespace boost::posix_time;
        int h, mi, s;
        // The length test comes first, so every fixed position read here and in day() lies inside
        // the text. An hour, minute or second out of range leaves the fast path instead of rolling
        // over into the next unit.
        if (n >= 19 && text[10] == ' ' && text[13] == ':' && text[16] == ':' && digits(text + 11, 2, h) &&
            digits(text + 14, 2, mi) && digits(text + 17, 2, s) && h < 24 && mi < 60 && s < 60) {
            int64_t micros = 0;
            size_t k = 19;
            if (k < n && text[k] == '.') {
                // The first fraction digit counts 100000 microseconds and each next one a tenth of
                // that: ".25" gives 200000 + 50000 = 250000. After six digits scale is 0, so
                // further digits are skipped without effect.
                int64_t scale = 100000;
                for (++k; k < n && text[k] >= '0' && text[k] <= '9'; ++k, scale /= 10)
                    if (scale > 0) micros += (text[k] - '0') * scale;
            }
            // Text left over after the fraction goes to the library parser. day() runs last and
            // fills day_, which the result is built from.
            if (k == n && day(text)) return ptime(day_, hours(h) + minutes(mi) + seconds(s) + microseconds(micros));
        }
        try {
            return time_from_string(std::string(text, n));
        } catch (const std::exception&) {
            // An unreadable stamp becomes not-a-date-time, so one such row does not end the scan.
            return ptime(boost::date_time::not_a_date_time);
        }
    }

private:
    // The date part, kept from the previous row while it is the same day.
    bool day(const char* text) {
        // Neighbouring rows mostly share their date, so comparing ten characters saves parsing and
        // checking the date again.
        if (have_day_ && std::memcmp(text, day_text_, 10) == 0) return true;
        int y, m, d;
        if (text[4] != '-' || text[7] != '-' || !digits(text, 4, y) || !digits(text + 5, 2, m) ||
            !digits(text + 8, 2, d))
            return false;
        try {
            // The constructor throws for a date such as 2026-02-30. day_ and day_text_ then both
            // keep the previous day, so the cached pair still matches.
            day_ = boost::gregorian::date(static_cast<unsigned short>(y), static_cast<unsigned short>(m),
                                          static_cast<unsigned short>(d));
        } catch (const std::exception&) {
            return false;
        }
        std::memcpy(day_text_, text, 10);
        have_day_ = true;
        return true;
    }

    bool have_day_ = false;
    // Exactly ten characters with no terminating zero, so it is compared and copied by length.
    char day_text_[10] = {};
    boost::gregorian::date day_;
};

// Finalizes the statement on every way out of the scan, including an exception thrown by the
// visitor.
struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

}  // namespace

int Sqlite_db::HistoryVectorScanAfter(int work_id, uint32_t after_id, int count,
                                      const std::function<void(const HistoryRowView&)>& visit) {
    // Held for the whole scan, visitor calls included. The visitor must not call a method that
    // takes db_mutex, since a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(db_mutex);
    int rows = 0;
    try {
        if (!history_db) throw std::runtime_error("database file is not open");
        odb::transaction t(history_db->begin());
        sqlite3* h = static_cast<odb::sqlite::connection&>(t.connection()).handle();
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(
                h,
                "SELECT \"id\", \"original_data\", \"added_datetime\" FROM \"qnr_device_history_vector\" "
                "WHERE \"work_id\" = ?1 AND \"id\" > ?2 ORDER BY \"id\" LIMIT ?3",
                -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(h));
        std::unique_ptr<sqlite3_stmt, StatementDeleter> st(raw);
        sqlite3_bind_int64(raw, 1, static_cast<uint32_t>(work_id));
        sqlite3_bind_int64(raw, 2, after_id);
        sqlite3_bind_int64(raw, 3, count);
        StampReader stamps;
        int rc;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            HistoryRowView row;
            row.id = static_cast<uint32_t>(sqlite3_column_int64(raw, 0));
            // The blob pointer belongs to the statement and is valid only until the next step, so
            // a visitor that keeps the data must copy it. An empty blob gives a null pointer with
            // length 0.
            row.data = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 1));
            row.length = static_cast<size_t>(sqlite3_column_bytes(raw, 1));
            // The type is checked before the text is asked for, because a text conversion would
            // make it undefined. An integer is taken as seconds since 1970; a NULL has no text and
            // ends in the last branch.
            if (sqlite3_column_type(raw, 2) == SQLITE_INTEGER) {
                row.added = boost::posix_time::from_time_t(static_cast<std::time_t>(sqlite3_column_int64(raw, 2)));
            } else if (const unsigned char* text = sqlite3_column_text(raw, 2)) {
                row.added =
                    stamps.read(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(raw, 2)));
            } else {
                row.added = boost::posix_time::ptime(boost::date_time::not_a_date_time);
            }
            visit(row);
            ++rows;
        }
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
        // The statement is finalized before the commit; raw must not be used after this.
        st.reset();
        t.commit();
        return rows;
    } catch (const odb::exception& ex) {
        std::cout << "HistoryScan: odb::exception" << ex.what() << std::endl;
    } catch (const std::exception& ex) {
        std::cout << "HistoryScan: std::exception" << ex.what() << std::endl;
    }
    // Rows may already have been visited when an error ends the scan, so -1 does not mean that
    // none were delivered; 0 means that no row matched.
    return -1;
}
