// One request of either transport, served on the thread of the transport that framed it. It lies
// below the transports (ModbusTcp.cpp, ModbusRtu.cpp), which the server's start (ModbusServer.cpp)
// runs, so that the calls between the server's files run one way.
#include <mutex>

#include "remote/ModbusRegisters.h"
#include "remote/ModbusReply.h"
#include "remote/ModbusServer.h"

void ModbusServer::ServeRequest(modbus_t* ctx, modbus_mapping_t* map, const uint8_t* req, int req_len,
                                int header_length, int* error) {
    if (HandleReadRegisters(ctx, map, req, req_len, header_length, error)) return;
    if (HandleWriteRegisters(ctx, map, req, req_len, header_length, error)) return;
    // Every other function gets libmodbus's own answer over a freshly filled table.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PopulateCacheRegisters(map->tab_registers, data_, data_.device_model);
    }
    modbus_answer(ctx, req, req_len, header_length, map, error);
}
