// The alert table "alert" of the main file (its rows are written by the host).
#include "database/Sqlite_db.h"

#include <string>
#include <vector>

#include "database/SqliteOps.h"

using namespace sqlite_ops;

// Pages back from the newest row, since the ids run downwards. The guard is held until the method
// returns, and std::mutex is not recursive, so the methods here must not call one another.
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
        // The count comes from its own query, so no alert rows are loaded for it.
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

// position counts from 0 in ascending id order, the reverse of AlertGetList. With ids 3, 5 and 9,
// position 0 gives 3, while the list starts at 9.
uint32_t Sqlite_db::AlertGetLineId(unsigned position) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<krvdevice_alert> Q;
    return run_read<uint32_t>(main_db, out("AlertGetLineId: ", " - "), 0, [&](database& d, odb::transaction&) {
        boost::shared_ptr<krvdevice_alert> p =
            first_of(d.query<krvdevice_alert>(Q("ORDER BY id LIMIT 1 OFFSET " + std::to_string(position))));
        // A position without a row gives 0, so callers should test for 0 before using the result
        // as an id.
        return p ? p->id : 0u;
    });
}
