// The adapt layer that binds the display library to its surroundings: memory, delays and the serial
// hooks of the display transport (gDwin).
#pragma once
#include <cstddef>
#include <cstdint>

void* dwin_malloc(size_t size);
void dwin_free(void* p);
// Lock hooks: the library takes no lock of its own (the transport serialises every exchange).
int dwin_lock_create();
int dwin_lock_free();
int dwin_lock();
int dwin_unlock();
void dwin_delay(uint32_t ms);

// Writes one ready-made frame; the number of bytes written (0 when nothing could be written).
uint16_t dwin_uart_send(const uint8_t* frame, uint16_t len);
// Writes a read request and waits for its own reply, which is copied (at most cap bytes) to reply;
// the reply's length, 0 when none came.
uint16_t dwin_uart_exchange(const uint8_t* request, uint16_t len, uint8_t* reply, uint16_t cap);
// Whether the display port is open: with no port, transfers fail at once instead of retrying.
bool dwin_uart_online();
// Tells the controller which page the display now shows.
void dwin_report_page(uint16_t id);
// Swaps the two bytes of each byte pair of a zero-terminated text in place, so that the text handed
// to dwin_var_write as host-order words goes out in the order of its bytes.
char* dwin_string_conv(char* text);
