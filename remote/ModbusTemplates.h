// The stored templates as the Modbus map serves them. A read of a template slot asks for its rows
// from the database and waits for them a short while: served as the file holds them when the database
// answers in that time, whoever changed them (another program included). The rows are read on a thread
// of their own, never under the server mutex, so that a database held up (a commit waiting on a loaded
// disk, another program holding the file) holds up neither the frame path's snapshot copy nor the
// other clients: a read the database does not answer in time is served the rows as last read or
// stored, which every store through the database facade keeps current (the template pages, the host's
// commands, the map's own writes). A write takes its slot's rows from the database on the writing
// thread, however long that takes (read_template_record).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "controller/iface_db.h"
#include "database/Sqlite_db.h"
#include "remote/ModbusRegisters.h"

namespace boost {
class thread;
}

// How long a slot read waits for the database before it is served the rows as last read or stored
// (a read that finds the database held up longer than this already does not wait);
// CORVANE_MODBUS_TEMPLATE_WAIT_MS (1-60000) changes it for tests.
constexpr int MODBUS_TEMPLATE_READ_WAIT_MS = 30;

// How a slot's rows were read.
enum class TemplateRead {
    STORED,      // every row of the slot is there
    NOT_STORED,  // a row of the slot does not exist (its part of the record is zero)
    BUSY,        // the file was held by another connection or process past the busy wait
};

// Template `number` (1-8) of the model's kind, read from the database now, as its record (memory order,
// the cycle kind as a cycle_template_record) into `record`, which holds at least
// sizeof(cycle_template_record) bytes and is zeroed first. The discharge record carries the row's
// data_id too (the pages' read leaves it out), so that a write of another field stores it back.
TemplateRead read_template_record(uint8_t model, uint8_t number, uint8_t* record);

class ModbusTemplateCopy : public TemplateStoreListener {
public:
    ModbusTemplateCopy() = default;
    ~ModbusTemplateCopy();
    ModbusTemplateCopy(const ModbusTemplateCopy&) = delete;
    ModbusTemplateCopy& operator=(const ModbusTemplateCopy&) = delete;

    // Starts following the stores and the reading thread, which reads every row once to begin with.
    void Start();
    // Ends the reading thread (a read waiting for it returns at once) and stops following the stores.
    void Stop();

    // Template `number` of the model's kind, as read_template_record gives it: read from the database
    // when it answers within the wait, else the rows as last read or stored. BUSY only when no row of
    // the slot was read or stored yet.
    TemplateRead Record(uint8_t model, uint8_t number, uint8_t* record);

    void DsgStored(const qnr_dsg_event& row) override;
    void ChgStored(const qnr_chg_event& row) override;
    void UpsStored(const qnr_ups_event& row) override;
    void CycleStored(const qnr_cycle& row) override;
    void DsgRemoved() override;
    void ChgRemoved() override;
    void UpsRemoved() override;

private:
    enum Kind { DSG, CHG, UPS, CYCLE, KINDS };
    template <class T>
    struct Row {
        T record;
        bool stored;
        bool known;        // read or stored at least once
        uint32_t version;  // counts the stores seen, so that a read never puts older values back
    };
    // The reads asked for one slot of a kind: a read that starts answers every request made before it.
    struct Ask {
        uint32_t asked;
        uint32_t answered;
        bool queued;
    };
    template <class T>
    static void put(Row<T>& row, const T& record, bool stored);
    template <class T>
    static void forget_all(Row<T>* rows);
    // Reads the rows of one slot and keeps what no store overtook; called on the reading thread.
    void read_slot(Kind kind, int slot, std::unique_lock<std::mutex>& lock);
    void ask(Kind kind, int slot);
    void run();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    Row<dsg_set_mode> dsg_[MODBUS_TEMPLATE_SLOTS] = {};
    Row<chg_set_mode> chg_[MODBUS_TEMPLATE_SLOTS] = {};
    Row<ups_set_mode> ups_[MODBUS_TEMPLATE_SLOTS] = {};
    Row<cycle_set_mode> cycle_ = {};
    Ask asks_[KINDS][MODBUS_TEMPLATE_SLOTS] = {};
    std::deque<int> queue_;  // kind * MODBUS_TEMPLATE_SLOTS + slot
    bool stopping_ = false;
    bool listening_ = false;
    int wait_ms_ = MODBUS_TEMPLATE_READ_WAIT_MS;
    bool reading_ = false;                             // the thread is in a read of the database
    std::chrono::steady_clock::time_point read_start_;  // since when
    boost::thread* thread_ = nullptr;
};
