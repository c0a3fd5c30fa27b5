// The test records of the history file.
#include "database/Sqlite_db.h"

#include <iostream>
#include <vector>

#include "database/SqliteOps.h"

using namespace sqlite_ops;

// The generation rises only once the row is stored, and still under the lock. A list holder that
// reads ManageGeneration before it fetches the records may refetch once too often, but does not
// miss the new record unnoticed.
int Sqlite_db::ManageAddEvent(qnr_data_management& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    const bool stored = add4(history_db, obj, out("ManageAddEvent ", ":"));
    if (stored) ++manage_generation_;
    return stored ? 0 : 1;
}

// Leaves the generation alone, as no record is added or removed; a list that shows field values
// gets no sign from here that they changed.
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
    // An empty pointer can mean an empty table or a failed read; this extra line is held back when
    // is_unusable holds for the file.
    if (!p && !is_unusable(history_db)) std::cerr << "ManageGetLastEvent: no record found, return nullptr" << std::endl;
    return p;
}

std::vector<boost::shared_ptr<qnr_data_management>> Sqlite_db::ManageGetTempIdAndDataTyoe(int temp_id, int data_type) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_data_management> Q;
    // Template id and data type are compared as eight-bit values, so the arguments must lie in 0
    // to 255 to select what they say: 257 would become 1.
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
    // Raised before the outcome is known, so a removal that fails or matches nothing also makes
    // lists look out of date. A reader that sees the new number early still gets the right rows,
    // because its fetch waits for db_mutex until the removal has ended.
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
        // Set afresh on each attempt, because run_write may call this body again. Both numbers
        // must match: if row 7 is asked for with work id 12 but now holds 13, found becomes false,
        // nothing is erased and the result is 0.
        found = !d.query<qnr_data_management>(Q::id == Q::_val(id) && Q::work_id == Q::_val(work_id)).empty();
        if (!found) return;
        d.erase_query<qnr_device_history_vector>(work_id_is<qnr_device_history_vector>(work_id));
        d.erase_query<qnr_data_management>(id_is<qnr_data_management>(id));
    });
    // Tested before found, which may still be true from an attempt that was not committed.
    if (!done) return -1;
    if (found) ++manage_generation_;
    return found ? 1 : 0;
}
