/*
 * Simulates a cell monitor with one text file per cell. battery_init removes the old files and
 * writes a starting voltage for each cell of the new layout; battery_get_data reads the files
 * again on every call, so editing a file changes the next reading. The block must be bound before
 * battery_init, because the starting voltage is chosen from its battery type. The host service is
 * not used.
 */
#include "drivers/battery/BatteryTest.h"

#include <sstream>

#include "ground/cc_log.h"
#include "drivers/SimulationFiles.h"

constexpr const char* BatteryTest::kFolder;

namespace {
constexpr uint16_t kUninitialisedCells = 16;
constexpr float kMissingCellVoltage = 3.2f;

// File numbers start at 1 while the block's array starts at 0, so the readers pass k + 1.
std::string cell_file(uint32_t n) {
    return SimulationFiles::path(BatteryTest::kFolder) + "voltage_" + std::to_string(n);
}

// A type without a case of its own, 0 included, gets 2.2 V.
float default_voltage(uint8_t battery_type) {
    switch (battery_type) {
        case 1: return 6.6f;
        case 2: return 13.2f;
        case 3: return 3.8f;
        case 4: return 4.2f;
        default: return 2.2f;
    }
}
}  // namespace

int BatteryTest::battery_init(uint16_t bat_num, uint16_t group_num, uint16_t /*unit_num*/, uint16_t /*direction*/,
                              uint16_t /*band*/, uint16_t /*addr*/) {
    // Removal comes before the new total is stored, so when it fails the previous layout stays in
    // force. A failure while creating files leaves the new total in place.
    if (!removeBatteryInitFiles()) {
        LOG_ERROR("removeBatteryInitFiles failed");
        return -1;
    }
    battery_update_total(bat_num, group_num);
    group_ = group_num;
    LOG_INFO("BatteryTest battery_init: bat_num=%u group=%u total=%u", static_cast<unsigned>(bat_num),
             static_cast<unsigned>(group_num), static_cast<unsigned>(total_bat_num));
    if (createBatteryInitFiles()) return 0;
    LOG_ERROR("createBatteryInitFiles failed");
    return -1;
}

bool BatteryTest::removeBatteryInitFiles() {
    // Never remove through a folder that is a symbolic link.
    if (!SimulationFiles::removal_allowed(kFolder)) return false;
    const std::string folder = SimulationFiles::path(kFolder);
    // Goes through all 480 possible cells, not just the current total, so that a change from 48 to
    // 24 cells leaves no files 25 to 48 behind. Number 0 stands for the unnumbered file "voltage".
    // A missing file counts as removed; the first real failure ends the loop.
    for (uint32_t n = 0; n <= kMaxCells; ++n) {
        if (!SimulationFiles::remove_logged(n == 0 ? folder + "voltage" : cell_file(n), "battery")) return false;
    }
    return true;
}

bool BatteryTest::createBatteryInitFiles() {
    if (cData_ == nullptr) {
        LOG_ERROR("createBatteryInitFiles: cData_ is nullptr");
        return false;
    }
    std::ostringstream text;
    text << default_voltage(cData_->battery_type);

    // The folder is made only now, as the removal before it also succeeds when there is no folder
    // yet.
    const std::string folder_error = SimulationFiles::folder_error(SimulationFiles::ensure_folder(kFolder));
    if (!folder_error.empty()) {
        LOG_ERROR("%s", folder_error.c_str());
        return false;
    }
    for (uint32_t n = 1; n <= total_bat_num; ++n) {
        const std::string path = cell_file(n);
        if (SimulationFiles::write_text(path, text.str()) != SimulationFiles::Write::Done) {
            LOG_ERROR("create file fail:%s", path.c_str());
            return false;
        }
    }
    return true;
}

int BatteryTest::battery_get_data(uint8_t index, const uint8_t* /*data*/, int /*len*/) {
    if (cData_ == nullptr) {
        LOG_ERROR("battery_get_data: cData_ null");
        return -1;
    }
    const uint16_t total = total_bat_num.load();
    // Before any layout is set, 16 cells are reported.
    const uint32_t count = total == 0 ? kUninitialisedCells : total;
    if (count > kMaxCells) {
        LOG_ERROR("battery_get_data: total_bat_num=%u invalid", count);
        return -2;
    }
    const uint32_t start = static_cast<uint32_t>(index) * count;
    // With 16 cells, index 29 is the last to fit (464 + 16 = 480); index 30 is refused.
    if (start + count > kMaxCells) {
        LOG_ERROR("battery_get_data: index=%u total=%u 越界", static_cast<unsigned>(index), count);
        return -3;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (uint32_t k = 0; k < count; ++k) {
            // 3.2 V remains when the file cannot be read or is empty. Text that does not start
            // with a number gives 0 instead, because a failed extraction stores zero.
            float value = kMissingCellVoltage;
            std::string content;
            if (SimulationFiles::read_text(cell_file(k + 1), content)) {
                std::istringstream in(content);
                in >> value;
            }
            cData_->cell_voltage[start + k] = value;
        }
    }
    // Fixed values, equal to what BatteryQNR decodes from the information bytes 1 and 2 and a
    // frequency byte of 100.
    cData_->cell_monitor_info = 258;
    cData_->cell_monitor_frequency = 4350;
    return static_cast<int>(count);
}

std::unique_ptr<BatteryBase> create_battery_test() { return std::make_unique<BatteryTest>(); }
