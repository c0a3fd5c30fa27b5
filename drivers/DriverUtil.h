// Small helpers shared by the module drivers.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

// Result code of a driver operation refused for an argument it cannot act on (for example a
// constant-resistance start with a resistance of 0): nothing is sent.
constexpr int DRIVER_ARGUMENT_ERROR = -2;

// Number of charger and discharge-unit slots of the work-data block.
constexpr unsigned DRIVER_BLOCK_CHARGERS = 10;
constexpr unsigned DRIVER_BLOCK_UNITS = 20;

// Every conversion of a measured or requested value to an unsigned integer goes through here:
// truncation toward zero, NaN and negative values give 0, values too large for T give T's maximum.
template <typename T>
inline T saturating_cast(double value) {
    static_assert(std::is_integral<T>::value && std::is_unsigned<T>::value && sizeof(T) <= 4,
                  "saturating_cast targets unsigned integers of up to 32 bits");
    const double max = static_cast<double>(std::numeric_limits<T>::max());
    if (!(value > 0.0)) return 0;  // NaN, negative, zero
    if (value >= max) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// A current in 0.01 A, as the JSON-command drivers send it.
inline uint32_t centiamps(float current) { return saturating_cast<uint32_t>(static_cast<double>(current) * 100.0); }

// A 32-bit command parameter as a 16-bit module word: values above 65535 give 65535.
inline uint16_t saturate_u16(uint32_t value) {
    return value > 0xFFFFu ? static_cast<uint16_t>(0xFFFFu) : static_cast<uint16_t>(value);
}

// The two-byte little-endian payload of a 16-bit module word.
inline std::string u16_payload(uint16_t value) {
    std::string p(2, '\0');
    p[0] = static_cast<char>(value & 0xFF);
    p[1] = static_cast<char>((value >> 8) & 0xFF);
    return p;
}

// Little-endian reads from a frame (no alignment assumed).
inline float frame_f32(const uint8_t* p) {
    uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                    (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

inline uint32_t frame_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint16_t frame_u16(const uint8_t* p) {
    return static_cast<uint16_t>(static_cast<uint16_t>(p[0]) | (static_cast<uint16_t>(p[1]) << 8));
}
