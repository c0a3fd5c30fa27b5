// Charger driver of a QNR power module used as the charger: JSON commands for the current (code 54),
// switching on (58) and off (52), all to the first data id; 42-byte status frames with an error word.
#pragma once
#include "drivers/charger/ChargerBase.h"

class ChargerQNR : public ChargerBase {
public:
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    // 0, -1..-3, or the module's non-zero error word (the frame is stored all the same).
    int charge_get_data(uint8_t index, const uint8_t* data, int length) override;
    int charge_finish() override;
    std::string get_model() const override { return "QNR-DSG"; }

    // Log text of a non-zero error word.
    static std::string error_text(uint32_t word);

private:
    // Up to three busy-marked tries of one command to the first data id; true when accepted (result 0
    // or more). Each try logs its text with ",返回码为:N" appended.
    bool send_with_retry(int code, const std::string& payload, const char* success_text, const char* failure_text);
};

std::unique_ptr<ChargerBase> create_charger_qnr();
