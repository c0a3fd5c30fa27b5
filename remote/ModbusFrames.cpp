/*
 * Finds where a TCP request ends, computes the RTU check sequence and picks out requests to be
 * refused before a handler reads their fields. The functions keep no state and work only on the
 * bytes they are given, so they can be called again as more bytes arrive.
 */
#include "remote/ModbusFrames.h"

#include <modbus/modbus.h>

namespace {

constexpr int kMbapLength = 6;  // transaction id, protocol id, length; the unit id is counted in the length

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool in(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

}  // namespace

int tcp_frame_length(const uint8_t* buf, size_t n) {
    if (n < kMbapLength) return 0;
    const int length = word_at(buf + 4);
    // A length field of 6 gives a frame of 12 bytes; one of 1 has no room for a function code.
    if (length < 2 || kMbapLength + length > MODBUS_TCP_MAX_ADU_LENGTH) return -1;
    return kMbapLength + length;
}

uint16_t rtu_crc(const uint8_t* bytes, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        // The low bit is tested before the shift drops it; 0xA001 is the CRC-16 polynomial in
        // reflected form.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

unsigned protocol_exception(const uint8_t* req, int req_len, int header_length) {
    const int hl = header_length;
    const int check = hl == 1 ? 2 : 0;
    // This comes before the switch because req[hl] may be read only once the function code is
    // known to be there.
    if (req_len < hl + 1 + check) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    // The fields a function carries after its code, and whether its request holds them.
    auto holds = [&](int fields) { return req_len >= hl + 1 + fields + check; };
    switch (req[hl]) {
        case MODBUS_FC_READ_HOLDING_REGISTERS:
            if (!holds(4)) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            return in(word_at(req + hl + 3), 1, MODBUS_MAX_READ_REGISTERS) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            return holds(4) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
            if (!holds(5)) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            const unsigned nb = word_at(req + hl + 3), bytes = req[hl + 5];
            // Two registers need a byte count of 4 and, on TCP, at least 7 + 1 + 5 + 4 = 17 bytes.
            const bool ok = in(nb, 1, MODBUS_MAX_WRITE_REGISTERS) && bytes == 2 * nb && holds(5 + static_cast<int>(bytes));
            return ok ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        default:
            return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
}
