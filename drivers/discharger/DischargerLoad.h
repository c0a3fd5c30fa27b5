// Driver of an electronic load used as the discharge unit (protocol key "qnrchargerload", aliases
// "LOAD"/"load"): JSON set and stop commands to the first unit; frames carry voltage and current only.
#pragma once
#include "drivers/discharger/DischargerBase.h"

class DischargerLoad : public DischargerBase {
public:
    static constexpr int kFrameMin = 8;

    // Up to three tries of one command to the first unit; 0 when one was taken, else failure_code.
    int send_cmd_with_retry(int code, const std::string& payload, const char* success_text, const char* failure_text,
                            int failure_code);

    // 0, -1 not initialised, -2 refused argument (nothing sent) or 10.
    int discharger_start_cc(float current, float voltage, float rated_voltage) override;
    // 0 or 10.
    int discharger_set_current(float current, float voltage) override;
    // 0 decoded, -1 no block or frame, -2 index or count out of range, -3 frame too short.
    int discharger_get_data(uint8_t index, const uint8_t* data, int length) override;
    // 0, -1 not initialised or 8.
    int discharger_finish() override;
    std::string get_model() const override { return "QNR-LOAD"; }

protected:
    // These units take the constant-power current computed in double precision.
    float power_current(float power, float voltage) const override {
        return static_cast<float>(static_cast<double>(power) * 1000.0 / voltage);
    }

private:
    std::string set_payload(float current) const;
};
