// Driver of the Huasu N600A0 cell monitor (protocol key "qnrmcccm02n600a0"): one module of
// cells-per-group cells, 16-bit millivolt cells after a 10-byte header, no radio frequency.
#pragma once
#include "drivers/battery/BatteryBase.h"

class BatteryHuasuN600A0 : public BatteryBase {
public:
    static constexpr int kHeader = 10;
    static constexpr uint16_t kFallbackCells = 24;

    int battery_init(uint16_t bat_num, uint16_t group_num, uint16_t unit_num, uint16_t direction, uint16_t version,
                     uint16_t group_addr) override;
    int battery_set_info(int code, uint16_t value1, uint16_t value2, uint16_t value3) override;
    int battery_get_info(int code, uint16_t value) override;
    int battery_get_data(uint8_t index, const uint8_t* data, int len) override;
    std::string get_model() const override { return "qnrmcccm02n600a0"; }
};
