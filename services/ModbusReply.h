// Answers of the Modbus server: libmodbus's normal reply from the register table, or an exception
// response; a failed send leaves its errno in the error slot when one is given. An RTU request to the
// broadcast address is never answered.
#pragma once
#include <cstdint>

#include <modbus/modbus.h>

void modbus_answer(modbus_t* ctx, const uint8_t* req, int req_len, modbus_mapping_t* map, int* error);
void modbus_answer_exception(modbus_t* ctx, const uint8_t* req, int header_length, unsigned code, int* error);
