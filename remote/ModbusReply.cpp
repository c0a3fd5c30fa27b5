#include "remote/ModbusReply.h"

#include <cerrno>

#include "remote/ModbusFrames.h"

void modbus_answer(modbus_t* ctx, const uint8_t* req, int req_len, int header_length, modbus_mapping_t* map,
                   int* error) {
    const unsigned paused = paused_exception(req, req_len, header_length);
    if (paused != 0) {
        modbus_answer_exception(ctx, req, header_length, paused, error);
        return;
    }
    if (modbus_reply(ctx, req, req_len, map) < 0 && error != nullptr) *error = errno;
}

void modbus_answer_exception(modbus_t* ctx, const uint8_t* req, int header_length, unsigned code, int* error) {
    // A broadcast on the serial line is executed by every slave and answered by none.
    if (header_length == 1 && req[0] == 0) return;
    if (modbus_reply_exception(ctx, req, code) < 0 && error != nullptr) *error = errno;
}
