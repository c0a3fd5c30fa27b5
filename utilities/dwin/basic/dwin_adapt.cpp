/*
 * Binds the library to the C heap, the thread sleep and the global transport gDwin. Frames go out
 * through that transport, and without one every transfer reports 0 bytes. The lock hooks do
 * nothing and return 0.
 */
#include "utilities/dwin/basic/dwin_adapt.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "utilities/dwin/DwinDisplay.h"

void* dwin_malloc(size_t size) { return std::calloc(1, size); }
void dwin_free(void* p) { std::free(p); }
int dwin_lock_create() { return 0; }
int dwin_lock_free() { return 0; }
int dwin_lock() { return 0; }
int dwin_unlock() { return 0; }

void dwin_delay(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint16_t dwin_uart_send(const uint8_t* frame, uint16_t len) {
    if (gDwin == nullptr) return 0;
    // A zero or negative count becomes 0, because the unsigned result could not carry a negative
    // one.
    const int n = gDwin->Uart_Send(frame, len);
    return n > 0 ? static_cast<uint16_t>(n) : 0;
}

uint16_t dwin_uart_exchange(const uint8_t* request, uint16_t len, uint8_t* reply, uint16_t cap) {
    if (gDwin == nullptr) return 0;
    const int n = gDwin->Uart_Exchange(request, len, reply, cap);
    return n > 0 ? static_cast<uint16_t>(n) : 0;
}

bool dwin_uart_online() { return gDwin != nullptr && gDwin->port_is_open(); }

void dwin_report_page(uint16_t id) {
    if (gDwin != nullptr) gDwin->report_page(id);
}

char* dwin_string_conv(char* text) {
    if (text == nullptr) return text;
    const size_t n = std::strlen(text);
    // An odd last byte has no partner and stays in place: "ABC" becomes "BAC".
    for (size_t i = 0; i + 1 < n; i += 2) {
        const char c = text[i];
        text[i] = text[i + 1];
        text[i + 1] = c;
    }
    return text;
}
