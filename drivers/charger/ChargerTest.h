// File-backed charger for running a charge without charger hardware: one text file per value and
// module in "/tmp/corvane/test/chg/" under the board root (voltage_n, current_n, capacity_n); a start
// writes the request into them, the finish zeroes the currents and each data call reads them back.
// Symbolic links in place of the folders or files are never followed, and only regular files are read
// or written (a named pipe there would block the caller).
#pragma once
#include <atomic>

#include "drivers/charger/ChargerBase.h"

class ChargerTest : public ChargerBase {
public:
    int charge_init(uint32_t* chg_id, uint8_t chg_num, float max_cur, std::shared_ptr<KRVDeviceIoControl> driver_manager,
                    QBMS_F_Data_t* cData) override;
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    int charge_get_data(uint8_t index, const uint8_t* data, int length) override;
    int charge_finish() override;
    std::string get_model() const override { return "CHG-TEST"; }

    // The folder of the value files, with its trailing "/".
    static std::string folder();

    bool removeChgInitFiles();
    bool createChgInitFiles();
    bool writeChgTestFiles(float current, float voltage);
    bool clearChgTestCurrentFiles();
    int startChgTest(float current, float voltage);

private:
    std::atomic<uint8_t> running_{0};
};

std::unique_ptr<ChargerBase> create_charger_test();
