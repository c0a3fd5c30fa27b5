// The framing of Modbus requests as the server receives them, on sockets and a serial line it polls
// itself so that no client's pace holds up another: where a TCP request ends, the RTU check sequence
// (the line's frames: ModbusRtuFramer.h), and the requests that libmodbus's own reply would answer
// only after a pause.
#pragma once
#include <cstddef>
#include <cstdint>

// The whole length of the Modbus TCP frame that begins `buf` (n bytes received so far), from its
// MBAP header: 0 while the header is not all there, -1 when the header announces a length no request
// can have (less than a unit id and a function code, or more than the protocol's largest frame).
int tcp_frame_length(const uint8_t* buf, size_t n);

// The Modbus RTU frame check sequence over `n` bytes (sent low byte first).
uint16_t rtu_crc(const uint8_t* bytes, size_t n);

// The exception code with which libmodbus's reply would answer this request after sleeping for its
// response time-out and flushing the connection: 1 for a function it does not serve, 3 for a quantity
// outside the protocol's limits or a request too short for its fields; 0 when its answer needs no
// pause. `header_length` is 7 for TCP, 1 for RTU (whose requests end in two check bytes).
unsigned paused_exception(const uint8_t* req, int req_len, int header_length);
