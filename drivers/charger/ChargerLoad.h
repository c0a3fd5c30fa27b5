// Charger driver of a load-type power module used as the charger: one JSON command (code 310)
// sets signal 100 to the charge current in 0.01 A, or to 0 at the finish.
#pragma once
#include "drivers/charger/ChargerBase.h"

class ChargerLoad : public ChargerBase {
public:
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    int charge_get_data(uint8_t index, const uint8_t* data, int length) override;
    int charge_finish() override;
    std::string get_model() const override { return "QNR-LOAD"; }

    // {"SetValue":N,"signal_id":100} and a line feed.
    static std::string set_value_payload(uint32_t value);

    // Up to three busy-marked tries of one command to the first data id; 0 or `failure_result`.
    int send_cmd_with_retry(int code, const std::string& payload, const std::string& success_text,
                            const std::string& failure_text, int failure_result);
};

std::unique_ptr<ChargerBase> create_charger_load();
