// The stored templates as the Modbus map serves them: a copy of every template row (the discharge,
// charge and online templates 1-8 and the cycle settings), loaded when the server starts and kept up
// by every store through the database facade, whoever makes it (the template pages, the host's
// commands, the map's own writes). A read of a template slot takes the copy and never waits for the
// database, which the frame path, the exports and the host may hold for seconds.
//
// A row written into the database files by another process is seen at the next start.
#pragma once
#include <cstdint>
#include <mutex>

#include "controller/iface_db.h"
#include "database/Sqlite_db.h"
#include "remote/ModbusRegisters.h"

class ModbusTemplateCopy : public TemplateStoreListener {
public:
    ModbusTemplateCopy() = default;
    ModbusTemplateCopy(const ModbusTemplateCopy&) = delete;
    ModbusTemplateCopy& operator=(const ModbusTemplateCopy&) = delete;

    // Starts following the stores, then reads every row (a row stored meanwhile keeps the newer
    // values).
    void Load();
    // Stops following the stores.
    void Stop();

    // Template `number` (1-8) of the model's kind as its record (memory order, the cycle kind as a
    // cycle_template_record) into `record`, which holds at least sizeof(cycle_template_record) bytes;
    // false when a row of it is not stored (the record is then zero, or partly so for the cycle kind).
    bool Record(uint8_t model, uint8_t number, uint8_t* record) const;

    void DsgStored(const qnr_dsg_event& row) override;
    void ChgStored(const qnr_chg_event& row) override;
    void UpsStored(const qnr_ups_event& row) override;
    void CycleStored(const qnr_cycle& row) override;
    void DsgRemoved() override;
    void ChgRemoved() override;
    void UpsRemoved() override;

private:
    template <class T>
    struct Row {
        T record;
        bool stored;
        uint32_t version;  // counts the stores seen, so that a load never puts older values back
    };
    template <class T>
    static void put(Row<T>& row, const T& record);
    template <class T>
    void load_row(Row<T>& row, int (*read)(uint8_t, T*), uint8_t number);

    mutable std::mutex mutex_;
    Row<dsg_set_mode> dsg_[MODBUS_TEMPLATE_SLOTS] = {};
    Row<chg_set_mode> chg_[MODBUS_TEMPLATE_SLOTS] = {};
    Row<ups_set_mode> ups_[MODBUS_TEMPLATE_SLOTS] = {};
    Row<cycle_set_mode> cycle_ = {};
    bool listening_ = false;
};
