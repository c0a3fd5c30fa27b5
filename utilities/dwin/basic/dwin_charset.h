// Character sets of the display: it shows GBK texts, the system holds UTF-8.
#pragma once
#include <cstddef>

// UTF-8 to GBK with iconv, writing at most size - 1 bytes and a terminating zero (a text that does
// not fit is cut before the first character that does not fit); 0 on success, -1 after printing
// "iconv_open failed" or "iconv failed" when the converter cannot be opened or the text is cut or
// not UTF-8 (the output then holds the terminated part converted).
int utf8_to_gbk(const char* text, char* out, size_t size);
// GBK to UTF-8 in the same way (for log lines and the simulated display's listings).
int gbk_to_utf8(const char* text, size_t len, char* out, size_t size);
// The length of the longest prefix of the len GBK bytes of text that has at most max bytes and ends
// on a character boundary (a lead byte 0x81-0xFE begins a two-byte character).
size_t dwin_gbk_fit(const char* text, size_t len, size_t max);
