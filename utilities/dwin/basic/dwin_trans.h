// Transfers of the display library: variable and register writes and reads. Results 0 success,
// 2 failure.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes n host-order words to addr; more than 61 words go out as several frames of at most 61.
int dwin_var_write(uint16_t addr, const uint16_t* data, uint8_t n);
// Reads n words into buf (2n bytes, as received: high byte first).
int dwin_var_read(uint16_t addr, void* buf, uint8_t n);
// Reads n words and converts them to host order.
int dwin_var_read_words(uint16_t addr, uint16_t* words, uint8_t n);
// Writes one word.
int dwin_var_write_word(uint16_t addr, uint16_t value);
// Writes n zero words from addr.
int dwin_var_clear(uint16_t addr, uint16_t n);
int dwin_reg_write(uint16_t addr, const uint8_t* bytes, uint8_t len);
int dwin_reg_read(uint16_t addr, uint8_t* buf, uint8_t len);
// Sends one ready-made frame with the write's retries (up to 200 attempts 5 ms apart while the port
// is open); 0 sent, 2 not.
int dwin_send_frame(const uint8_t* frame, size_t len);
