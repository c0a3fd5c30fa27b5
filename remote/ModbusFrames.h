// The framing of Modbus requests as the server receives them, on sockets and a serial line it polls
// itself so that no client's pace holds up another: where a TCP request ends, which bytes on the RTU
// line are a request for this slave, and the requests that libmodbus's own reply would answer only
// after a pause.
#pragma once
#include <cstddef>
#include <cstdint>

// The whole length of the Modbus TCP frame that begins `buf` (n bytes received so far), from its
// MBAP header: 0 while the header is not all there, -1 when the header announces a length no request
// can have (less than a unit id and a function code, or more than the protocol's largest frame).
int tcp_frame_length(const uint8_t* buf, size_t n);

// The Modbus RTU frame check sequence over `n` bytes (sent low byte first).
uint16_t rtu_crc(const uint8_t* bytes, size_t n);

// Looks for a request to `slave` or to the broadcast address among the n bytes of the line: a frame
// that begins with that address and whose frame check sequence is right at the length its function
// gives. Any other bytes are taken for traffic of other slaves or noise, wherever the request lies
// among them. Returns true with the request's first byte at *start and its length (check sequence
// included) at *length; always sets *dead to the number of leading bytes that can begin no request
// any more (all bytes before a request found).
bool rtu_find_request(const uint8_t* buf, size_t n, int slave, size_t* start, size_t* length, size_t* dead);

// The exception code with which libmodbus's reply would answer this request after sleeping for its
// response time-out and flushing the connection: 1 for a function it does not serve, 3 for a quantity
// outside the protocol's limits or a request too short for its fields; 0 when its answer needs no
// pause. `header_length` is 7 for TCP, 1 for RTU (whose requests end in two check bytes).
unsigned paused_exception(const uint8_t* req, int req_len, int header_length);
