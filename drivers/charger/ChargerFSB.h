// Charger driver of FSB charger modules: current split over the modules, voltage in 0.1 V steps.
#pragma once
#include "drivers/charger/ChargerBase.h"

class ChargerFSB : public ChargerBase {
public:
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    int charge_get_data(uint8_t index, const uint8_t* data, int length) override;
    int charge_finish() override;
    std::string get_model() const override { return "FSB"; }
};

std::unique_ptr<ChargerBase> create_charger_fsb();
