// Modbus TCP server and RTU slave serving a snapshot of the work-data block.
#pragma once
#include <mutex>
#include "ground/QBMS_F_Data_t.h"

class ModbusServer {
public:
    ModbusServer() = default;
    ~ModbusServer() {}
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // Starts the TCP thread, then the RTU thread.
    void Start();
    // The snapshot; written only while holding GetMutex().
    QBMS_F_Data_t* GetData() { return &data_; }
    std::mutex& GetMutex() { return mutex_; }

private:
    QBMS_F_Data_t data_;
    std::mutex mutex_;
};
