/*
 * Converts between UTF-8 and GBK through one shared iconv helper, and finds where a GBK text can
 * be cut without splitting a character. Each conversion opens and closes its own converter, so
 * nothing is kept between calls.
 */
#include "utilities/dwin/basic/dwin_charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
int convert(const char* to, const char* from, const char* text, size_t len, char* out, size_t size) {
    if (text == nullptr || out == nullptr || size == 0) return -1;
    out[0] = '\0';
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open failed");
        return -1;
    }
    char* in = const_cast<char*>(text);
    size_t in_left = len;
    char* dst = out;
    // One byte is held back so that the terminator fits even when the output is full.
    size_t out_left = size - 1;
    const size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    // Saved here because iconv_close may change errno before perror reads it.
    const int err = errno;
    iconv_close(cd);
    *dst = '\0';
    if (r == static_cast<size_t>(-1)) {
        errno = err;
        std::perror("iconv failed");
        return -1;
    }
    return 0;
}
}  // namespace

int utf8_to_gbk(const char* text, char* out, size_t size) {
    return convert("GBK", "UTF-8", text, text != nullptr ? std::strlen(text) : 0, out, size);
}

int gbk_to_utf8(const char* text, size_t len, char* out, size_t size) {
    return convert("UTF-8", "GBK", text, len, out, size);
}

size_t dwin_gbk_fit(const char* text, size_t len, size_t max) {
    if (text == nullptr) return 0;
    size_t end = 0;
    while (end < len) {
        const unsigned char c = static_cast<unsigned char>(text[end]);
        // A lead byte at the very end counts as one byte. For "A" and a two-byte character, max 2
        // gives 1, since 1 + 2 exceeds 2.
        const size_t step = c >= 0x81 && c <= 0xFE && end + 1 < len ? 2 : 1;
        if (end + step > max) break;
        end += step;
    }
    return end;
}
