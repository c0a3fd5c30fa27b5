// The frames and command payloads of the simulated modules, as their boards put them on the wire
// (little-endian unless said otherwise).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace simframe {

// Relay board: 4-byte header, u16 output word at 4, a spare input word at 6.
constexpr int kRelayFrameLength = 8;
// Voltage/current board: header, then voltage 1 (0.01 V), current 1 (0.001 A), voltage 2, current 2
// (the second input, not wired in the simulated instrument).
constexpr int kMeterFrameLength = 12;
// QNR cell monitor: header, 480 f32 cells from byte 4, the monitor word (big-endian) at 1924, the radio
// channel at 1927 and the two factors of the cell count at 1929 and 1931.
constexpr int kCellFrameLength = 1933;
constexpr int kCellSlots = 480;
// QNR power module (discharge unit or charger): 42 bytes.
constexpr int kPowerFrameLength = 42;

// Command codes.
constexpr int kRelaySet = 310;
constexpr int kPowerSetCurrent = 54;
constexpr int kPowerDischargeOn = 56;
constexpr int kPowerChargeOn = 58;
constexpr int kPowerOff = 52;
constexpr int kCellConfigure = 68;
constexpr int kCellSetBand = 64;
constexpr int kCellSetAddress = 52;
constexpr int kCellNumbering = 70;
constexpr int kCellReadBand = 60;
constexpr int kCellPollAddress = 50;

constexpr const char* kRelaySignal = "150800310010";
constexpr const char* kPowerOnSignal = "140800280010";
constexpr const char* kPowerOffSignal = "140800300010";
constexpr const char* kPowerChangeSignal = "140800320010";

inline void put_u16(std::vector<uint8_t>& f, std::size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v & 0xFF);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = static_cast<uint8_t>((v >> (8 * k)) & 0xFF);
}
inline void put_f32(std::vector<uint8_t>& f, std::size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    put_u32(f, at, bits);
}
inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline float get_f32(const uint8_t* p) {
    const uint32_t bits = get_u32(p);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}
// A value in units of `unit`, rounded and held to 0..65535.
inline uint16_t to_u16_units(double value, double unit) {
    const double raw = value / unit + 0.5;
    if (!(raw > 0)) return 0;
    if (raw >= 65535.0) return 65535;
    return static_cast<uint16_t>(raw);
}

}  // namespace simframe
