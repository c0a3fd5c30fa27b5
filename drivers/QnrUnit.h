// The QNR power unit, which serves both as charger and as discharge unit: its status frame and its
// error words.
#pragma once
#include <cstdint>
#include <string>

// The fields of the unit's 42-byte status frame (little-endian, after a 4-byte header).
struct QnrUnitFrame {
    float voltage;           // 4
    float current;           // 8
    float capacity;          // 12
    float set_current;       // 16
    uint8_t status;          // 20
    uint8_t fan;             // 21
    uint32_t error;          // 22
    float internal_voltage;  // 26
    float external_voltage;  // 30
    float internal_current;  // 34
    float external_current;  // 38
};
constexpr int QNR_UNIT_FRAME_BYTES = 42;

// Decodes a frame of at least QNR_UNIT_FRAME_BYTES bytes.
QnrUnitFrame qnr_unit_frame(const uint8_t* data);

// The log text of a non-zero error word; unknown words are named with their hexadecimal value.
std::string qnr_unit_error_text(uint32_t word);
