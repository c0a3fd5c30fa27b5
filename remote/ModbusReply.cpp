#include "remote/ModbusReply.h"

#include <cerrno>
#include <cstring>

#include "remote/ModbusFrames.h"

void modbus_answer(modbus_t* ctx, const uint8_t* req, int req_len, int header_length, modbus_mapping_t* map,
                   int* error) {
    const unsigned refused = protocol_exception(req, req_len, header_length);
    if (refused != 0) {
        modbus_answer_exception(ctx, req, header_length, refused, error);
        return;
    }
    if (modbus_reply(ctx, req, req_len, map) < 0 && error != nullptr) *error = errno;
}

void modbus_answer_exception(modbus_t* ctx, const uint8_t* req, int header_length, unsigned code, int* error) {
    // A broadcast on the serial line is executed by every slave and answered by none.
    if (header_length == 1 && req[0] == 0) return;
    // libmodbus answers with the function byte + 0x80, which wraps a function of 0x80 and above (0x83
    // would be answered 0x03, a normal reply); from the function without its top bit it makes the
    // function | 0x80 for every code. It reads only the header and the function byte.
    uint8_t head[MODBUS_TCP_MAX_ADU_LENGTH];
    std::memcpy(head, req, static_cast<size_t>(header_length) + 1);
    head[header_length] &= 0x7F;
    if (modbus_reply_exception(ctx, head, code) < 0 && error != nullptr) *error = errno;
}
