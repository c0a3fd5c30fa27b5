/*
 * Moves variable words and register bytes between memory and the display as frames over the UART.
 * Writes build a frame, splitting long variable data, and pass it to dwin_send_frame, which
 * repeats until the port takes it whole. Reads build a 7-byte request and give it to exchange,
 * which checks the reply's header before the data are copied out. Failure is RET_FAIL, and a
 * failed read leaves the caller's buffer untouched.
 */
#include "utilities/dwin/basic/dwin_trans.h"

#include <algorithm>
#include <cstring>

#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_def.h"
#include "utilities/dwin/basic/dwin_frame.h"

namespace {
// With the pause below, this allows about one second of retries per frame: 200 * 5 ms.
constexpr int kSendAttempts = 200;
constexpr uint32_t kSendPauseMs = 5;
// A read gives up after this many requests, each waiting about half a second for its reply.
constexpr int kReadAttempts = 3;

// Sends a read request and checks its reply: command, address and count byte; the data follow at
// byte 7. The reply's data length, or -1.
int exchange(const uint8_t* request, uint8_t* reply, size_t cap, size_t data_len) {
    for (int attempt = 0; attempt < kReadAttempts && dwin_uart_online(); ++attempt) {
        const uint16_t n = dwin_uart_exchange(request, 7, reply, static_cast<uint16_t>(cap));
        if (n == 0) {
            std::printf("dwin_uart_recv rx_len:%d ---------------------------\r\n", 0);
            continue;
        }
        // Seven bytes precede the data, and the length byte counts what follows it: command, two
        // address bytes, count and data. For 2 words data_len is 4, so n must be 11 and reply[2]
        // must be 8. Bytes 3 to 6 have to echo the request, or an answer to something else would
        // be taken for this one.
        if (n == data_len + 7 && reply[2] == data_len + 4 && reply[3] == request[3] && reply[4] == request[4] &&
            reply[5] == request[5] && reply[6] == request[6])
            return static_cast<int>(data_len);
        // Only silence is retried; a reply that does not match ends the read at once.
        return -1;
    }
    return -1;
}
}  // namespace

int dwin_send_frame(const uint8_t* frame, size_t len) {
    for (int attempt = 0; attempt < kSendAttempts && dwin_uart_online(); ++attempt) {
        if (dwin_uart_send(frame, static_cast<uint16_t>(len)) == len) return RET_EOK;
        dwin_delay(kSendPauseMs);
    }
    return RET_FAIL;
}

int dwin_var_write(uint16_t addr, const uint16_t* data, uint8_t n) {
    dwin_assert(data != CC_NULL);
    if (data == nullptr) return n == 0 ? RET_EOK : RET_FAIL;
    uint8_t frame[128];
    for (size_t done = 0; done < n;) {
        // For n = 150 at 0x1000 the frames carry 61, 61 and 28 words to 0x1000, 0x103D and 0x107A.
        // If one fails, those before it stay written.
        const size_t part = std::min<size_t>(DWIN_VAR_WRITE_MAX_WORDS, n - done);
        const size_t len = dwin_frame_var_write(frame, sizeof(frame), static_cast<uint16_t>(addr + done),
                                                data + done, part);
        if (len == 0 || dwin_send_frame(frame, len) != RET_EOK) return RET_FAIL;
        done += part;
    }
    return RET_EOK;
}

int dwin_var_read(uint16_t addr, void* buf, uint8_t n) {
    dwin_assert(buf != CC_NULL);
    if (buf == nullptr || 2u * n + 7 > DWIN_FRAME_MAX) return RET_FAIL;
    uint8_t request[7];
    uint8_t reply[DWIN_FRAME_MAX];
    dwin_frame_var_read(request, sizeof(request), addr, n);
    if (exchange(request, reply, sizeof(reply), 2u * n) < 0) return RET_FAIL;
    std::memcpy(buf, reply + 7, 2u * n);
    return RET_EOK;
}

int dwin_var_read_words(uint16_t addr, uint16_t* words, uint8_t n) {
    uint8_t raw[2 * 125];
    if (words == nullptr || n > 125 || dwin_var_read(addr, raw, n) != RET_EOK) return RET_FAIL;
    for (uint8_t i = 0; i < n; ++i) words[i] = static_cast<uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
    return RET_EOK;
}

int dwin_var_write_word(uint16_t addr, uint16_t value) { return dwin_var_write(addr, &value, 1); }

int dwin_var_clear(uint16_t addr, uint16_t n) {
    static const uint16_t zeros[DWIN_VAR_WRITE_MAX_WORDS] = {};
    for (uint16_t done = 0; done < n;) {
        // n has 16 bits but dwin_var_write takes an 8-bit count, so the split has to happen here
        // as well.
        const uint8_t part = static_cast<uint8_t>(std::min<uint16_t>(DWIN_VAR_WRITE_MAX_WORDS, n - done));
        if (dwin_var_write(static_cast<uint16_t>(addr + done), zeros, part) != RET_EOK) return RET_FAIL;
        done = static_cast<uint16_t>(done + part);
    }
    return RET_EOK;
}

int dwin_reg_write(uint16_t addr, const uint8_t* bytes, uint8_t len) {
    uint8_t frame[DWIN_FRAME_MAX];
    const size_t n = dwin_frame_reg_write(frame, sizeof(frame), addr, bytes, len);
    return n > 0 ? dwin_send_frame(frame, n) : RET_FAIL;
}

int dwin_reg_read(uint16_t addr, uint8_t* buf, uint8_t len) {
    dwin_assert(buf != CC_NULL);
    if (buf == nullptr || len + 7u > DWIN_FRAME_MAX) return RET_FAIL;
    uint8_t request[7];
    uint8_t reply[DWIN_FRAME_MAX];
    dwin_frame_reg_read(request, sizeof(request), addr, len);
    // Registers are counted in bytes, so the data length is len and not twice the count as for
    // variables.
    if (exchange(request, reply, sizeof(reply), len) < 0) return RET_FAIL;
    std::memcpy(buf, reply + 7, len);
    return RET_EOK;
}
