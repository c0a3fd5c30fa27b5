// The framing of the RTU line (ModbusRtuFramer): whatever the bus carries, every request served is
// one for this slave (address 5) or the broadcast address with a right check sequence, and once the
// line has been silent past a frame's pause limit a request to this slave is served again.
//
// Input: steps of one control byte and up to 127 bytes of line traffic: its low 7 bits are the
// traffic's length, its top bit a silence after it whose length the next byte picks (shorter than
// the frame gap, the gap, or past the pause limit).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "remote/ModbusFrames.h"
#include "remote/ModbusRtuFramer.h"

namespace {

constexpr int kSlave = 5;

void check(const uint8_t* f, size_t n) {
    const bool ours = f[0] == kSlave || f[0] == MODBUS_BROADCAST_ADDRESS;
    const uint16_t crc = n >= 4 ? rtu_crc(f, n - 2) : 0;
    if (!ours || n < 4 || n > MODBUS_RTU_MAX_ADU_LENGTH || f[n - 2] != (crc & 0xFF) || f[n - 1] != (crc >> 8))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModbusRtuFramer framer(kSlave);
    std::vector<std::vector<uint8_t>> served;
    const ModbusRtuFramer::Serve serve = [&](const uint8_t* f, size_t n) {
        check(f, n);
        served.emplace_back(f, f + n);
    };
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        size_t n = control & 0x7F;
        if (n > size - at) n = size - at;
        framer.feed(data + at, n, serve);
        at += n;
        if ((control & 0x80) && at < size) {
            static const long kSilences[] = {MODBUS_RTU_FRAME_GAP_MS / 2, MODBUS_RTU_FRAME_GAP_MS,
                                             MODBUS_RTU_SILENCE_MS};
            framer.silence(kSilences[data[at++] % 3], serve);
        }
    }
    // Past the pause limit the line starts afresh: a read of this slave is served.
    framer.silence(MODBUS_RTU_SILENCE_MS, serve);
    std::vector<uint8_t> read = {kSlave, 0x03, 0x00, 0x00, 0x00, 0x09};
    const uint16_t crc = rtu_crc(read.data(), read.size());
    read.push_back(static_cast<uint8_t>(crc & 0xFF));
    read.push_back(static_cast<uint8_t>(crc >> 8));
    served.clear();
    framer.feed(read.data(), read.size(), serve);
    if (served.size() != 1 || served[0] != read) __builtin_trap();
    return 0;
}
