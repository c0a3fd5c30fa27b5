#include "services/StatusText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <json/value.h>
#include <json/writer.h>

namespace {

const char kHex[] = "0123456789abcdef";

// The escaped characters of a text, gathered in a small buffer and appended to the output a buffer
// at a time: the texts are mostly escapes, and an append per character cost more than the escaping.
class EscapedText {
public:
    explicit EscapedText(std::string& out) : out_(out) {}
    ~EscapedText() { flush(); }
    EscapedText(const EscapedText&) = delete;
    EscapedText& operator=(const EscapedText&) = delete;

    void put(char c) { *room(1) = c; }
    void put(char a, char b) {
        char* p = room(2);
        p[0] = a;
        p[1] = b;
    }
    void u_escape(unsigned unit) {
        char* p = room(6);
        p[0] = '\\';
        p[1] = 'u';
        p[2] = kHex[(unit >> 12) & 15];
        p[3] = kHex[(unit >> 8) & 15];
        p[4] = kHex[(unit >> 4) & 15];
        p[5] = kHex[unit & 15];
    }
    void flush() {
        out_.append(buffer_, used_);
        used_ = 0;
    }

private:
    // Room for n more characters, taken.
    char* room(size_t n) {
        if (used_ + n > sizeof(buffer_)) flush();
        char* p = buffer_ + used_;
        used_ += n;
        return p;
    }
    std::string& out_;
    char buffer_[192];
    size_t used_ = 0;
};

// The code point of the UTF-8 sequence at `s` (advancing `s` to its last byte); false for a sequence
// that is not well formed (cut short, a bad continuation byte, an overlong form or a surrogate).
bool next_code_point(const unsigned char*& s, const unsigned char* end, unsigned& cp) {
    const unsigned first = *s;
    int more;
    if (first < 0xC2) return false;  // a continuation byte or an overlong two-byte form
    if (first < 0xE0) {
        more = 1, cp = first & 0x1F;
    } else if (first < 0xF0) {
        more = 2, cp = first & 0x0F;
    } else if (first < 0xF5) {
        more = 3, cp = first & 0x07;
    } else {
        return false;
    }
    if (end - s <= more) return false;
    for (int k = 1; k <= more; ++k) {
        if ((s[k] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
        return false;
    s += more;
    return true;
}

// Appends the escaped characters of `text` (without quotes); false when it met a byte sequence that
// is not well-formed UTF-8, whose escapes are left to the library.
bool escape_append(std::string& out, const char* text, size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = s + length;
    EscapedText escaped(out);
    for (; s != end; ++s) {
        const unsigned c = *s;
        switch (c) {
            case '"': escaped.put('\\', '"'); continue;
            case '\\': escaped.put('\\', '\\'); continue;
            case '\b': escaped.put('\\', 'b'); continue;
            case '\f': escaped.put('\\', 'f'); continue;
            case '\n': escaped.put('\\', 'n'); continue;
            case '\r': escaped.put('\\', 'r'); continue;
            case '\t': escaped.put('\\', 't'); continue;
            default: break;
        }
        if (c < 0x20) {
            escaped.u_escape(c);
        } else if (c < 0x80) {
            escaped.put(static_cast<char>(c));
        } else {
            unsigned cp = 0;
            if (!next_code_point(s, end, cp)) return false;
            if (cp < 0x10000) {
                escaped.u_escape(cp);
            } else {
                cp -= 0x10000;
                escaped.u_escape(0xD800 + ((cp >> 10) & 0x3FF));
                escaped.u_escape(0xDC00 + (cp & 0x3FF));
            }
        }
    }
    return true;
}

void escape_or_quote_append(std::string& out, const char* text, size_t length) {
    const size_t mark = out.size();
    if (escape_append(out, text, length)) return;
    // Not UTF-8: the library's writer decides; its quotes are dropped, ours stay.
    out.resize(mark);
    Json::FastWriter writer;
    const std::string quoted = writer.write(Json::Value(std::string(text, length)));
    const size_t tail = quoted.size() >= 3 && quoted.back() == '\n' ? 2 : 1;
    if (quoted.size() > tail) out.append(quoted, 1, quoted.size() - 1 - tail);
}

}  // namespace

void json_quote_append(std::string& out, const char* text, size_t length) {
    out += '"';
    escape_or_quote_append(out, text, length);
    out += '"';
}

namespace {
size_t digits_write(char* at, unsigned long long value) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t k = 0; k < n; ++k) at[k] = digits[n - 1 - k];
    return n;
}
}  // namespace

size_t json_uint_write(char* at, uint32_t value) { return digits_write(at, value); }

void json_uint_append(std::string& out, uint32_t value) {
    char text[10];
    out.append(text, json_uint_write(text, value));
}

size_t json_round3_write(char* at, double value) {
    // round3 as the cell document defines it: 0 below half a thousandth, else rounded to thousandths.
    if (std::fabs(value) < 0.0005) {
        std::memcpy(at, "0.0", 3);
        return 3;
    }
    const double scaled = std::round(value * 1000.0);
    if (!(std::fabs(scaled) < 1e12)) {
        // Not finite or far beyond any voltage: the library's own text.
        const std::string text = Json::valueToString(scaled / 1000.0, 3, Json::PrecisionType::decimalPlaces);
        const size_t n = text.size() < kRound3TextMax ? text.size() : kRound3TextMax;
        std::memcpy(at, text.data(), n);
        return n;
    }
    // The rounded value is k / 1000 for a whole k; printed to three decimals it shows k's digits,
    // and the writer then drops trailing zeros down to one decimal.
    char* p = at;
    long long k = static_cast<long long>(scaled);
    if (k < 0) {
        *p++ = '-';
        k = -k;
    }
    const unsigned frac = static_cast<unsigned>(k % 1000);
    p += digits_write(p, static_cast<unsigned long long>(k / 1000));
    *p++ = '.';
    const char d[3] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                       static_cast<char>('0' + frac % 10)};
    const size_t keep = d[2] != '0' ? 3 : d[1] != '0' ? 2 : 1;
    std::memcpy(p, d, keep);
    return static_cast<size_t>(p - at) + keep;
}

namespace {
// The text of "%.3f" written at `at` (room for kNumberTextMax characters); returns its length. printf
// rounds the exact value to thousandths, to the even one at a tie. value * 1000 in doubles is within
// half a unit of its last place of the exact product: where that product's fraction is farther than
// this from one half, both round to the same whole number of thousandths, which is then counted in
// integers. Near a tie, above a thousand billion or not finite, printf writes the text.
size_t fixed3_write(char* at, double value) {
    const double a = std::fabs(value);
    if (a < 1e12) {
        const double p = a * 1000.0;
        const double whole = std::floor(p);
        const double frac = p - whole;  // exact: whole and p lie within a factor of two (or whole is 0)
        if (std::fabs(frac - 0.5) > p / 1125899906842624.0) {  // p * 2^-50
            const unsigned long long k = static_cast<unsigned long long>(whole) + (frac > 0.5 ? 1u : 0u);
            char* p_at = at;
            if (std::signbit(value)) *p_at++ = '-';
            p_at += digits_write(p_at, k / 1000);
            const unsigned t = static_cast<unsigned>(k % 1000);
            *p_at++ = '.';
            *p_at++ = static_cast<char>('0' + t / 100);
            *p_at++ = static_cast<char>('0' + t / 10 % 10);
            *p_at++ = static_cast<char>('0' + t % 10);
            return static_cast<size_t>(p_at - at);
        }
    }
    char text[kNumberTextMax + 1];
    int n = std::snprintf(text, sizeof(text), "%.3f", value);
    if (n < 0) n = 0;
    if (n > static_cast<int>(kNumberTextMax)) n = static_cast<int>(kNumberTextMax);
    std::memcpy(at, text, static_cast<size_t>(n));
    return static_cast<size_t>(n);
}
}  // namespace

size_t number_text_write(char* at, double value) {
    size_t n = fixed3_write(at, value);
    if (std::memchr(at, '.', n) != nullptr) {
        while (n > 0 && at[n - 1] == '0') --n;
        if (n > 0 && at[n - 1] == '.') --n;
    }
    if (n == 2 && at[0] == '-' && at[1] == '0') {
        at[0] = '0';
        n = 1;
    }
    return n;
}

void json_round3_append(std::string& out, double value) {
    char text[kRound3TextMax];
    out.append(text, json_round3_write(text, value));
}

void json_text_sink::key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    json_quote_append(out_, key, std::strlen(key));
    out_ += ':';
}

void json_text_sink::open() {
    out_ += '{';
    first_ = true;
}

void json_text_sink::open(const char* k) {
    key(k);
    open();
}

void json_text_sink::close() {
    out_ += '}';
    first_ = false;
}

void json_text_sink::text(const char* k, const char* value) {
    key(k);
    json_quote_append(out_, value, std::strlen(value));
}

void json_text_sink::number(const char* k, double value, const char* unit) {
    key(k);
    char text[kNumberTextMax];
    const size_t n = number_text_write(text, value);
    out_ += '"';
    escape_or_quote_append(out_, text, n);
    escape_or_quote_append(out_, unit, std::strlen(unit));
    out_ += '"';
}

void json_text_sink::hms(const char* k, uint32_t seconds) {
    key(k);
    char text[32];
    const int n = std::snprintf(text, sizeof(text), "\"%02u:%02u:%02u\"", static_cast<unsigned>(seconds / 3600),
                                static_cast<unsigned>((seconds % 3600) / 60), static_cast<unsigned>(seconds % 60));
    out_.append(text, static_cast<size_t>(n));
}

void json_text_sink::count(const char* k, unsigned value) {
    key(k);
    out_ += '"';
    json_uint_append(out_, value);
    out_ += '"';
}
