/*
 * Builds outgoing frames in a caller's buffer and cuts the received byte stream back into frames.
 * The builders check the size first and write nothing when a frame does not fit. On the receiving
 * side, feed gathers bytes in a buffer and parse_one repeatedly drops junk or hands one checked
 * frame to the callback, until more bytes are needed. The splitter keeps its partial frame between
 * calls and takes no lock, so calls on one splitter must not overlap.
 */
#include "utilities/dwin/basic/dwin_frame.h"

#include <algorithm>
#include <cstring>

const uint8_t DWIN_FRAME_ACK[6] = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};

namespace {
// Header, length byte, command and address: the first six bytes of every frame.
size_t head(uint8_t* out, size_t counted, uint8_t cmd, uint16_t addr) {
    // The counted bytes start at the command, so the whole frame is counted + 3 bytes long.
    out[0] = DWIN_HEAD_0;
    out[1] = DWIN_HEAD_1;
    out[2] = static_cast<uint8_t>(counted);
    out[3] = cmd;
    out[4] = static_cast<uint8_t>(addr >> 8);
    out[5] = static_cast<uint8_t>(addr & 0xFF);
    return 6;
}

void put_words(uint8_t* out, const uint16_t* words, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
    }
}

// Besides the caller's buffer, the limit of 258 keeps the length byte from overflowing: 258 - 3 is
// 255.
bool fits(size_t frame_len, size_t cap) { return frame_len <= cap && frame_len <= DWIN_FRAME_MAX; }

// A read request: the command, the address and the count of what is to be read; 7 bytes.
size_t read_request(uint8_t* out, size_t cap, uint8_t cmd, uint16_t addr, uint8_t count) {
    if (!fits(7, cap)) return 0;
    head(out, 4, cmd, addr);
    out[6] = count;
    return 7;
}
}  // namespace

size_t dwin_frame_var_write(uint8_t* out, size_t cap, uint16_t addr, const uint16_t* words, size_t n) {
    // Two words give 10 bytes with a length byte of 7; the most that fits is 126 words, 258 bytes
    // with a length byte of 255.
    const size_t len = 2 * n + 6;
    if (!fits(len, cap) || (n > 0 && words == nullptr)) return 0;
    head(out, 2 * n + 3, DWIN_CMD_VAR_WRITE, addr);
    put_words(out + 6, words, n);
    return len;
}

size_t dwin_frame_var_read(uint8_t* out, size_t cap, uint16_t addr, uint8_t n) {
    return read_request(out, cap, DWIN_CMD_VAR_READ, addr, n);
}

size_t dwin_frame_reg_write(uint8_t* out, size_t cap, uint16_t addr, const uint8_t* bytes, size_t len) {
    const size_t total = len + 6;
    if (!fits(total, cap) || (len > 0 && bytes == nullptr)) return 0;
    head(out, len + 3, DWIN_CMD_REG_WRITE, addr);
    if (len > 0) std::memcpy(out + 6, bytes, len);
    return total;
}

size_t dwin_frame_reg_read(uint8_t* out, size_t cap, uint16_t addr, uint8_t len) {
    return read_request(out, cap, DWIN_CMD_REG_READ, addr, len);
}

size_t dwin_frame_curve(uint8_t* out, size_t cap, uint8_t channel, const uint16_t* points, size_t n) {
    const size_t len = 2 * n + 12;
    // 123 points fill the longest frame exactly: 2 * 123 + 12 is 258 and the length byte is 255.
    if (!fits(len, cap) || n > 123 || (n > 0 && points == nullptr)) return 0;
    head(out, 2 * n + 9, DWIN_CMD_VAR_WRITE, 0x0310);
    out[6] = 0x5A;
    out[7] = 0xA5;
    out[8] = 0x01;  // one channel block
    out[9] = 0x00;
    out[10] = channel;
    out[11] = static_cast<uint8_t>(n);
    put_words(out + 12, points, n);
    return len;
}

size_t dwin_frame_interface(uint8_t* out, size_t cap, uint16_t iface, uint16_t vp, const void* data, size_t len) {
    const size_t total = len + 9;
    // The length byte counts len + 6, so at most 249 data bytes can be carried.
    if (total > cap || len + 6 > 255 || (len > 0 && data == nullptr)) return 0;
    head(out, len + 6, DWIN_CMD_VAR_READ, iface);
    out[6] = static_cast<uint8_t>(len / 2);
    out[7] = static_cast<uint8_t>(vp >> 8);
    out[8] = static_cast<uint8_t>(vp & 0xFF);
    if (len > 0) std::memcpy(out + 9, data, len);
    return total;
}

dwin_frame_kind dwin_frame_check(const uint8_t* f, size_t len) {
    // The length test comes first, so the header, command and address bytes read here and below
    // lie within the frame.
    if (f == nullptr || len < 6 || f[0] != DWIN_HEAD_0 || f[1] != DWIN_HEAD_1 || len != static_cast<size_t>(f[2]) + 3)
        return dwin_frame_kind::malformed;
    switch (f[3]) {
    case DWIN_CMD_VAR_WRITE:
    case DWIN_CMD_REG_WRITE:
        // Variable and register writes are acknowledged alike.
        return len == 6 && f[4] == DWIN_FRAME_ACK[4] && f[5] == DWIN_FRAME_ACK[5] ? dwin_frame_kind::ack
                                                                                 : dwin_frame_kind::malformed;
    case DWIN_CMD_VAR_READ:
        // One word of data has a length byte of 6 (2 * 1 + 4) and 9 bytes in all. The test for 7
        // bytes must precede the read of the count in f[6].
        return len >= 7 && f[2] == 2 * f[6] + 4 ? dwin_frame_kind::var_data : dwin_frame_kind::malformed;
    case DWIN_CMD_REG_READ:
        // Registers are counted in bytes, not words, so one byte of data gives a length byte of 5.
        return len >= 7 && f[2] == f[6] + 4 ? dwin_frame_kind::reg_data : dwin_frame_kind::malformed;
    default:
        return dwin_frame_kind::malformed;
    }
}

dwin_frame_splitter::dwin_frame_splitter(FrameFn on_frame, DropFn on_drop, unsigned stale_ms)
    : on_frame_(std::move(on_frame)), on_drop_(std::move(on_drop)), stale_ms_(stale_ms) {}

void dwin_frame_splitter::consume(size_t n) {
    n = std::min(n, len_);
    // The ranges may overlap, which memmove allows and memcpy does not.
    std::memmove(buf_, buf_ + n, len_ - n);
    len_ -= n;
}

void dwin_frame_splitter::drop(size_t n, const char* why) {
    n = std::min(n, len_);
    if (n == 0) return;
    // The callback runs before the bytes are removed, and empty drops are not reported.
    if (on_drop_) on_drop_(why, n);
    consume(n);
}

bool dwin_frame_splitter::parse_one(uint64_t now_ms) {
    // Counts the bytes before the next possible header. A lone 0x5A at the end is kept, because
    // its 0xA5 may arrive with the next chunk.
    size_t skip = 0;
    while (skip < len_ && !(buf_[skip] == DWIN_HEAD_0 && (skip + 1 == len_ || buf_[skip + 1] == DWIN_HEAD_1))) ++skip;
    if (skip > 0) {
        drop(skip, "bytes without a frame header");
        return true;
    }
    if (len_ < 3) return false;
    const size_t frame_len = static_cast<size_t>(buf_[2]) + 3;
    // A length too short for command and address is rejected at once; a plausible one waits for
    // the rest of its bytes.
    if (frame_len >= 6 && len_ < frame_len) return false;
    if (frame_len < 6 || dwin_frame_check(buf_, frame_len) == dwin_frame_kind::malformed) {
        // The length byte cannot be trusted: look for the next header after this one.
        drop(2, "malformed frame");
        return true;
    }
    // The frame points into the splitter's own buffer and is valid only during the callback, which
    // must copy what it keeps and must not feed this splitter.
    on_frame_(buf_, frame_len);
    consume(frame_len);
    // Bytes left behind the frame belong to a new one, so their waiting time starts now.
    since_ms_ = now_ms;
    return true;
}

void dwin_frame_splitter::feed(const uint8_t* data, size_t len, uint64_t now_ms) {
    // The rest of a frame that came too late belongs to no frame: what was held is dropped.
    if (len_ > 0 && len > 0 && now_ms - since_ms_ > stale_ms_) drop(len_, "truncated frame");
    for (;;) {
        const size_t take = std::min(len, sizeof(buf_) - len_);
        if (take > 0) {
            // Later chunks do not restart the clock. With the default 500 ms, a frame begun at
            // 1000 is still completed at 1500 but dropped at 1501.
            if (len_ == 0) since_ms_ = now_ms;
            std::memcpy(buf_ + len_, data, take);
            len_ += take;
            data += take;
            len -= take;
        }
        // The buffer holds more than the longest frame, so a full buffer always makes progress.
        if (!parse_one(now_ms) && len == 0) break;
    }
}
