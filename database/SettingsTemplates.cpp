// The history file's settings, limits, templates, calibration and cycle rows, and the listeners told of
// every stored template.
#include "database/Sqlite_db.h"

#include <algorithm>
#include <functional>
#include <string>

#include "database/SqliteOps.h"

using namespace sqlite_ops;

// The void return drops add4's result, so a failed insert shows only in its error lines. Up to
// four attempts run, each in its own immediate transaction, and db_mutex stays held through all of
// them, busy waits included, so other operations that take it wait that long.
void Sqlite_db::SystemAddEvent(qnr_setting& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    add4(history_db, obj, out("SaveDataEvent ", ":"));
}

// Gives 0 once an attempt commits and 1 after all four fail, the reverse of update4's bool. An id
// with no stored row makes ODB throw, so it ends as 1 and nothing is inserted.
int Sqlite_db::SystemUpdateEvent(qnr_setting& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return update4(history_db, obj, out("SaveDataEvent ", ":")) ? 0 : 1;
}

// A null pointer stands for both a missing row and a failed read; only the failure writes a line.
// The id is cast to unsigned for the query, so -1 looks for 4294967295.
boost::shared_ptr<qnr_setting> Sqlite_db::SystemGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_setting>(history_db, id, out(id_label("GetObject:", id), ":"));
}

// Empties the table in a single attempt, where adds and updates get four. A table that is already
// empty still gives true.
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

// Listeners hear of the row only after its commit, so they are not told of one that was rolled
// back. They run on this thread with db_mutex still held: a DsgStored that called a method taking
// this lock would deadlock.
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

// A found row leaves read_template before its commit, so the transaction's destructor rolls back;
// nothing is lost, since it only read.
boost::shared_ptr<qnr_dsg_event> Sqlite_db::DSGGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_template<qnr_dsg_event>(history_db, id, "DSGGetEvent", id_label("GetObject:", id));
}

bool Sqlite_db::DSGRemoveEvent() {
    std::lock_guard<std::mutex> lock(db_mutex);
    // The result reports the commit, not a row count, so listeners are told even when the table
    // held no rows.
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
    // Returning here keeps listeners from being told of values that the file does not hold.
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

// No listener is told of these rows, whether they are added, updated or removed.
void Sqlite_db::MultiChgAddEvent(qnr_multi_chg& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    add4(history_db, obj, out("MultiChgAddEvent ", ":"));
}

int Sqlite_db::MultiChgUpdateEvent(qnr_multi_chg& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    // Stamped before the write, so the caller's object keeps the new time even when the update
    // fails. MultiChgAddEvent sets no stamp: an inserted row carries the update_time it came with.
    obj.update_time = local_now_seconds();
    return update4(history_db, obj, out("MultiChgUpdateEvent ", ":")) ? 0 : 1;
}

boost::shared_ptr<qnr_multi_chg> Sqlite_db::MultiChgGetEvent(int channel_id, int template_no) {
    LOG_DEBUG("获取通道:%d 模板：%d", channel_id, template_no);
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_multi_chg> Q;
    // For channel 2 and template 3, a mapping error prints "MultiChgGetEvent:2,3 odb::exception:"
    // followed by the message.
    const std::string label =
        "MultiChgGetEvent:" + std::to_string(channel_id) + "," + std::to_string(template_no) + " ";
    // The query gives no order, so if several rows share the pair, whichever one SQLite yields
    // first is loaded.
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
    // One call stands for the whole table; the erased rows are not named one by one.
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

// Unlike the other adds here, this one returns a result: 0 when the row was stored, 1 when every
// attempt failed.
int Sqlite_db::CycleAddEvent(qnr_cycle& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!add4(history_db, obj, out("CycleAddEvent ", ":"))) return 1;
    tell_template_listeners([&obj](TemplateStoreListener& l) { l.CycleStored(obj); });
    return 0;
}

int Sqlite_db::CycleUpdateEvent(qnr_cycle& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!update4(history_db, obj, out("CycleUpdateEvent ", ":"))) return 1;
    // Inserts and updates both arrive as CycleStored, so a listener cannot tell from the call
    // which of them happened.
    tell_template_listeners([&obj](TemplateStoreListener& l) { l.CycleStored(obj); });
    return 0;
}

// Keeps the bare pointer without owning it: it must not be null and must be removed before its
// object is destroyed. A listener added twice is told twice.
void Sqlite_db::AddTemplateStoreListener(TemplateStoreListener* listener) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    template_listeners_.push_back(listener);
}

// Drops every copy of the pointer; an unknown one changes nothing. The lock is the one held while
// listeners are told, so after the return no call to this listener is running or will start,
// unless it is added again.
void Sqlite_db::RemoveTemplateStoreListener(TemplateStoreListener* listener) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    template_listeners_.erase(std::remove(template_listeners_.begin(), template_listeners_.end(), listener),
                              template_listeners_.end());
}

// Calls run in order of registration under listener_mutex_, so a callback that adds or removes a
// listener would deadlock. The storing methods already hold db_mutex here; code holding
// listener_mutex_ must therefore not take db_mutex. An exception from a listener skips the rest
// and leaves the storing method, though the row is already committed.
void Sqlite_db::tell_template_listeners(const std::function<void(TemplateStoreListener&)>& tell) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    for (TemplateStoreListener* l : template_listeners_) tell(*l);
}

boost::shared_ptr<qnr_cycle> Sqlite_db::CycleGetEvent(int id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return read_by_id<qnr_cycle>(history_db, id, out(id_label("CycleGetEvent:", id), ":"));
}
