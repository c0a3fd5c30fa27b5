// Driver of the QNR DSG discharge unit (protocol key "qnrchargerdsg", aliases "DSG"/"dsg"). Commands
// are JSON texts to the first unit's data id; the status frames of every unit are decoded.
#pragma once
#include "drivers/QnrUnit.h"
#include "drivers/discharger/DischargerBase.h"

class DischargerQNR : public DischargerBase {
public:
    static constexpr int kFrameMin = QNR_UNIT_FRAME_BYTES;

    // 0 started; -1 not initialised; -2 refused current (none sent); 10 current refused; 11 power-on refused.
    int discharger_start_cc(float current, float voltage, float rated_voltage) override;
    // 0 or 10.
    int discharger_set_current(float current, float voltage) override;
    // 0 decoded; -1 no block or frame; -2 index or count out of range; -3 frame too short; else the
    // unit's own error code after the frame has been decoded.
    int discharger_get_data(uint8_t index, const uint8_t* data, int length) override;
    // 0 or 8.
    int discharger_finish() override;
    std::string get_model() const override { return "QNR-DSG"; }

protected:
    // These units take the constant-power current computed in double precision.
    float power_current(float power, float voltage) const override {
        return static_cast<float>(static_cast<double>(power) * 1000.0 / voltage);
    }

private:
    // Busy-marked tries of one command to the first unit, counted off tries_left; true when taken.
    bool send(int code, const std::string& payload, const char* success_text, const char* failure_text,
              int& tries_left);
};
