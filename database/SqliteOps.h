// What every operation of the database facade runs through (the facade's own files only): the
// transactions with their attempts, the error lines they write, the count of busy failures, the handles
// of unusable files, and the reads, writes and removals the tables share, over the records' mapping.
#pragma once
// GCC 12 reports a false use-after-free inside the mapping library's object factory (the guard
// frees raw memory only when construction throws); it is not a fault of this code. The pragma comes
// before the mapping's headers, which it is about, and holds in every file of the facade that
// includes this one.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <odb/database.hxx>
#include <odb/exceptions.hxx>
#include <odb/transaction.hxx>
#include <odb/sqlite/database.hxx>

#include "database/PersistentRecords-odb.hxx"
#include "ground/cc_log.h"

namespace sqlite_ops {

using odb::sqlite::database;
using DbPtr = std::shared_ptr<database>;

constexpr int kWriteAttempts = 4;

// The message the operations on a file found unusable when it was opened fail with: that was said
// once, in one diagnostic line, so they write no line each. A handle is marked by its address.
extern const char* const kUnusableFile;
bool is_unusable(const DbPtr& db);
void mark_unusable(const DbPtr& db, bool unusable);
// The database of an open handle; throws for a handle without one.
database& need(const DbPtr& db);

// The label and separator of an operation's error lines: label + kind + separator + message.
struct ErrLine {
    std::string label;
    std::string sep;
    bool to_stderr;
};

// Operations of this thread that failed on a file held by another connection.
extern thread_local unsigned busy_failures;

// Whether an error of the mapping library means that another connection held the file (SQLite's
// busy and locked results; the library reports a busy file as a time-out).
bool is_busy(const odb::exception& ex);
// Counts a busy failure of this thread.
void count_if_busy(const odb::exception& ex);

// Writes an error line (none for an unusable file's operations).
void write_line(const ErrLine& e, const char* kind, const char* what);
// Error lines on standard output, and on standard error.
ErrLine out(const std::string& label, const std::string& sep);
ErrLine err(const std::string& label, const std::string& sep);

// Runs `work` in its own transaction, up to `attempts` times until one commits. Each failed
// attempt is rolled back and writes one error line. True when an attempt committed.
template <class Work>
bool run_write(database& db, int attempts, const ErrLine& e, Work work) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            odb::transaction t(db.begin_immediate());
            work(db);
            t.commit();
            return true;
        } catch (const odb::exception& ex) {
            count_if_busy(ex);
            write_line(e, "odb::exception", ex.what());
        } catch (const std::exception& ex) {
            write_line(e, "std::exception", ex.what());
        }
    }
    return false;
}

template <class Work>
bool run_write(const DbPtr& db, int attempts, const ErrLine& e, Work work) {
    if (!db) {
        if (!is_unusable(db))
            for (int attempt = 0; attempt < attempts; ++attempt)
                write_line(e, "std::exception", "database file is not open");
        return false;
    }
    return run_write(*db, attempts, e, work);
}

// Runs a read in its own (deferred) transaction; the result of `work`, or `fallback` on error.
template <class R, class Work>
R run_read(const DbPtr& db, const ErrLine& e, R fallback, Work work) {
    try {
        database& d = need(db);
        odb::transaction t(d.begin());
        R r = work(d, t);
        if (t.finalized() == false) t.commit();
        return r;
    } catch (const odb::exception& ex) {
        count_if_busy(ex);
        write_line(e, "odb::exception", ex.what());
    } catch (const std::exception& ex) {
        write_line(e, "std::exception", ex.what());
    }
    return fallback;
}

template <class T>
boost::shared_ptr<T> first_of(odb::result<T> r) {
    typename odb::result<T>::iterator it(r.begin());
    if (it == r.end()) return boost::shared_ptr<T>();
    return it.load();
}

template <class T>
std::vector<boost::shared_ptr<T>> all_of(odb::result<T> r) {
    std::vector<boost::shared_ptr<T>> v;
    for (typename odb::result<T>::iterator it(r.begin()); it != r.end(); ++it) v.push_back(it.load());
    return v;
}

// The query on a row's id (the record's id column is unsigned).
template <class T>
odb::query<T> id_is(uint32_t id) {
    return odb::query<T>::id == odb::query<T>::_val(id);
}

// Read one row: loads the first row that `query()` selects; the transaction ends without a commit
// when the row was found.
template <class T, class Query>
boost::shared_ptr<T> read_first(const DbPtr& db, const ErrLine& e, Query query) {
    return run_read<boost::shared_ptr<T>>(db, e, boost::shared_ptr<T>(), [&](database& d, odb::transaction& t) {
        boost::shared_ptr<T> p = first_of(d.query<T>(query()));
        if (p) t.rollback();
        return p;
    });
}

template <class T>
boost::shared_ptr<T> read_by_id(const DbPtr& db, int id, const ErrLine& e) {
    return read_first<T>(db, e, [id] { return id_is<T>(static_cast<uint32_t>(id)); });
}

// Read one template row by its id as the discharge and online reads do: a missing row is reported
// on standard output after the commit, and an unknown exception is caught and reported too.
template <class T>
boost::shared_ptr<T> read_template(const DbPtr& db, int id, const char* name, const std::string& label) {
    try {
        database& d = need(db);
        odb::transaction t(d.begin());
        boost::shared_ptr<T> p = first_of(d.query<T>(id_is<T>(static_cast<uint32_t>(id))));
        if (p) return p;
        t.commit();
        std::cout << name << ": 未找到ID为 " << id << " 的记录" << std::endl;
    } catch (const odb::exception& ex) {
        count_if_busy(ex);
        write_line(out(label, ":"), "odb::exception", ex.what());
    } catch (const std::exception& ex) {
        write_line(out(label, ":"), "std::exception", ex.what());
    } catch (...) {
        std::cout << name << ": ID=" << id << " 未知异常" << std::endl;
    }
    return boost::shared_ptr<T>();
}

// A read that logs its failure as an error and on standard output, under `name`.
template <class R, class Work>
R run_read_logged(const DbPtr& db, const char* name, R fallback, Work work) {
    try {
        database& d = need(db);
        odb::transaction t(d.begin());
        R r = work(d);
        t.commit();
        return r;
    } catch (const odb::exception& ex) {
        LOG_ERROR("%s odb::exception: %s", name, ex.what());
        std::cout << name << ": odb::exception" << ex.what() << std::endl;
    } catch (const std::exception& ex) {
        if (std::strcmp(ex.what(), kUnusableFile) == 0) return fallback;
        LOG_ERROR("%s std::exception: %s", name, ex.what());
        std::cout << name << ": std::exception" << ex.what() << std::endl;
    }
    return fallback;
}

// Every row that `query()` selects; the transaction ends without a commit. A failure is written
// to standard error as `label` and the message, and gives no rows.
template <class T, class Query>
std::vector<boost::shared_ptr<T>> list_where(const DbPtr& db, const char* label, Query query) {
    try {
        database& d = need(db);
        odb::transaction t(d.begin());
        return all_of(d.query<T>(query()));
    } catch (const std::exception& ex) {
        if (std::strcmp(ex.what(), kUnusableFile) != 0) std::cerr << label << ex.what() << std::endl;
    }
    return std::vector<boost::shared_ptr<T>>();
}

// Erases the rows that `query()` selects, in one attempt.
template <class T, class Query>
bool remove_where(const DbPtr& db, const ErrLine& e, Query query) {
    return run_write(db, 1, e, [&](database& d) { d.erase_query<T>(query()); });
}

template <class T>
bool remove_by_id(const DbPtr& db, uint32_t id, const ErrLine& e) {
    return remove_where<T>(db, e, [id] { return id_is<T>(id); });
}

template <class T>
odb::query<T> work_id_is(uint32_t work_id) {
    return odb::query<T>::work_id == odb::query<T>::_val(work_id);
}

template <class T>
bool remove_all(const DbPtr& db, const ErrLine& e) {
    return run_write(db, 1, e, [](database& d) { d.erase_query<T>(); });
}

template <class T>
bool clear_all(const DbPtr& db, const ErrLine& e) {
    return run_write(db, kWriteAttempts, e, [](database& d) { d.erase_query<T>(); });
}

template <class T>
bool add4(const DbPtr& db, T& obj, const ErrLine& e) {
    return run_write(db, kWriteAttempts, e, [&obj](database& d) { d.persist(obj); });
}

template <class T>
bool update4(const DbPtr& db, T& obj, const ErrLine& e) {
    return run_write(db, kWriteAttempts, e, [&obj](database& d) { d.update(obj); });
}

// A label with a row id: prefix + id + " ".
std::string id_label(const char* prefix, int id);
// The local time in whole seconds (the rows' stamps).
boost::posix_time::ptime local_now_seconds();
// The clause of a page of rows: `order` (ending in "limit "), then "offset,count".
std::string page_clause(const char* order, int offset, int count);

}  // namespace sqlite_ops
