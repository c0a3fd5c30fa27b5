// One request of either transport, served on the thread of the transport that framed it. It lies
// below the transports (ModbusTcp.cpp, ModbusRtu.cpp), which the server's start (ModbusServer.cpp)
// runs, so that the calls between the server's files run one way.
#include "remote/ModbusFrames.h"
#include "remote/ModbusReply.h"
#include "remote/ModbusServer.h"

void ModbusServer::ServeRequest(modbus_t* ctx, modbus_mapping_t* map, const uint8_t* req, int req_len,
                                int header_length, int* error) {
    if (HandleReadRegisters(ctx, map, req, req_len, header_length, error)) return;
    if (HandleWriteRegisters(ctx, map, req, req_len, header_length, error)) return;
    // Only the map's functions are served, each through the checks of its handler: every other one
    // gets exception 1 (libmodbus's own reply would serve some of them on the transport's register
    // table past those checks), a request of the map's too short for its handler exception 3.
    const unsigned code = protocol_exception(req, req_len, header_length);
    const unsigned unserved = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    modbus_answer_exception(ctx, req, header_length, code != 0 ? code : unserved, error);
}
