#include "remote/ModbusRtuFramer.h"

#include <algorithm>
#include <cstring>

#include "ground/cc_log.h"
#include "remote/ModbusFrames.h"

namespace {

constexpr long kNeedMore = 0;
constexpr long kUntilGap = -1;
// Address, function and check sequence: no frame is shorter.
constexpr long kShortest = 4;

// The lengths of the public functions' requests and normal answers (address and check sequence
// included), from the byte counts where they carry one. Diagnostics (0x08) are taken in the form of
// every sub-function but the echo of any data: a sub-function and one data word, echoed.
long request_length(const uint8_t* f, size_t m) {
    switch (f[1]) {
        case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x08:
            return 8;
        case 0x07: case 0x0B: case 0x0C: case 0x11:
            return 4;
        case 0x0F: case 0x10:
            return m < 7 ? kNeedMore : 9 + f[6];
        case 0x14: case 0x15:
            return m < 3 ? kNeedMore : 5 + f[2];
        case 0x16:
            return 10;
        case 0x17:
            return m < 11 ? kNeedMore : 13 + f[10];
        case 0x18:
            return 6;
        default:
            return kUntilGap;
    }
}

long answer_length(const uint8_t* f, size_t m) {
    if (f[1] & 0x80) return 5;  // an exception: its code
    switch (f[1]) {
        case 0x01: case 0x02: case 0x03: case 0x04: case 0x0C: case 0x11: case 0x14: case 0x15: case 0x17:
            return m < 3 ? kNeedMore : 5 + f[2];
        case 0x05: case 0x06: case 0x08: case 0x0B: case 0x0F: case 0x10:
            return 8;
        case 0x07:
            return 5;
        case 0x16:
            return 10;
        case 0x18:
            return m < 4 ? kNeedMore : 6 + ((f[2] << 8) | f[3]);
        default:
            return kUntilGap;
    }
}

bool check_sequence_holds(const uint8_t* f, size_t length) {
    const uint16_t crc = rtu_crc(f, length - 2);
    return f[length - 2] == (crc & 0xFF) && f[length - 1] == (crc >> 8);
}

}  // namespace

long ModbusRtuFramer::length_as(Reading reading) const {
    if (used_ < 2) return kNeedMore;
    return reading == Reading::request ? request_length(buf_, used_) : answer_length(buf_, used_);
}

void ModbusRtuFramer::feed(const uint8_t* bytes, size_t n, const Serve& serve) {
    gap_seen_ = false;
    while (n > 0) {
        if (dropping_) {
            dropped_ += n;
            return;
        }
        // What is held is never longer than a frame: there is room for one more.
        const size_t part = std::min(n, sizeof(buf_) - used_);
        std::memcpy(buf_ + used_, bytes, part);
        used_ += part;
        bytes += part;
        n -= part;
        frame(false, false, serve);
    }
}

void ModbusRtuFramer::silence(long ms, const Serve& serve) {
    if (ms < MODBUS_RTU_FRAME_GAP_MS) return;
    gap_seen_ = true;
    frame(true, ms >= MODBUS_RTU_SILENCE_MS, serve);
    if (dropping_) end_drop();
}

int ModbusRtuFramer::silence_due_ms() const {
    if (!gap_seen_ && (dropping_ || used_ > 0)) return MODBUS_RTU_FRAME_GAP_MS;
    return used_ > 0 ? MODBUS_RTU_SILENCE_MS : -1;
}

void ModbusRtuFramer::frame(bool gap, bool stale, const Serve& serve) {
    while (used_ > 0 && !dropping_) {
        if (used_ < 2 && !stale) return;
        const bool broadcast = buf_[0] == MODBUS_BROADCAST_ADDRESS;
        // Another slave's frame right after a request to it with its function: its answer.
        const bool answer_first = used_ >= 2 && buf_[0] != slave_ && !broadcast && buf_[0] == answer_from_ &&
                                  (buf_[1] & 0x7F) == answer_function_;
        const Reading order[2] = {answer_first ? Reading::answer : Reading::request,
                                  answer_first ? Reading::request : Reading::answer};
        const int readings = broadcast ? 1 : 2;  // the broadcast address sends no answers
        // The first reading that makes a whole frame is taken, one tried first being waited for
        // while it may yet come whole; at a silence a whole frame goes before one still coming.
        bool coming = false, taken = false;
        for (int k = 0; k < readings && !taken; ++k) {
            long length = length_as(order[k]);
            if (length == kUntilGap && gap) length = static_cast<long>(used_);
            const bool may_come = length == kNeedMore || (length == kUntilGap && used_ <= MODBUS_RTU_MAX_ADU_LENGTH) ||
                                  (length > static_cast<long>(used_) && length <= MODBUS_RTU_MAX_ADU_LENGTH);
            if (may_come) {
                coming = true;
                if (!gap) break;
                continue;
            }
            if (length < kShortest || length > static_cast<long>(used_) || length > MODBUS_RTU_MAX_ADU_LENGTH)
                continue;
            if (check_sequence_holds(buf_, static_cast<size_t>(length))) {
                take(static_cast<size_t>(length), order[k], serve);
                taken = true;
            }
        }
        if (taken) continue;
        if (coming && !stale) return;
        // No frame begins here: nothing up to the next silence is taken for one.
        dropping_ = true;
        dropped_ += used_;
        used_ = 0;
    }
}

void ModbusRtuFramer::take(size_t length, Reading reading, const Serve& serve) {
    const int address = buf_[0];
    const bool request = reading == Reading::request;
    if (request && (address == slave_ || address == MODBUS_BROADCAST_ADDRESS)) serve(buf_, length);
    // Only a request to another slave is followed by an answer that this slave must pass over.
    const bool answered_elsewhere = request && address != slave_ && address != MODBUS_BROADCAST_ADDRESS;
    answer_from_ = answered_elsewhere ? address : -1;
    answer_function_ = answered_elsewhere ? buf_[1] : 0;
    used_ -= length;
    std::memmove(buf_, buf_ + length, used_);
}

void ModbusRtuFramer::end_drop() {
    LOG_DEBUG("Modbus RTU frame dropped: %u bytes that make no whole frame", static_cast<unsigned>(dropped_));
    dropping_ = false;
    dropped_ = 0;
    answer_from_ = -1;
}
