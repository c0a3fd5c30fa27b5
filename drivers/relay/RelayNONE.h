// Placeholder relay driver of an instrument without a relay board (key "relay_none"): every switching
// step succeeds and all outputs read as off.
#pragma once
#include "drivers/relay/RelayBase.h"

class RelayNONE : public RelayBase {
public:
    bool relay_set(uint16_t index, int action) override;
    int relay_get_data(uint8_t id, const uint8_t* data, int len) override;
    uint16_t get_relay_value() override { return 0; }
    std::string get_model() const override { return "relay_none"; }
};
