#include "remote/ModbusTemplates.h"

#include <cstring>

#include "database/PersistentRecords.h"

namespace {

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

bool number_ok(uint32_t id) { return id >= 1 && id <= MODBUS_TEMPLATE_SLOTS; }

// How often a row whose read found the file held by another process is read again.
constexpr int kLoadAttempts = 3;

int read_cycle(uint8_t, cycle_set_mode* out) { return iface_db_read_cycle(out); }

}  // namespace

template <class T>
void ModbusTemplateCopy::put(Row<T>& row, const T& record) {
    row.record = record;
    row.stored = true;
    ++row.version;
}

template <class T>
void ModbusTemplateCopy::load_row(Row<T>& row, int (*read)(uint8_t, T*), uint8_t number) {
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
        uint32_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen = row.version;
        }
        const unsigned busy_before = Sqlite_db::BusyFailures();
        T record;
        std::memset(&record, 0, sizeof(record));
        const bool stored = read(number, &record) == 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (row.version != seen) return;  // a store came meanwhile: its values are the newer
        row.record = record;
        row.stored = stored;
        if (stored || Sqlite_db::BusyFailures() == busy_before) return;
    }
}

void ModbusTemplateCopy::Load() {
    if (!listening_) {
        db().AddTemplateStoreListener(this);
        listening_ = true;
    }
    for (int s = 0; s < MODBUS_TEMPLATE_SLOTS; ++s) {
        const uint8_t number = static_cast<uint8_t>(s + 1);
        load_row(dsg_[s], iface_db_read_dsg_temp, number);
        load_row(chg_[s], iface_db_read_chg_temp, number);
        load_row(ups_[s], iface_db_read_ups_temp, number);
    }
    load_row(cycle_, read_cycle, 1);
}

void ModbusTemplateCopy::Stop() {
    if (!listening_) return;
    db().RemoveTemplateStoreListener(this);
    listening_ = false;
}

bool ModbusTemplateCopy::Record(uint8_t model, uint8_t number, uint8_t* record) const {
    std::memset(record, 0, sizeof(cycle_template_record));
    if (!number_ok(number)) return false;
    const int s = number - 1;
    std::lock_guard<std::mutex> lock(mutex_);
    switch (model) {
        case 0:
            std::memcpy(record, &dsg_[s].record, sizeof(dsg_set_mode));
            return dsg_[s].stored;
        case 2:
            std::memcpy(record, &chg_[s].record, sizeof(chg_set_mode));
            return chg_[s].stored;
        case 4:
        case 5:
        case 11:
            std::memcpy(record, &ups_[s].record, sizeof(ups_set_mode));
            return ups_[s].stored;
        case 1: {
            cycle_template_record t;
            t.cycle = cycle_.record;
            t.dsg = dsg_[s].record;
            t.chg = chg_[s].record;
            std::memcpy(record, &t, sizeof(t));
            return cycle_.stored && dsg_[s].stored && chg_[s].stored;
        }
        default:
            return false;
    }
}

void ModbusTemplateCopy::DsgStored(const qnr_dsg_event& row) {
    if (!number_ok(row.id)) return;
    // As a read into a zeroed record fills it: the row's data_id is not carried.
    dsg_set_mode t;
    std::memset(&t, 0, sizeof(t));
    dsg_event_to_flat(row, &t);
    std::lock_guard<std::mutex> lock(mutex_);
    put(dsg_[row.id - 1], t);
}

void ModbusTemplateCopy::ChgStored(const qnr_chg_event& row) {
    if (!number_ok(row.id)) return;
    chg_set_mode t;
    chg_event_to_flat(row, &t);
    std::lock_guard<std::mutex> lock(mutex_);
    put(chg_[row.id - 1], t);
}

void ModbusTemplateCopy::UpsStored(const qnr_ups_event& row) {
    if (!number_ok(row.id)) return;
    ups_set_mode t;
    ups_event_to_flat(row, &t);
    std::lock_guard<std::mutex> lock(mutex_);
    put(ups_[row.id - 1], t);
}

void ModbusTemplateCopy::CycleStored(const qnr_cycle& row) {
    if (row.id != 1) return;
    cycle_set_mode t;
    std::memset(&t, 0, sizeof(t));
    cycle_event_to_flat(row, &t);
    std::lock_guard<std::mutex> lock(mutex_);
    put(cycle_, t);
}

namespace {
template <class Row>
void forget_all(Row* rows) {
    for (int s = 0; s < MODBUS_TEMPLATE_SLOTS; ++s) {
        std::memset(&rows[s].record, 0, sizeof(rows[s].record));
        rows[s].stored = false;
        ++rows[s].version;
    }
}
}  // namespace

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
