// The framing of Modbus requests as the server receives them, on sockets and a serial line it polls
// itself so that no client's pace holds up another: where a TCP request ends, the RTU check sequence
// (the line's frames: ModbusRtuFramer.h), and the requests that get an exception before any handler
// reads them.
#pragma once
#include <cstddef>
#include <cstdint>

// The whole length of the Modbus TCP frame that begins `buf` (n bytes received so far), from its
// MBAP header: 0 while the header is not all there, -1 when the header announces a length no request
// can have (less than a unit id and a function code, or more than the protocol's largest frame).
int tcp_frame_length(const uint8_t* buf, size_t n);

// The Modbus RTU frame check sequence over `n` bytes (sent low byte first).
uint16_t rtu_crc(const uint8_t* bytes, size_t n);

// The exception a request of a function the map serves (0x03, 0x06, 0x10) gets before its handler
// looks at its fields: 3 for a request too short for its fields or a quantity outside the protocol's
// limits (libmodbus's reply would give it only after sleeping its response time-out and flushing the
// connection); 1 for any other function; 0 when the handler is to answer. `header_length` is 7 for
// TCP, 1 for RTU (whose requests end in two check bytes).
unsigned protocol_exception(const uint8_t* req, int req_len, int header_length);
