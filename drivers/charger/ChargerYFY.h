// Charger driver of the YFY charger: JSON set-point command (code 51) and output switch (code 53),
// all to the first data id; one frame carries up to sixteen channels.
#pragma once
#include "drivers/charger/ChargerBase.h"

class ChargerYFY : public ChargerBase {
public:
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    int charge_get_data(uint8_t index, const uint8_t* data, int length) override;
    int charge_finish() override;
    std::string get_model() const override { return "YFY"; }

    // The code-51 payload: {"current":I,"voltage":U} and a line feed, I and U in 0.1 units.
    static std::string setpoint_payload(float current, float voltage);
    // True when the module's ranges allow the request; fills the limits the warning names.
    static bool in_range(float voltage, float current, float& v_min, float& v_max, float& i_min, float& i_max);

private:
    // Up to three tries of code 51; true when accepted.
    bool send_setpoint(const std::string& payload);
};

std::unique_ptr<ChargerBase> create_charger_yfy();
