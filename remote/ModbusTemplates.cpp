/*
 * Reads template rows from the database as flat records, either directly on the calling thread or
 * through a copy kept in memory. In the copy, a request queues its slot and waits briefly, a
 * single thread reads the rows with the mutex released, and the request then takes whatever the
 * copy holds. Stores and removals reported by the database update the same rows, and a version
 * count per row decides whether a finished read may still replace them. Start must come before
 * requests can be answered by fresh reads, and Stop joins the thread before it ends the listening.
 */
#include "remote/ModbusTemplates.h"

#include <chrono>
#include <cstring>

#include <boost/thread/thread.hpp>

#include "database/PersistentRecords.h"
#include "ground/ThreadName.h"
#include "workmode/EnvPeriod.h"

namespace {

// The parameter is unsigned, so a negative id passed in wraps to a huge value and is refused like
// 0 is.
bool number_ok(uint32_t number) { return number >= 1 && number <= MODBUS_TEMPLATE_SLOTS; }

// One row read into a zeroed record: stored, not stored, or not read because the file was held
// (the busy failures are counted per thread).
template <class T, class Read>
TemplateRead read_row(T* out, Read read) {
    std::memset(out, 0, sizeof(*out));
    // The count is taken on the same thread before and after the read, so a change can only come
    // from this read: a failure with the count unchanged means the row is not there.
    const unsigned busy_before = Sqlite_db::BusyFailures();
    if (read(out)) return TemplateRead::STORED;
    return Sqlite_db::BusyFailures() != busy_before ? TemplateRead::BUSY : TemplateRead::NOT_STORED;
}

// A number out of range fails before the database is touched, so it comes back as NOT_STORED and
// never as BUSY. data_id is set after the conversion, as DsgStored does, so that a row read and a
// row stored give the same record.
TemplateRead read_dsg(uint8_t number, dsg_set_mode* out) {
    return read_row(out, [number](dsg_set_mode* t) {
        if (!number_ok(number)) return false;
        boost::shared_ptr<qnr_dsg_event> row = SqliteDbHolder::Instance().DSGGetEvent(number);
        if (!row) return false;
        dsg_event_to_flat(*row, t);
        t->data_id = row->data_id;
        return true;
    });
}

TemplateRead read_chg(uint8_t number, chg_set_mode* out) {
    return read_row(out, [number](chg_set_mode* t) { return iface_db_read_chg_temp(number, t) == 0; });
}

TemplateRead read_ups(uint8_t number, ups_set_mode* out) {
    return read_row(out, [number](ups_set_mode* t) { return iface_db_read_ups_temp(number, t) == 0; });
}

TemplateRead read_cycle(cycle_set_mode* out) {
    return read_row(out, [](cycle_set_mode* t) { return iface_db_read_cycle(t) == 0; });
}

// The outcome of a slot of several rows: busy before missing before stored.
TemplateRead worst(TemplateRead a, TemplateRead b) {
    // BUSY wins because nothing certain can be said of the slot: with the cycle row stored, the
    // discharge row missing and the charge row busy, the slot is BUSY, not NOT_STORED.
    if (a == TemplateRead::BUSY || b == TemplateRead::BUSY) return TemplateRead::BUSY;
    if (a == TemplateRead::NOT_STORED || b == TemplateRead::NOT_STORED) return TemplateRead::NOT_STORED;
    return TemplateRead::STORED;
}

}  // namespace

namespace {
// One row of a single-row kind into the record's bytes.
template <class T>
TemplateRead read_into(uint8_t* record, TemplateRead (*read)(uint8_t, T*), uint8_t number) {
    // The row is read into a local and copied as bytes, so the caller's buffer needs no particular
    // alignment.
    T t;
    const TemplateRead r = read(number, &t);
    std::memcpy(record, &t, sizeof(t));
    return r;
}
}  // namespace

TemplateRead read_template_record(uint8_t model, uint8_t number, uint8_t* record) {
    // The whole buffer is cleared at the size of the largest record, so the bytes behind a shorter
    // kind are zero as well.
    std::memset(record, 0, sizeof(cycle_template_record));
    switch (model) {
        case 0:
            return read_into(record, read_dsg, number);
        case 2:
            return read_into(record, read_chg, number);
        case 4:
        case 5:
        case 11:
            return read_into(record, read_ups, number);
        case 1: {
            cycle_set_mode cycle;
            dsg_set_mode dsg;
            chg_set_mode chg;
            // All three rows are read whatever the others give, so the parts that exist are filled
            // in even when the result is not STORED.
            const TemplateRead r = worst(read_cycle(&cycle), worst(read_dsg(number, &dsg), read_chg(number, &chg)));
            cycle_template_record t;
            t.cycle = cycle;
            t.dsg = dsg;
            t.chg = chg;
            std::memcpy(record, &t, sizeof(t));
            return r;
        }
        default:
            return TemplateRead::NOT_STORED;
    }
}

// ---- the copy ---------------------------------------------------------------------------------------

ModbusTemplateCopy::~ModbusTemplateCopy() { Stop(); }

// Called with mutex_ held. The version goes up for reads, stores and removals alike, which is how
// read_slot notices that a row changed while it was reading.
template <class T>
void ModbusTemplateCopy::put(Row<T>& row, const T& record, bool stored) {
    row.record = record;
    row.stored = stored;
    row.known = true;
    ++row.version;
}

// A removal is knowledge too: the rows become known, zero and not stored, and their new versions
// make a read already under way drop the old values it found.
template <class T>
void ModbusTemplateCopy::forget_all(Row<T>* rows) {
    for (int s = 0; s < MODBUS_TEMPLATE_SLOTS; ++s) {
        T zero;
        std::memset(&zero, 0, sizeof(zero));
        put(rows[s], zero, false);
    }
}

void ModbusTemplateCopy::Start() {
    if (thread_ != nullptr) return;
    wait_ms_ = static_cast<int>(period_from_env("CORVANE_MODBUS_TEMPLATE_WAIT_MS",
                                                std::chrono::milliseconds(MODBUS_TEMPLATE_READ_WAIT_MS), 1, 60000)
                                    .count());
    // Listening begins before the first reads are queued, so a store that falls between the two is
    // not missed.
    if (!listening_) {
        SqliteDbHolder::Instance().AddTemplateStoreListener(this);
        listening_ = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        for (int kind = 0; kind < KINDS; ++kind)
            for (int s = 0; s < MODBUS_TEMPLATE_SLOTS; ++s) ask(static_cast<Kind>(kind), s);
    }
    thread_ = new boost::thread(&ModbusTemplateCopy::run, this);
}

void ModbusTemplateCopy::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that a thread which has just checked the flag and is about to
        // wait cannot miss the notification.
        stopping_ = true;
    }
    work_.notify_all();
    done_.notify_all();
    if (thread_ != nullptr) {
        // Joined without the mutex, which the thread needs to finish. A database read under way is
        // not cut short; Stop waits for it.
        thread_->join();
        delete thread_;
        thread_ = nullptr;
    }
    if (listening_) {
        SqliteDbHolder::Instance().RemoveTemplateStoreListener(this);
        listening_ = false;
    }
}

// Called with mutex_ held. Requests for a slot already in the queue share its one entry and only
// raise the count, so the queue never holds more than one entry for each slot of a kind.
void ModbusTemplateCopy::ask(Kind kind, int slot) {
    Ask& a = asks_[kind][slot];
    ++a.asked;
    if (a.queued) return;
    a.queued = true;
    queue_.push_back(kind * MODBUS_TEMPLATE_SLOTS + slot);
    work_.notify_one();
}

void ModbusTemplateCopy::run() {
    name_this_thread("krv-modbus-tmpl");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            work_.wait(lock);
            continue;
        }
        const int key = queue_.front();
        queue_.pop_front();
        // The key splits back into kind and slot: with 8 slots, CHG (1) and slot 2 were queued as
        // 10, and 10 / 8 is 1, 10 % 8 is 2. read_slot returns with the lock held again.
        read_slot(static_cast<Kind>(key / MODBUS_TEMPLATE_SLOTS), key % MODBUS_TEMPLATE_SLOTS, lock);
    }
}

void ModbusTemplateCopy::read_slot(Kind kind, int slot, std::unique_lock<std::mutex>& lock) {
    Ask& a = asks_[kind][slot];
    // Cleared before the read, so a request that arrives during it queues the slot again. If asked
    // is 5 here and becomes 6 meanwhile, this read answers 5 and the sixth request waits for the
    // next one.
    a.queued = false;
    const uint32_t ticket = a.asked;  // the requests this read answers: every one made before it starts
    const uint8_t number = static_cast<uint8_t>(slot + 1);
    const uint32_t dsg_seen = dsg_[slot].version, chg_seen = chg_[slot].version, ups_seen = ups_[slot].version,
                   cycle_seen = cycle_.version;
    reading_ = true;
    read_start_ = std::chrono::steady_clock::now();
    lock.unlock();
    dsg_set_mode dsg;
    chg_set_mode chg;
    ups_set_mode ups;
    cycle_set_mode cycle;
    // Rows this kind does not read stay BUSY, so their unfilled locals are never put into the copy
    // below.
    TemplateRead dsg_r = TemplateRead::BUSY, chg_r = TemplateRead::BUSY, ups_r = TemplateRead::BUSY,
                 cycle_r = TemplateRead::BUSY;
    if (kind == DSG || kind == CYCLE) dsg_r = read_dsg(number, &dsg);
    if (kind == CHG || kind == CYCLE) chg_r = read_chg(number, &chg);
    if (kind == UPS) ups_r = read_ups(number, &ups);
    if (kind == CYCLE) cycle_r = read_cycle(&cycle);
    lock.lock();
    reading_ = false;
    // A row read while a store came keeps the stored values: they are the newer.
    if (dsg_r != TemplateRead::BUSY && dsg_[slot].version == dsg_seen)
        put(dsg_[slot], dsg, dsg_r == TemplateRead::STORED);
    if (chg_r != TemplateRead::BUSY && chg_[slot].version == chg_seen)
        put(chg_[slot], chg, chg_r == TemplateRead::STORED);
    if (ups_r != TemplateRead::BUSY && ups_[slot].version == ups_seen)
        put(ups_[slot], ups, ups_r == TemplateRead::STORED);
    if (cycle_r != TemplateRead::BUSY && cycle_.version == cycle_seen)
        put(cycle_, cycle, cycle_r == TemplateRead::STORED);
    // Counted as answered even when the file was busy, so that waiting requests go on with the
    // rows already held instead of sitting out their time.
    a.answered = ticket;
    done_.notify_all();
}

TemplateRead ModbusTemplateCopy::Record(uint8_t model, uint8_t number, uint8_t* record) {
    std::memset(record, 0, sizeof(cycle_template_record));
    if (!number_ok(number)) return TemplateRead::NOT_STORED;
    Kind kind;
    switch (model) {
        case 0: kind = DSG; break;
        case 2: kind = CHG; break;
        case 4:
        case 5:
        case 11: kind = UPS; break;
        case 1: kind = CYCLE; break;
        default: return TemplateRead::NOT_STORED;
    }
    const int s = number - 1;
    std::unique_lock<std::mutex> lock(mutex_);
    // Asked even if no wait follows, so the rows are refreshed once the database answers again.
    ask(kind, s);
    const uint32_t ticket = asks_[kind][s].asked;
    const std::chrono::milliseconds wait(wait_ms_);
    // A database that has kept the thread in one read past the wait already answers no sooner now.
    const bool held_up = reading_ && std::chrono::steady_clock::now() - read_start_ >= wait;
    // The mutex is released while waiting, so stores and the reading thread go on. Whether the
    // wait ends by an answer, the time limit or Stop, the rows held at that moment are served.
    if (!held_up) done_.wait_for(lock, wait, [&] { return stopping_ || asks_[kind][s].answered >= ticket; });
    bool known = false, stored = false;
    switch (kind) {
        case DSG:
            std::memcpy(record, &dsg_[s].record, sizeof(dsg_set_mode));
            known = dsg_[s].known;
            stored = dsg_[s].stored;
            break;
        case CHG:
            std::memcpy(record, &chg_[s].record, sizeof(chg_set_mode));
            known = chg_[s].known;
            stored = chg_[s].stored;
            break;
        case UPS:
            std::memcpy(record, &ups_[s].record, sizeof(ups_set_mode));
            known = ups_[s].known;
            stored = ups_[s].stored;
            break;
        // The cycle row is shared by every slot, while the discharge and charge rows are the
        // slot's own. All three are copied under one lock, and one row still unknown makes the
        // whole slot BUSY.
        default: {
            cycle_template_record t;
            t.cycle = cycle_.record;
            t.dsg = dsg_[s].record;
            t.chg = chg_[s].record;
            std::memcpy(record, &t, sizeof(t));
            known = cycle_.known && dsg_[s].known && chg_[s].known;
            stored = cycle_.stored && dsg_[s].stored && chg_[s].stored;
            break;
        }
    }
    if (!known) return TemplateRead::BUSY;
    return stored ? TemplateRead::STORED : TemplateRead::NOT_STORED;
}

// Converted before the lock is taken, to hold it only for the copy. The row also serves the cycle
// record of the same number, since Record builds that from dsg_.
void ModbusTemplateCopy::DsgStored(const qnr_dsg_event& row) {
    if (!number_ok(row.id)) return;
    dsg_set_mode t;
    std::memset(&t, 0, sizeof(t));
    dsg_event_to_flat(row, &t);
    t.data_id = row.data_id;
    std::lock_guard<std::mutex> lock(mutex_);
    put(dsg_[row.id - 1], t, true);
}

void ModbusTemplateCopy::ChgStored(const qnr_chg_event& row) {
    if (!number_ok(row.id)) return;
    chg_set_mode t;
    chg_event_to_flat(row, &t);
    std::lock_guard<std::mutex> lock(mutex_);
    put(chg_[row.id - 1], t, true);
}

void ModbusTemplateCopy::UpsStored(const qnr_ups_event& row) {
    if (!number_ok(row.id)) return;
    ups_set_mode t;
    ups_event_to_flat(row, &t);
    std::lock_guard<std::mutex> lock(mutex_);
    put(ups_[row.id - 1], t, true);
}

void ModbusTemplateCopy::CycleStored(const qnr_cycle& row) {
    // The copy has a single cycle row, kept from id 1; other ids are ignored.
    if (row.id != 1) return;
    cycle_set_mode t;
    std::memset(&t, 0, sizeof(t));
    cycle_event_to_flat(row, &t);
    std::lock_guard<std::mutex> lock(mutex_);
    put(cycle_, t, true);
}

void ModbusTemplateCopy::DsgRemoved() {
    std::lock_guard<std::mutex> lock(mutex_);
    forget_all(dsg_);
}

void ModbusTemplateCopy::ChgRemoved() {
    std::lock_guard<std::mutex> lock(mutex_);
    forget_all(chg_);
}

void ModbusTemplateCopy::UpsRemoved() {
    std::lock_guard<std::mutex> lock(mutex_);
    forget_all(ups_);
}
