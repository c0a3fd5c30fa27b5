// The reading of one voltage/current board, filled by a meter driver and owned by the caller.
#pragma once
#include <cstdint>

struct GroupData {
    int32_t index = 0;      // 0 board 1, 1 board 2
    float voltage1 = 0.0f;  // V
    float current1 = 0.0f;  // A
    float voltage2 = 0.0f;  // V
    float current2 = 0.0f;  // A
};
