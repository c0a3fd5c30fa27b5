// Driver of first-version FSB discharge units (44-byte frames with the extended words).
#pragma once
#include "drivers/discharger/DischargerFSB.h"

class DischargerFSB1 : public DischargerFSB {
public:
    int discharger_get_data(uint8_t index, const uint8_t* data, int length) override;
    std::string get_model() const override { return "FSB1"; }

protected:
    const char* missing_id_text() const override { return "discharge_start_cc: dsg_id为空指针"; }
    int start_units(uint8_t used, uint16_t setpoint, float rated_voltage) override;
    // start_units sends the same number as a literal, so both must change together.
    uint8_t switch_on_cmd() const override { return 2; }
    uint8_t stop_cmd() const override { return 0; }
    // Makes a current change follow the order of start_units: units added by a larger split are
    // switched on before command 4 gives them their setpoint.
    bool switch_on_before_current() const override { return true; }
};

std::unique_ptr<DischargerBase> create_discharger_fsb1();
