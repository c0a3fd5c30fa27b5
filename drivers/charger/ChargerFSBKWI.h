// Charger driver of FSB charger modules on the KWI bus (codes 74 voltage, 76 current, 70 off, 72 on).
#pragma once
#include "drivers/charger/ChargerBase.h"

class ChargerFSBKWI : public ChargerBase {
public:
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    int charge_get_data(uint8_t index, const uint8_t* data, int length) override;
    int charge_finish() override;
    std::string get_model() const override { return "FSBKWI"; }

private:
    // Code 70 to modules 2..chg_num_; 0 or 11.
    int switch_off_spare_modules();
};

std::unique_ptr<ChargerBase> create_charger_fsbkwi();
