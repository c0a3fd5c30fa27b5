// File-backed discharge units (model names "DSG-TEST"/"dsg-test"): starts and stops write the requested
// values into text files of "/tmp/corvane/test/dsg/" (under the board root), and every frame reads the
// unit values back from them. Never calls the host.
#pragma once
#include <mutex>

#include "drivers/discharger/DischargerBase.h"

class DischargerTest : public DischargerBase {
public:
    static constexpr const char* kFolder = "/tmp/corvane/test/dsg/";

    // As the base checks (a count of 0 is taken as 1), then fresh simulation files; 0 or -1..-6.
    int discharger_init(uint32_t* dsg_id, uint32_t* dsg_version, uint8_t dsg_num, float dsg_module_max_cur,
                        std::shared_ptr<KRVDeviceIoControl> driver_manager, QBMS_F_Data_t* cData) override;
    // 0, or -1 not initialised or writing the files failed; -2 refused argument.
    int discharger_start_cc(float current, float voltage, float rated_voltage) override;
    // 0; the files stay untouched.
    int discharger_set_current(float current, float voltage) override;
    // 0, -1 no block, count 0 or index out of range; frame bytes unused.
    int discharger_get_data(uint8_t index, const uint8_t* data, int length) override;
    // 0 (also before the initialisation: no unit to clear), -1 a current file could not be rewritten.
    int discharger_finish() override;
    std::string get_model() const override { return "DSG-TEST"; }

    bool removeDsgInitFiles();
    bool createDsgInitFiles();
    bool writeDsgTestFiles(float current, float voltage);
    bool clearDsgTestCurrentFiles();

private:
    bool initialised() const { return cData_ != nullptr && dsg_num_ != 0; }

    // A start and a stop may come from different threads (a command, a protection stop): each runs
    // whole under run_mutex_, so the run mark and the current files always tell the same story.
    std::mutex run_mutex_;
    bool test_started = false;
};
