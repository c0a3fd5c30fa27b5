// File-backed cell monitor (key "BAT-TEST", also "battery_test"): cell n reads its voltage from the
// text file voltage_n of "/tmp/corvane/test/battery/" (under the board root). Sends no commands.
#pragma once
#include "drivers/battery/BatteryBase.h"

class BatteryTest : public BatteryBase {
public:
    static constexpr const char* kFolder = "/tmp/corvane/test/battery/";

    // Lays out one file per cell holding the battery type's typical voltage; 0 or -1.
    int battery_init(uint16_t bat_num, uint16_t group_num, uint16_t unit_num, uint16_t direction, uint16_t band,
                     uint16_t addr) override;
    int battery_set_info(int, uint16_t, uint16_t, uint16_t) override { return 0; }
    int battery_get_info(int, uint16_t) override { return 0; }
    // Reads the cell files into the block (frame bytes unused); the number of cells, or -1..-3.
    int battery_get_data(uint8_t index, const uint8_t* data, int len) override;
    std::string get_model() const override { return "BAT-TEST"; }

    bool removeBatteryInitFiles();
    bool createBatteryInitFiles();
};
