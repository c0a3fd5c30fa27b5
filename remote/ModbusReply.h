// Answers of the Modbus server: libmodbus's normal reply from the register table, or an exception
// response; a failed send leaves its errno in the error slot when one is given. An RTU request to the
// broadcast address is never answered. An exception that libmodbus's reply would give only after
// sleeping its response time-out and flushing the line (a quantity beyond the protocol's limits) is
// answered at once with the same bytes, so that it holds up no other client and drops no request that
// follows it. An exception carries the request's function code | 0x80, also for a code of 0x80 and
// above.
#pragma once
#include <cstdint>

#include <modbus/modbus.h>

void modbus_answer(modbus_t* ctx, const uint8_t* req, int req_len, int header_length, modbus_mapping_t* map,
                   int* error);
void modbus_answer_exception(modbus_t* ctx, const uint8_t* req, int header_length, unsigned code, int* error);
