// Driver of the instrument's own radio cell-monitor system (protocol key "qnrmcc"); also the default
// cell monitor when none is configured.
#pragma once
#include "drivers/battery/BatteryBase.h"

class BatteryQNR : public BatteryBase {
public:
    // Frame layout: f32 cells from byte 4 (room for 480), then the monitor's information words at bytes
    // 1924-1932. A frame is taken when it holds the cells of the layout (4 + 4 x cells bytes); only a
    // frame of the full length also carries the words.
    static constexpr int kFullFrameLength = 1933;

    int battery_init(uint16_t bat_num, uint16_t group_num, uint16_t unit_num, uint16_t direction, uint16_t band,
                     uint16_t addr) override;
    int battery_set_info(int code, uint16_t value1, uint16_t value2, uint16_t value3) override;
    int battery_get_info(int code, uint16_t value) override;
    int battery_get_data(uint8_t index, const uint8_t* data, int len) override;
    std::string get_model() const override { return "qnrmcc"; }
};
