/*
 * Replaces real discharge units with small text files, one per quantity and unit, numbered from 1.
 * Initialisation deletes the old files and lays out new ones holding zero; a start writes the
 * voltage and each unit's share of the current, a frame copies the files' numbers into the
 * work-data block, and a stop rewrites just the current files. The files are the only link between
 * commands and readings, so editing one by hand changes what the next frame reports. Starts and
 * stops share the run mark under run_mutex_; frames read without that lock.
 */
#include "drivers/discharger/DischargerTest.h"

#include <iostream>
#include <sstream>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/SimulationFiles.h"

constexpr const char* DischargerTest::kFolder;

namespace {
// Deletion covers 32 units whatever the configured count: after a run with 4 units, setting up 2
// still removes voltage_3 and voltage_4.
constexpr unsigned kMaxUnits = 32;
// writeDsgTestFiles pairs these names with its values by position, so the order here and there
// must match.
const char* const kNames[] = {"voltage", "current", "capacity"};

std::string unit_file(const std::string& name, unsigned n) {
    return SimulationFiles::path(DischargerTest::kFolder) + name + "_" + std::to_string(n);
}

std::string float_text(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

int DischargerTest::discharger_init(uint32_t* dsg_id, uint32_t* dsg_version, uint8_t dsg_num,
                                    float dsg_module_max_cur, std::shared_ptr<KRVDeviceIoControl> driver_manager,
                                    QBMS_F_Data_t* cData) {
    // Has to come first, because the file layout below loops up to dsg_num_; a refusal code from
    // here is passed on unchanged.
    const int ret = init_fields(dsg_id, dsg_version, dsg_num, dsg_module_max_cur, std::move(driver_manager), cData,
                                /*zero_count_is_one=*/true);
    if (ret != 0) return ret;
    if (!removeDsgInitFiles()) {
        LOG_ERROR("removeDsgInitFiles failed");
        return -1;
    }
    if (!createDsgInitFiles()) {
        LOG_ERROR("createDsgInitFiles failed");
        return -1;
    }
    {
        // A repeated initialisation drops the run mark too, so the next start writes its values
        // instead of returning early.
        std::lock_guard<std::mutex> lock(run_mutex_);
        test_started = false;
    }
    LOG_INFO("dsg test files done");
    return 0;
}

bool DischargerTest::removeDsgInitFiles() {
    // Never remove through a folder that is a symbolic link.
    if (!SimulationFiles::removal_allowed(kFolder)) return false;
    for (const char* name : kNames) {
        for (unsigned n = 1; n <= kMaxUnits; ++n) {
            if (!SimulationFiles::remove_logged(unit_file(name, n), "dsg")) return false;
        }
    }
    return true;
}

bool DischargerTest::createDsgInitFiles() {
    const std::string folder_error = SimulationFiles::folder_error(SimulationFiles::ensure_folder(kFolder));
    if (!folder_error.empty()) {
        std::cerr << folder_error << std::endl;
        return false;
    }
    for (const char* name : kNames) {
        for (unsigned n = 1; n <= dsg_num_; ++n) {
            const std::string path = unit_file(name, n);
            if (SimulationFiles::write_text(path, "0.00") != SimulationFiles::Write::Done) {
                std::cerr << "create file fail:" << path << std::endl;
                return false;
            }
        }
    }
    return true;
}

bool DischargerTest::writeDsgTestFiles(float current, float voltage) {
    // The total is split evenly: 30 A over 4 units puts 7.5 in each current file. The test for 0
    // avoids a division by zero.
    const float per_unit = dsg_num_ == 0 ? 0.0f : current / static_cast<float>(dsg_num_);
    // Every unit gets the full voltage, and its capacity goes back to 0.
    const std::string values[] = {float_text(voltage), float_text(per_unit), float_text(0.0f)};
    for (unsigned n = 1; n <= dsg_num_; ++n) {
        for (int k = 0; k < 3; ++k) {
            if (!SimulationFiles::write_logged(unit_file(kNames[k], n), values[k], "open dsg test file failed: %s",
                                               "write dsg test file failed: %s")) {
                return false;
            }
        }
    }
    return true;
}

bool DischargerTest::clearDsgTestCurrentFiles() {
    // Voltage and capacity files are left alone, so a stopped unit still reports its last voltage.
    for (unsigned n = 1; n <= dsg_num_; ++n) {
        if (!SimulationFiles::write_logged(unit_file("current", n), "0.0", "open dsg current test file failed: %s",
                                           "clear dsg current test file failed: %s")) {
            return false;
        }
    }
    return true;
}

int DischargerTest::discharger_start_cc(float current, float voltage, float /*rated_voltage*/) {
    if (!initialised()) {
        LOG_ERROR("DischargerTest::discharger_start_cc: driver not initialized");
        return -1;
    }
    std::lock_guard<std::mutex> lock(run_mutex_);
    // A second start while running succeeds without touching the files; a different current or
    // voltage takes effect only after a stop.
    if (test_started) return 0;
    if (!writeDsgTestFiles(current, voltage)) return -1;
    // Set only once every file is written, so a start that failed halfway can be tried again.
    test_started = true;
    return 0;
}

int DischargerTest::discharger_set_current(float current, float voltage) {
    LOG_INFO("实时下发电流值：%f, 当前电压:%f", current, voltage);
    return 0;
}

int DischargerTest::discharger_get_data(uint8_t index, const uint8_t* /*data*/, int /*length*/) {
    if (cData_ == nullptr || dsg_num_ == 0 || index >= dsg_num_ || index >= DRIVER_BLOCK_UNITS) {
        LOG_ERROR("discharger_get_data: invalid param (index=%u, dsg_num_=%u)", index, dsg_num_);
        return -1;
    }
    // The block counts from 0 and the files from 1: index 0 reads voltage_1.
    const unsigned n = index + 1u;
    const float voltage = SimulationFiles::read_number(unit_file("voltage", n));
    const float current = SimulationFiles::read_number(unit_file("current", n));
    const float capacity = SimulationFiles::read_number(unit_file("capacity", n));
    cData_->dsg_module_voltage[index] = voltage;
    cData_->dsg_module_current[index] = current;
    cData_->dsg_module_capacity[index] = capacity;
    return 0;
}

// Before the initialisation there is no unit and so no current file to clear: 0.
int DischargerTest::discharger_finish() {
    std::lock_guard<std::mutex> lock(run_mutex_);
    // Cleared before the files are rewritten, so even after a failed stop the next start writes
    // them all again.
    test_started = false;
    return clearDsgTestCurrentFiles() ? 0 : -1;
}

std::unique_ptr<DischargerBase> create_discharger_test() { return std::make_unique<DischargerTest>(); }
