// FSB discharge units with the command set of the KWI device model: two-byte commands that set a
// voltage word and a current word, switch spare units off and switch the working units on.
// No protocol key selects it; create_discharger_fsbkwi builds it.
#pragma once
#include "drivers/discharger/DischargerBase.h"

class DischargerFSBKWI : public DischargerBase {
public:
    static constexpr int kFrameMin = 35;
    static constexpr unsigned kMaxFrameUnits = 12;

    // 0 started; 11 no unit ids or service (nothing sent); -2 refused argument (nothing sent);
    // 9 voltage word refused; 10 current word refused; 11 spare units not off or units not on.
    int discharger_start_cc(float current, float voltage, float rated_voltage) override;
    // 0, 10 (not initialised, voltage or current word refused) or 11 (spare units not switched off).
    int discharger_set_current(float current, float voltage) override;
    // 0 decoded, -1 no block or frame, -2 unit count or index out of range, -3 frame too short.
    int discharger_get_data(uint8_t index, const uint8_t* data, int length) override;
    // 0, or 8 when a unit refused (or the driver is not initialised).
    int discharger_finish() override;
    std::string get_model() const override { return "FSBKWI"; }

    // The voltage word (0.01 V) for a group voltage: 1200 below 48 V, 800 up to 51 V, 600 above.
    static uint16_t voltage_word(float group_voltage);

private:
    struct Plan {
        uint16_t voltage_word = 0;
        uint8_t units = 0;  // working units 1..units
        uint16_t current_word = 0;
    };
    Plan plan(float current, float voltage) const;
    // The steps of a start and a current change, each with its log lines; false when a unit refused.
    bool send_voltage_word(const Plan& p, float voltage);
    bool send_current_word(const Plan& p, float logged_current);
    // Units 2..dsg_num_ off when the first works alone (else nothing is sent).
    bool switch_off_spare_units(const Plan& p);
};

std::unique_ptr<DischargerBase> create_discharger_fsbkwi();
