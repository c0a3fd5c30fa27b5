// Modbus TCP server and RTU slave serving one holding-register map (ModbusRegisters.h): live values
// from a snapshot of the work-data block that the controller copies in after every frame, the system
// settings, the stored templates (readable and writable) and a control block per device model that
// starts, stops, continues and exits tests through the command entry points.
//
// Each transport thread owns its libmodbus context and register table, and frames the requests itself
// on a socket or line it polls (ModbusFrames.h), so that no client's pace holds up another. The
// server mutex guards the snapshot and is never held across a database operation; the write lock
// serialises template and control writes of both transports from the refill of the slot to the stored
// row, so that two clients never revert each other's fields.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <modbus/modbus.h>

#include "controller/iface_db.h"
#include "ground/QBMS_F_Data_t.h"
#include "remote/ModbusTemplates.h"

namespace boost {
class thread;
}

// Modbus TCP clients served at once; a newcomer beyond them closes a connection that has not yet sent
// a whole request (the oldest), else the client idle the longest.
constexpr size_t MODBUS_TCP_MAX_CLIENTS = 64;
// How long a TCP client may take to send one whole request, from its first byte; a client past it
// is closed.
constexpr int MODBUS_TCP_FRAME_DEADLINE_MS = 1000;

class ModbusServer {
public:
    ModbusServer();
    // Ends both transport threads and waits for them.
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // Starts the copy of the stored templates, then the TCP thread and the RTU thread; called once.
    void Start();
    // Ends both threads (their waits end at once) and waits for them.
    void Stop();
    // The snapshot; written only while holding GetMutex().
    QBMS_F_Data_t* GetData() { return &data_; }
    std::mutex& GetMutex() { return mutex_; }

    // ---- the register map -------------------------------------------------------------------------
    // Whether addr .. addr + count - 1 lies inside one block that is valid for the model.
    bool ValidateRegisterRange(uint16_t addr, uint16_t count, uint8_t model) const;
    // The model's template base when addr lies in its eight slots (slot index 0-7 in *slot); else 0.
    uint16_t GetTemplateBase(uint16_t addr, uint8_t model, int* slot) const;
    // The model's control base when addr lies in its control block; else 0.
    uint16_t GetControlBase(uint16_t addr, uint8_t model) const;
    // Fills the base, device and battery blocks from a snapshot (the caller holds the server mutex).
    void PopulateCacheRegisters(uint16_t* table, const QBMS_F_Data_t& data, uint8_t model) const;
    // Fills template slot + 1 of the model's kind from the database (the caller does not hold the
    // server mutex): with `wait_for_file` however long the file takes (a write merges into these
    // rows), else as the copy of the rows gives them (ModbusTemplates.h). A row that is not stored, or
    // could not be read, fills its registers with 0.
    TemplateRead PopulateTemplateRegisters(uint16_t* table, uint16_t base, int slot, uint8_t model,
                                           bool wait_for_file);
    // Function 0x03; true when the request was a read and has been answered.
    bool HandleReadRegisters(modbus_t* ctx, modbus_mapping_t* map, const uint8_t* req, int req_len,
                             int header_length, int* error);

    // ---- writes ------------------------------------------------------------------------------------
    // Functions 0x06 and 0x10; true when the request was a write and has been answered.
    bool HandleWriteRegisters(modbus_t* ctx, modbus_mapping_t* map, const uint8_t* req, int req_len,
                              int header_length, int* error);
    // Whether a single-register write at this byte offset of the template would touch part of a
    // 32-bit field.
    bool IsTemplateMultiRegisterField(uint8_t model, uint16_t byte_offset) const;
    // Whether a multi-register write of `count` registers from this byte offset begins and ends on
    // field boundaries of the writable part of the template.
    bool IsAlignedWriteRange(uint8_t model, uint16_t byte_offset, uint16_t count) const;
    // Checks the kind fields of a template record (memory order) of the model's kind: group type,
    // mode, cell check, battery type, hour rate, charge ratio, power-out flag and work mode, as the
    // kind has them; nothing else.
    bool ValidateTemplateRaw(const uint8_t* record, size_t size, uint8_t model) const;
    bool ValidateDSGTemplate(const dsg_set_mode& t) const;
    bool ValidateCHGTemplate(const chg_set_mode& t) const;
    bool ValidateUPSTemplate(const ups_set_mode& t) const;
    // Stores one slot's template into the database under the slot's number.
    void SyncTemplateToDB(const uint16_t* table, uint16_t base, int slot, uint8_t model);
    // Checks a merged control block (its first register at regs[0]).
    bool ValidateControlRegs(const uint16_t* regs, uint8_t model) const;
    // Runs an accepted control block through the command entry point of its code.
    void ExecuteControlCommand(uint16_t base, const uint16_t* regs, uint8_t model);

    // ---- transports -------------------------------------------------------------------------------
    void ThreadTCP();
    void ThreadRTU();
    // One request of either transport (header length 7 for TCP, 1 for RTU).
    void ServeRequest(modbus_t* ctx, modbus_mapping_t* map, const uint8_t* req, int req_len, int header_length,
                      int* error);

private:
    QBMS_F_Data_t data_;
    std::mutex mutex_;
    boost::thread* tcp_thread_ = nullptr;
    boost::thread* rtu_thread_ = nullptr;
    std::mutex write_mutex_;
    ModbusTemplateCopy templates_;
    std::atomic<bool> stop_{false};
    // Readable once Stop() was called: the transports wait on it beside their sockets, so that they
    // block until a request comes instead of waking up now and then to look at stop_.
    int stop_fd_ = -1;
};

// The RTU settings test: port 1-4, slave address 1-247, a standard baud rate; the first failure is
// logged.
bool check_rtu_params(int port, int addr, int baud);
