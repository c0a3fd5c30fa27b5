// GCC 12 reports a false use-after-free inside the mapping library's object factory (the guard
// frees raw memory only when construction throws); it is not a fault of this code.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
#include "database/Sqlite_db.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>
#include <stdexcept>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <sqlite3.h>
#include <odb/database.hxx>
#include <odb/exceptions.hxx>
#include <odb/transaction.hxx>
#include <odb/sqlite/connection.hxx>
#include <odb/sqlite/connection-factory.hxx>
#include <odb/sqlite/database.hxx>
#include <odb/sqlite/exceptions.hxx>
#include <odb/sqlite/transaction.hxx>

#include "ground/cc_log.h"
#include "database/ModuleParams.h"
#include "database/PersistentRecords-odb.hxx"

namespace {

using odb::sqlite::database;
using DbPtr = std::shared_ptr<database>;

constexpr int kWriteAttempts = 4;
const char* const kHistoryFile = "KRVDevice_history.db";
const char* const kMainFile = "KRVDevice.db";

// One connection per file, opened read-write without the create flag, with SQLite's private cache
// and a busy time-out: an attempt on a file that the host holds waits for it instead of failing at
// once. Operations are serialised by the facade's lock, so one connection is all a file needs.
class BusyWaitConnectionFactory : public odb::sqlite::single_connection_factory {
protected:
    single_connection_ptr create() override {
        single_connection_ptr c(new single_connection(*db_, SQLITE_OPEN_PRIVATECACHE));
        sqlite3_busy_timeout(c->handle(), Sqlite_db::kBusyTimeoutMs);
        return c;
    }
};

DbPtr open_file(const std::string& path) {
    std::unique_ptr<odb::sqlite::connection_factory> f(new BusyWaitConnectionFactory);
    return std::make_shared<database>(path, SQLITE_OPEN_READWRITE, true, "", std::move(f));
}

// The handles of files that were found unusable (corrupt, or without any table) when they were
// opened: that was said once, in one diagnostic line, so their operations fail without a line each.
const char* const kUnusableFile = "database file is unusable";
std::mutex unusable_mutex;
std::set<const DbPtr*> unusable_handles;

bool is_unusable(const DbPtr& db) {
    if (db) return false;
    std::lock_guard<std::mutex> lock(unusable_mutex);
    return unusable_handles.count(&db) != 0;
}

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

// Why an opened file cannot serve as a database of the system ("" when it can): SQLite cannot read
// it (a corrupt file, or one that is no database at all), or it holds no table (an empty file).
std::string unusable_reason(database& d) {
    try {
        odb::transaction t(d.begin());
        odb::sqlite::connection& c = static_cast<odb::sqlite::connection&>(t.connection());
        sqlite3_stmt* stmt = nullptr;
        std::string why;
        if (sqlite3_prepare_v2(c.handle(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'", -1, &stmt,
                               nullptr) != SQLITE_OK) {
            why = sqlite3_errmsg(c.handle());
        } else {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 0)
                why = "the file holds no tables";
            else if (rc != SQLITE_ROW)
                why = sqlite3_errmsg(c.handle());
        }
        sqlite3_finalize(stmt);
        t.commit();
        return why;
    } catch (const odb::timeout&) {
        return std::string();  // held by another process: usable, only busy now
    } catch (const std::exception& ex) {
        return ex.what();
    }
}

// The label and separator of an operation's error lines: label + kind + separator + message.
struct ErrLine {
    std::string label;
    std::string sep;
    bool to_stderr;
};

// Operations of this thread that failed on a file held by another connection.
thread_local unsigned busy_failures = 0;

// Whether an error of the mapping library means that another connection held the file (SQLite's
// busy and locked results; the library reports a busy file as a time-out).
bool is_busy(const odb::exception& ex) {
    if (dynamic_cast<const odb::timeout*>(&ex) != nullptr) return true;
    const odb::sqlite::database_exception* db_ex = dynamic_cast<const odb::sqlite::database_exception*>(&ex);
    return db_ex != nullptr && (db_ex->error() == SQLITE_BUSY || db_ex->error() == SQLITE_LOCKED);
}

void count_if_busy(const odb::exception& ex) {
    if (is_busy(ex)) ++busy_failures;
}

void write_line(const ErrLine& e, const char* kind, const char* what) {
    if (std::strcmp(what, kUnusableFile) == 0) return;
    std::ostream& os = e.to_stderr ? std::cerr : std::cout;
    os << e.label << kind << e.sep << what << std::endl;
}

ErrLine out(const std::string& label, const std::string& sep) { return ErrLine{label, sep, false}; }
ErrLine err(const std::string& label, const std::string& sep) { return ErrLine{label, sep, true}; }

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

std::string id_label(const char* prefix, int id) { return std::string(prefix) + std::to_string(id) + " "; }

boost::posix_time::ptime local_now_seconds() {
    boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
    return now;
}

// A module row: a "device" row whose protocol key begins with "qnrcharger", with its four
// parameters read from the JSON text the way atoi reads each member's text (atoi is atol narrowed
// to int).
struct ModuleRow {
    int addr;
    int param1;
    int param2;
    int param3;
};

bool parse_module_row(const qnr_device& row, ModuleRow& m) {
    if (row.model.compare(0, 10, "qnrcharger") != 0) return false;
    ModuleParams p;
    if (!parse_module_params(row.extra_para, p)) return false;
    m.addr = static_cast<int>(p.addr);
    m.param1 = static_cast<int>(p.param1);
    m.param2 = static_cast<int>(p.param2);
    m.param3 = static_cast<int>(p.param3);
    return true;
}

// Level of a discharge module's address: 0 for 1-10, 1 for 11-20, none otherwise.
int address_level(int addr) {
    if (addr >= 1 && addr <= 10) return 0;
    if (addr >= 11 && addr <= 20) return 1;
    return -1;
}

std::vector<ModuleRow> module_rows(Sqlite_db& db) {
    std::vector<ModuleRow> rows;
    std::vector<boost::shared_ptr<qnr_device>> list = db.ProtocolGetList(0, 0xFFFF);
    size_t n = list.size() > 0xFFFF ? 0xFFFF : list.size();
    for (size_t i = 0; i < n; ++i) {
        ModuleRow m;
        if (list[i] && parse_module_row(*list[i], m)) rows.push_back(m);
    }
    return rows;
}

std::string page_clause(const char* order, int offset, int count) {
    return std::string(order) + std::to_string(offset) + "," + std::to_string(count);
}

// The curve and fixed-blob history tables share their per-test operations.
template <class T>
std::vector<boost::shared_ptr<T>> work_id_page(const DbPtr& db, int work_id, int offset, int count) {
    typedef std::vector<boost::shared_ptr<T>> V;
    return run_read<V>(db, out("HistoryGetList: ", ""), V(), [&](database& d, odb::transaction&) {
        return all_of(d.query<T>(work_id_is<T>(static_cast<uint32_t>(work_id)) +
                                 page_clause("order by id limit ", offset, count)));
    });
}

template <class T>
bool remove_work_id(const DbPtr& db, unsigned work_id) {
    return remove_where<T>(db, out("HistoryRemoveWorkId: ", ""),
                           [work_id] { return work_id_is<T>(static_cast<uint32_t>(work_id)); });
}

std::string work_id_count_sql(const char* table, unsigned work_id) {
    return std::string("SELECT COUNT(*) FROM ") + table + " WHERE work_id = " + std::to_string(work_id);
}

}  // namespace

Sqlite_db::Sqlite_db() = default;

unsigned Sqlite_db::BusyFailures() { return busy_failures; }

Sqlite_db::~Sqlite_db() {
    main_db.reset();
    history_db.reset();
    mark_unusable(main_db, false);
    mark_unusable(history_db, false);
}

void Sqlite_db::Init() { Init(std::string()); }

void Sqlite_db::Init(const std::string& dir) {
    const std::string prefix = dir.empty() ? std::string() : dir + "/";
    history_db.reset();
    main_db.reset();
    // A file that cannot be opened leaves its handle empty: every operation on it then fails
    // with its error result, and nothing is ever created.
    const char* const files[2] = {kHistoryFile, kMainFile};
    std::shared_ptr<database>* handles[2] = {&history_db, &main_db};
    for (int i = 0; i < 2; ++i) {
        mark_unusable(*handles[i], false);
        try {
            *handles[i] = open_file(prefix + files[i]);
        } catch (const odb::exception& ex) {
            std::cout << "Init " << files[i] << " odb::exception:" << ex.what() << std::endl;
        } catch (const std::exception& ex) {
            std::cout << "Init " << files[i] << " std::exception:" << ex.what() << std::endl;
        }
        if (!*handles[i]) continue;
        const std::string why = unusable_reason(**handles[i]);
        if (!why.empty()) {
            std::cout << "Init " << files[i] << ": not a usable database (" << why
                      << "); nothing is read from or written to it" << std::endl;
            handles[i]->reset();
            mark_unusable(*handles[i], true);
        }
    }
    if (!is_unusable(history_db)) InitSchema();
}

void Sqlite_db::InitSchema() {
    std::lock_guard<std::mutex> lock(db_mutex);
    try {
        database& d = need(history_db);
        odb::transaction t(d.begin());
        try {
            d.execute("ALTER TABLE qnr_ups_event ADD COLUMN \"load_current\" INTEGER NOT NULL DEFAULT 1");
            std::cout << "[Schema升级] qnr_ups_event 表追加 load_current 字段成功" << std::endl;
        } catch (...) {
        }
        try {
            d.execute("ALTER TABLE qnr_ups_event ADD COLUMN \"bat_group_name\" VARCHAR(16) NOT NULL DEFAULT ''");
            std::cout << "[Schema升级] qnr_ups_event 表追加 bat_group_name 字段成功" << std::endl;
        } catch (...) {
        }
        t.commit();
    } catch (const std::exception& ex) {
        std::cout << "[Schema升级] 失败: " << ex.what() << std::endl;
    }
}

// --- Settings, limits, templates, calibration, cycle ----------------------------------------------

void Sqlite_db::SystemAddEvent(qnr_setting& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    add4(history_db, obj, out("SaveDataEvent ", ":"));
}

int Sqlite_db::SystemUpdateEvent(qnr_setting& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return update4(history_db, obj, out("SaveDataEvent ", ":")) ? 0 : 1;
}

boost::shared_ptr<qnr_setting> Sqlite_db::SystemGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_setting>(history_db, id, out(id_label("GetObject:", id), ":"));
}

bool Sqlite_db::SystemRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_all<qnr_setting>(history_db, out("SystemRemoveEvent: ", ""));
}

void Sqlite_db::BackendAddEvent(qnr_backend_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    add4(history_db, obj, out("SaveDataEvent ", ":"));
}

int Sqlite_db::BackendUpdateEvent(qnr_backend_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return update4(history_db, obj, out("SaveDataEvent ", ":")) ? 0 : 1;
}

boost::shared_ptr<qnr_backend_event> Sqlite_db::BackendGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_backend_event>(history_db, id, out(id_label("GetObject:", id), ":"));
}

bool Sqlite_db::BackendRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_all<qnr_backend_event>(history_db, out("BackendRemoveEvent: ", ""));
}

void Sqlite_db::DSGAddEvent(qnr_dsg_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (add4(history_db, obj, out("SaveDataEvent ", ":")))
        tell_template_listeners([&obj](TemplateStoreListener& l) { l.DsgStored(obj); });
}

int Sqlite_db::DSGUpdateEvent(qnr_dsg_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!update4(history_db, obj, out("SaveDataEvent ", ":"))) return 1;
    tell_template_listeners([&obj](TemplateStoreListener& l) { l.DsgStored(obj); });
    return 0;
}

boost::shared_ptr<qnr_dsg_event> Sqlite_db::DSGGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_template<qnr_dsg_event>(history_db, id, "DSGGetEvent", id_label("GetObject:", id));
}

bool Sqlite_db::DSGRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!remove_all<qnr_dsg_event>(history_db, out("DSGRemoveEvent: ", ""))) return false;
    tell_template_listeners([](TemplateStoreListener& l) { l.DsgRemoved(); });
    return true;
}

void Sqlite_db::CHGAddEvent(qnr_chg_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (add4(history_db, obj, out("SaveDataEvent ", ":")))
        tell_template_listeners([&obj](TemplateStoreListener& l) { l.ChgStored(obj); });
}

int Sqlite_db::CHGUpdateEvent(qnr_chg_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!update4(history_db, obj, out("SaveDataEvent ", ":"))) return 1;
    tell_template_listeners([&obj](TemplateStoreListener& l) { l.ChgStored(obj); });
    return 0;
}

boost::shared_ptr<qnr_chg_event> Sqlite_db::CHGGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_chg_event>(history_db, id, out(id_label("GetObject:", id), ":"));
}

bool Sqlite_db::CHGRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!remove_all<qnr_chg_event>(history_db, out("CHGRemoveEvent: ", ""))) return false;
    tell_template_listeners([](TemplateStoreListener& l) { l.ChgRemoved(); });
    return true;
}

void Sqlite_db::MultiChgAddEvent(qnr_multi_chg& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    add4(history_db, obj, out("MultiChgAddEvent ", ":"));
}

int Sqlite_db::MultiChgUpdateEvent(qnr_multi_chg& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    obj.update_time = local_now_seconds();
    return update4(history_db, obj, out("MultiChgUpdateEvent ", ":")) ? 0 : 1;
}

boost::shared_ptr<qnr_multi_chg> Sqlite_db::MultiChgGetEvent(int channel_id, int template_no) {
    LOG_DEBUG("获取通道:%d 模板：%d", channel_id, template_no);
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_multi_chg> Q;
    const std::string label =
        "MultiChgGetEvent:" + std::to_string(channel_id) + "," + std::to_string(template_no) + " ";
    return read_first<qnr_multi_chg>(history_db, out(label, ":"), [&] {
        return Q::channel_id == Q::_val(static_cast<uint32_t>(channel_id)) &&
               Q::template_no == Q::_val(static_cast<uint32_t>(template_no));
    });
}

bool Sqlite_db::MultiChgRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_all<qnr_multi_chg>(history_db, out("MultiChgRemoveEvent: ", ""));
}

void Sqlite_db::UPSAddEvent(qnr_ups_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (add4(history_db, obj, out("UPSAddEvent ", ":")))
        tell_template_listeners([&obj](TemplateStoreListener& l) { l.UpsStored(obj); });
}

int Sqlite_db::UPSUpdateEvent(qnr_ups_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!update4(history_db, obj, out("UPSUpdateEvent ", ":"))) return 1;
    tell_template_listeners([&obj](TemplateStoreListener& l) { l.UpsStored(obj); });
    return 0;
}

boost::shared_ptr<qnr_ups_event> Sqlite_db::UPSGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_template<qnr_ups_event>(history_db, id, "UPSGetEvent", id_label("UPSGetEventGetObject:", id));
}

bool Sqlite_db::UPSRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!remove_all<qnr_ups_event>(history_db, out("UPSRemoveEvent: ", ""))) return false;
    tell_template_listeners([](TemplateStoreListener& l) { l.UpsRemoved(); });
    return true;
}

void Sqlite_db::CalAddEvent(qnr_cal_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    add4(history_db, obj, out("CalAddEvent ", ":"));
}

int Sqlite_db::CalUpdateEvent(qnr_cal_event& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return update4(history_db, obj, out("CalUpdateEvent ", ":")) ? 0 : 1;
}

boost::shared_ptr<qnr_cal_event> Sqlite_db::CalGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_cal_event>(history_db, id, out(id_label("CalGetEvent:", id), ":"));
}

bool Sqlite_db::CalRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_all<qnr_cal_event>(history_db, out("CalRemoveEvent: ", ""));
}

int Sqlite_db::CycleAddEvent(qnr_cycle& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!add4(history_db, obj, out("CycleAddEvent ", ":"))) return 1;
    tell_template_listeners([&obj](TemplateStoreListener& l) { l.CycleStored(obj); });
    return 0;
}

int Sqlite_db::CycleUpdateEvent(qnr_cycle& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!update4(history_db, obj, out("CycleUpdateEvent ", ":"))) return 1;
    tell_template_listeners([&obj](TemplateStoreListener& l) { l.CycleStored(obj); });
    return 0;
}

void Sqlite_db::AddTemplateStoreListener(TemplateStoreListener* listener) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    template_listeners_.push_back(listener);
}

void Sqlite_db::RemoveTemplateStoreListener(TemplateStoreListener* listener) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    template_listeners_.erase(std::remove(template_listeners_.begin(), template_listeners_.end(), listener),
                              template_listeners_.end());
}

void Sqlite_db::tell_template_listeners(const std::function<void(TemplateStoreListener&)>& tell) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    for (TemplateStoreListener* l : template_listeners_) tell(*l);
}

boost::shared_ptr<qnr_cycle> Sqlite_db::CycleGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_cycle>(history_db, id, out(id_label("CycleGetEvent:", id), ":"));
}

// --- Test records ---------------------------------------------------------------------------------

int Sqlite_db::ManageAddEvent(qnr_data_management& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    const bool stored = add4(history_db, obj, out("ManageAddEvent ", ":"));
    if (stored) ++manage_generation_;
    return stored ? 0 : 1;
}

int Sqlite_db::ManageUpdateEvent(qnr_data_management& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return update4(history_db, obj, out("ManageUpdateEvent ", ":")) ? 0 : 1;
}

boost::shared_ptr<qnr_data_management> Sqlite_db::ManageGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_data_management>(history_db, id, out(id_label("ManageGetEvent:", id), ":"));
}

boost::shared_ptr<qnr_data_management> Sqlite_db::ManageGetWorkId(int work_id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_data_management> Q;
    return read_first<qnr_data_management>(history_db, out(id_label("GetObject:", work_id), ":"), [&] {
        return Q::work_id == Q::_val(static_cast<uint32_t>(work_id));
    });
}

boost::shared_ptr<qnr_data_management> Sqlite_db::ManageGetLastEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_data_management> Q;
    boost::shared_ptr<qnr_data_management> p = run_read<boost::shared_ptr<qnr_data_management>>(
        history_db, err("ManageGetLastEvent: ", ": "), boost::shared_ptr<qnr_data_management>(),
        [&](database& d, odb::transaction&) { return first_of(d.query<qnr_data_management>(Q("ORDER BY id DESC LIMIT 1"))); });
    if (!p && !is_unusable(history_db)) std::cerr << "ManageGetLastEvent: no record found, return nullptr" << std::endl;
    return p;
}

std::vector<boost::shared_ptr<qnr_data_management>> Sqlite_db::ManageGetTempIdAndDataTyoe(int temp_id, int data_type) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_data_management> Q;
    const uint8_t t8 = static_cast<uint8_t>(temp_id);
    const uint8_t d8 = static_cast<uint8_t>(data_type);
    return list_where<qnr_data_management>(history_db, "ManageGetTempId ",
                                           [&] { return Q::temp_id == Q::_val(t8) && Q::data_type == Q::_val(d8); });
}

bool Sqlite_db::ManageRemoveTempIdAndDataTyoe(int temp_id, int data_type) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_data_management> Q;
    const uint8_t t8 = static_cast<uint8_t>(temp_id);
    const uint8_t d8 = static_cast<uint8_t>(data_type);
    ++manage_generation_;
    return remove_where<qnr_data_management>(history_db, out("ManageRemoveTempIdAndDataTyoe: ", ""),
                                             [&] { return Q::temp_id == Q::_val(t8) && Q::data_type == Q::_val(d8); });
}

bool Sqlite_db::ManageRemoveID(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    ++manage_generation_;
    return remove_by_id<qnr_data_management>(history_db, static_cast<uint32_t>(id), out("ManageRemoveID: ", ""));
}

bool Sqlite_db::ManageRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    ++manage_generation_;
    return remove_all<qnr_data_management>(history_db, out("ManageRemoveEvent: ", ""));
}

bool Sqlite_db::ClearDB_QnrDataManagement() {
    std::lock_guard<std::mutex> lock(db_mutex);
    ++manage_generation_;
    return clear_all<qnr_data_management>(history_db, out("ClearDB_QnrDataManagement ", ":"));
}

int Sqlite_db::ManageRemoveWithHistory(uint32_t id, uint32_t work_id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_data_management> Q;
    bool found = false;
    const bool done = run_write(history_db, kWriteAttempts, out("ManageRemoveWithHistory: ", ""), [&](database& d) {
        found = !d.query<qnr_data_management>(Q::id == Q::_val(id) && Q::work_id == Q::_val(work_id)).empty();
        if (!found) return;
        d.erase_query<qnr_device_history_vector>(work_id_is<qnr_device_history_vector>(work_id));
        d.erase_query<qnr_data_management>(id_is<qnr_data_management>(id));
    });
    if (!done) return -1;
    if (found) ++manage_generation_;
    return found ? 1 : 0;
}

// --- Curve history --------------------------------------------------------------------------------

int Sqlite_db::HistoryVectorSaveData(unsigned data_id, unsigned work_id, const unsigned char* bytes, unsigned length) {
    qnr_device_history_vector row;
    row.data_id = data_id;
    row.work_id = work_id;
    if (bytes && length > 0) row.original_data.assign(bytes, bytes + length);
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

struct RecordByWorkId {
    uint32_t work_id = 0;
};

// The test record of a curve save: the newest one (work id 0) or the one of a work id. The two
// queries are prepared once on the file's connection and kept there, so a save parses no SQL.
boost::shared_ptr<qnr_data_management> history_record(uint32_t work_id) {
    typedef odb::query<qnr_data_management> Q;
    odb::sqlite::connection& c = static_cast<odb::sqlite::connection&>(odb::transaction::current().connection());
    if (work_id == 0) {
        odb::prepared_query<qnr_data_management> pq(c.lookup_query<qnr_data_management>("history-record-newest"));
        if (!pq) {
            pq = c.prepare_query<qnr_data_management>("history-record-newest", Q("ORDER BY id DESC LIMIT 1"));
            c.cache_query(pq);
        }
        return first_of(pq.execute());
    }
    RecordByWorkId* params = nullptr;
    odb::prepared_query<qnr_data_management> pq(
        c.lookup_query<qnr_data_management, RecordByWorkId>("history-record-of-work-id", params));
    if (!pq) {
        std::unique_ptr<RecordByWorkId> owned(new RecordByWorkId);
        params = owned.get();
        pq = c.prepare_query<qnr_data_management>("history-record-of-work-id", Q::work_id == Q::_ref(params->work_id));
        c.cache_query(pq, std::move(owned));
    }
    params->work_id = work_id;
    return first_of(pq.execute());
}

}  // namespace

int Sqlite_db::HistoryVectorSaveRow(unsigned data_id, unsigned work_id, const HistoryRowTotals& totals,
                                    const unsigned char* bytes, unsigned length, qnr_data_management* record) {
    qnr_device_history_vector row;
    row.data_id = data_id;
    if (bytes && length > 0) row.original_data.assign(bytes, bytes + length);
    row.added_datetime = local_now_seconds();
    const ErrLine e = out("HistoryVectorSaveRow ", ":");
    std::lock_guard<std::mutex> lock(db_mutex);
    try {
        database& d = need(history_db);
        odb::transaction t(d.begin_immediate());
        boost::shared_ptr<qnr_data_management> rec = history_record(static_cast<uint32_t>(work_id));
        if (!rec) {
            t.rollback();
            return HISTORY_ROW_NO_RECORD;
        }
        if (totals.set) {
            rec->capacity = totals.capacity_mah;
            rec->test_time = totals.test_time;
            rec->stop_reason = totals.stop_reason;
            d.update(*rec);
        }
        row.work_id = rec->work_id;
        d.persist(row);
        t.commit();
        if (record) *record = *rec;
        return HISTORY_ROW_STORED;
    } catch (const odb::exception& ex) {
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
    odb::sqlite::connection& c = static_cast<odb::sqlite::connection&>(odb::transaction::current().connection());
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(c.handle()));
    int rc = sqlite3_step(stmt);
    int n = 0;
    if (rc == SQLITE_ROW) {
        n = sqlite3_column_int(stmt, 0);
    } else if (rc != SQLITE_DONE) {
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

// --- Module table ---------------------------------------------------------------------------------

uint64_t Sqlite_db::ProtocolAddEvent(qnr_device& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!add4(main_db, obj, out("ProtocolAddEvent ", ":"))) return 0;
    return obj.id;
}

void Sqlite_db::ProtocolUpdateEvent(qnr_device& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    update4(main_db, obj, out("ProtocolUpdateEvent ", ":"));
}

std::vector<boost::shared_ptr<qnr_device>> Sqlite_db::ProtocolGetList(int offset, int count) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_device> Q;
    typedef std::vector<boost::shared_ptr<qnr_device>> V;
    return run_read_logged<V>(main_db, "ProtocolGetList", V(), [&](database& d) {
        return all_of(d.query<qnr_device>(Q(page_clause("order by id limit ", offset, count))));
    });
}

bool Sqlite_db::ProtocolRemoveEvent(unsigned id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_by_id<qnr_device>(main_db, id, out("ProtocolRemoveEvent: ", ""));
}

int Sqlite_db::ProtocolGetAllNum() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return run_read_logged<int>(main_db, "ProtocolGetAllNum", 0,
                                [](database& d) { return static_cast<int>(d.query_value<protocol_count>().count); });
}

int Sqlite_db::ProtocolGetProtoNum(std::string model) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<protocol_count> Q;
    return run_read<int>(main_db, out("ProtocolGetProtoNum: ", ""), 0, [&](database& d, odb::transaction&) {
        return static_cast<int>(d.query_value<protocol_count>(Q::model == Q::_val(model)).count);
    });
}

std::vector<boost::shared_ptr<qnr_device>> Sqlite_db::ProtocolGetProtoData(std::string model) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_device> Q;
    return list_where<qnr_device>(main_db, "ProtocolGetProtoData ", [&] { return Q::model == Q::_val(model); });
}

int Sqlite_db::ProtocolGetDsgNum(E_DSG_MODULE_LEVEL level) {
    int n = 0;
    for (const ModuleRow& m : module_rows(*this))
        if (m.param2 == 0 && address_level(m.addr) == static_cast<int>(level)) ++n;
    return n;
}

int Sqlite_db::ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL level) {
    for (const ModuleRow& m : module_rows(*this)) {
        LOG_INFO("ProtocolGetDsgProtocolMaxCur addr:%d param1:%d param2:%d param3:%d", m.addr, m.param1, m.param2,
                 m.param3);
        if (m.param2 == 0 && address_level(m.addr) == static_cast<int>(level)) return m.param1;
    }
    return 0;
}

uint16_t Sqlite_db::ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL level) {
    int unit_type = 0;
    for (const ModuleRow& m : module_rows(*this)) {
        if (m.param2 == 0 && address_level(m.addr) == static_cast<int>(level)) {
            unit_type = static_cast<uint8_t>(m.param3);
            break;
        }
    }
    LOG_INFO("ProtocolGetDsgProtocolUpperLimitVoltage 获取放电机组类型编号为：%d", unit_type);

    // The back-end settings row; without one every limit reads 0.
    boost::shared_ptr<qnr_backend_event> row = BackendGetEvent(1);
    const qnr_backend_event backend = row ? *row : qnr_backend_event();
    const uint16_t* vol_max[6] = {&backend.ch1_vol_max, &backend.ch2_vol_max, &backend.ch3_vol_max,
                                  &backend.ch4_vol_max, &backend.ch5_vol_max, &backend.ch6_vol_max};
    const uint16_t* vol_min[6] = {&backend.ch1_vol_min, &backend.ch2_vol_min, &backend.ch3_vol_min,
                                  &backend.ch4_vol_min, &backend.ch5_vol_min, &backend.ch6_vol_min};
    int channel = 0;  // index 0-5
    if (unit_type >= 1 && unit_type <= 6) {
        channel = unit_type - 1;
    } else if (unit_type >= 7) {
        channel = 0;
    } else {
        // The last channel of the leading run of channels in use. With channel 1 unused no channel
        // is in use at all: the result is then 0, which no battery group's voltage stays under.
        channel = -1;
        for (int i = 0; i < 6 && *vol_max[i] != 0; ++i) {
            LOG_DEBUG("i :%d vol_max:%d vol_min:%d", i, *vol_max[i], *vol_min[i]);
            channel = i;
        }
    }
    const uint16_t result = channel >= 0 ? *vol_max[channel] : 0;
    LOG_INFO("ProtocolGetDsgProtocolUpperLimitVoltage 获取放电机组类型编号为：%d 上限电压为：%d", channel < 0 ? 0 : channel,
             result);
    return result;
}

int Sqlite_db::ProtocolGetChgNum() {
    int n = 0;
    for (const ModuleRow& m : module_rows(*this))
        if (m.param2 == 1) ++n;
    return n;
}

int Sqlite_db::ProtocolGetChgProtocolMaxCur() {
    for (const ModuleRow& m : module_rows(*this))
        if (m.addr == 1 && m.param2 == 1) return m.param1;
    return 0;
}

// --- Alerts ---------------------------------------------------------------------------------------

std::vector<boost::shared_ptr<krvdevice_alert>> Sqlite_db::AlertGetList(int offset, int count) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<krvdevice_alert> Q;
    typedef std::vector<boost::shared_ptr<krvdevice_alert>> V;
    return run_read<V>(main_db, out("AlertGetList: ", ""), V(), [&](database& d, odb::transaction&) {
        return all_of(d.query<krvdevice_alert>(Q(page_clause("order by id desc limit ", offset, count))));
    });
}

int Sqlite_db::AlertGetAllNum() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return run_read<int>(main_db, out("AlertGetAllNum: ", ""), 0, [&](database& d, odb::transaction&) {
        return static_cast<int>(d.query_value<alert_counts>().count);
    });
}

bool Sqlite_db::AlertDeleteAll() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_all<krvdevice_alert>(main_db, out("AlertDeleteAll: ", ""));
}

bool Sqlite_db::ClearDB_Alert() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return clear_all<krvdevice_alert>(main_db, out("ClearDBAlert ", ":"));
}

bool Sqlite_db::AlertRemoveEvent(unsigned id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_by_id<krvdevice_alert>(main_db, id, out("AlertRemoveEvent: ", ""));
}

uint32_t Sqlite_db::AlertGetLineId(unsigned position) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<krvdevice_alert> Q;
    return run_read<uint32_t>(main_db, out("AlertGetLineId: ", " - "), 0, [&](database& d, odb::transaction&) {
        boost::shared_ptr<krvdevice_alert> p =
            first_of(d.query<krvdevice_alert>(Q("ORDER BY id LIMIT 1 OFFSET " + std::to_string(position))));
        return p ? p->id : 0u;
    });
}

// --- Key/value settings ---------------------------------------------------------------------------

namespace {

std::string get_key(const DbPtr& db, const std::string& key, const ErrLine& e) {
    typedef odb::query<krvdevice_config> Q;
    try {
        database& d = need(db);
        odb::transaction t(d.begin());
        boost::shared_ptr<krvdevice_config> p = first_of(d.query<krvdevice_config>(Q::key == Q::_val(key)));
        if (p) return p->value;
        krvdevice_config row;
        row.key = key;
        d.persist(row);
        t.commit();
    } catch (const odb::exception& ex) {
        write_line(e, "odb::exception", ex.what());
    } catch (const std::exception& ex) {
        write_line(e, "std::exception", ex.what());
    }
    return std::string();
}

bool set_key(const DbPtr& db, const std::string& key, const std::string& value, const ErrLine& e) {
    typedef odb::query<krvdevice_config> Q;
    return run_write(db, 1, e, [&](database& d) {
        boost::shared_ptr<krvdevice_config> p = first_of(d.query<krvdevice_config>(Q::key == Q::_val(key)));
        if (p) {
            p->value = value;
            d.update(*p);
        } else {
            krvdevice_config row;
            row.key = key;
            row.value = value;
            d.persist(row);
        }
    });
}

}  // namespace

std::string Sqlite_db::ConfigGetKey(std::string key) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return get_key(main_db, key, out("GetConfigKey: ", ""));
}

bool Sqlite_db::ConfigSetKey(std::string key, std::string value) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return set_key(main_db, key, value, out("SetConfigKey: ", ""));
}

std::string Sqlite_db::DsgConfigGetKey(std::string key) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return get_key(history_db, key, out("DsgGetConfigKey: ", ""));
}

bool Sqlite_db::DsgConfigSetKey(std::string key, std::string value) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return set_key(history_db, key, value, out("DsgSetConfigKey: ", ""));
}
