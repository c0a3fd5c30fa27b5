// The key/value settings "config" of both files.
#include "database/Sqlite_db.h"

#include <string>

#include "database/SqliteOps.h"

using namespace sqlite_ops;

namespace {

// A missing key is added to the table with an empty value, so a read can write to the file. The
// caller gets an empty string for a new key, for a stored empty value and after an error alike.
std::string get_key(const DbPtr& db, const std::string& key, const ErrLine& e) {
    typedef odb::query<krvdevice_config> Q;
    try {
        database& d = need(db);
        odb::transaction t(d.begin());
        boost::shared_ptr<krvdevice_config> p = first_of(d.query<krvdevice_config>(Q::key == Q::_val(key)));
        // Returning without a commit makes the transaction's destructor roll back; only a query
        // has run by then, so nothing is lost.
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

// Updates the row found for the key or adds one, so setting a key again changes its row and adds
// no second one.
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
    // One db_mutex covers both files, and get_key and set_key take no lock of their own, so it is
    // taken before they run.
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
