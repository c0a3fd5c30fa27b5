#include "services/ModbusReply.h"

#include <cerrno>

void modbus_answer(modbus_t* ctx, const uint8_t* req, int req_len, modbus_mapping_t* map, int* error) {
    if (modbus_reply(ctx, req, req_len, map) < 0 && error != nullptr) *error = errno;
}

void modbus_answer_exception(modbus_t* ctx, const uint8_t* req, int header_length, unsigned code, int* error) {
    // A broadcast on the serial line is executed by every slave and answered by none.
    if (header_length == 1 && req[0] == 0) return;
    if (modbus_reply_exception(ctx, req, code) < 0 && error != nullptr) *error = errno;
}
