// Fixtures of the driver tests: a log capture on the default logger, frame builders and block checks.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "ground/QBMS_F_Data_t.h"

// Lines of the default logger while it lives, as "<level>|<text>" (levels: debug, info, warning, error).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Number of lines that contain `text` (at `level` when given).
    size_t count(const std::string& text, const std::string& level = "") const;
    bool has(const std::string& text, const std::string& level = "") const { return count(text, level) > 0; }
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// A frame of `length` bytes, zero-filled, with helpers that place little-endian values.
struct Frame {
    explicit Frame(size_t length) : bytes(length, 0) {}
    Frame& f32(size_t at, float v) {
        std::memcpy(&bytes[at], &v, 4);  // the build host and the target are little-endian
        return *this;
    }
    Frame& u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    Frame& u16(size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v & 0xFF);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Frame& u8(size_t at, uint8_t v) {
        bytes[at] = v;
        return *this;
    }
    const uint8_t* data() const { return bytes.data(); }
    int size() const { return static_cast<int>(bytes.size()); }
    std::vector<uint8_t> bytes;
};

// True when two blocks hold the same bytes.
inline bool same_block(const QBMS_F_Data_t& a, const QBMS_F_Data_t& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Bits of a float (for bit-for-bit comparisons).
inline uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
