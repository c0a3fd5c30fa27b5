// The facade's two files: opened (never created) with their busy wait, checked for use, and the late
// columns added to the schema.
#include "database/Sqlite_db.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <sqlite3.h>
#include <odb/exceptions.hxx>
#include <odb/transaction.hxx>
#include <odb/sqlite/connection.hxx>
#include <odb/sqlite/connection-factory.hxx>
#include <odb/sqlite/database.hxx>

#include "database/SqliteOps.h"

using namespace sqlite_ops;

namespace {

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
