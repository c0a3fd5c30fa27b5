/*
 * Second-version FSB units: the start gives the working units voltage and current first and
 * switches them on last, so none is switched on before both commands have succeeded. The frame
 * decoder fills voltage, current, capacity and status of one unit in the shared block.
 */
#include "drivers/discharger/DischargerFSB2.h"

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/fsb/FsbCommand.h"

std::unique_ptr<DischargerBase> create_discharger_fsb2() {
    LOG_DEBUG("******* create_discharger_fsb2 *******");
    return std::unique_ptr<DischargerBase>(new DischargerFSB2());
}

// Voltage, current, spare units off, switch on.
int DischargerFSB2::start_units(uint8_t used, uint16_t setpoint, float rated_voltage) {
    uint16_t volt;
    // The first version entry decides for all units. The word is in 0.1 V: version 1 gets a fixed
    // 560, that is 56.0 V, whatever the rated voltage; otherwise a rated 75 V becomes 750.
    if (dsg_version_ != nullptr && dsg_version_[0] == 1) {
        volt = 560;
        LOG_INFO("开始放电：FSB2版本  1，下发电压:%f V", 56.0);
    } else {
        volt = saturating_cast<uint16_t>(rated_voltage * 10.0f);
        LOG_INFO("开始放电：FSB2正常版本，下发电压:%f V", volt / 10.0f);
    }
    if (fsb_issue_cmd(driver_manager_, dsg_id_, 3, used, volt) != 0) return 9;
    LOG_INFO("开始放电：下发电流");
    if (fsb_issue_cmd(driver_manager_, dsg_id_, 4, used, setpoint) != 0) return 10;
    if (switch_off_spare_units(used) != 0) return 11;
    LOG_INFO("开始放电：下发开机");
    if (fsb_issue_cmd(driver_manager_, dsg_id_, 6, used, 0) != 0) return 11;
    // Only reached when every step succeeded; after an earlier return the count stays at the 0 set
    // by the caller.
    note_units_on(used);
    return 0;
}

int DischargerFSB2::discharger_get_data(uint8_t index, const uint8_t* data, int length) {
    if (cData_ == nullptr || data == nullptr) {
        LOG_ERROR("discharger_get_data: null pointer");
        return -1;
    }
    if (dsg_num_ == 0 || dsg_num_ > 32 || index >= dsg_num_ || index >= DRIVER_BLOCK_UNITS) {
        LOG_ERROR("discharger_get_data: invalid param (dsg_num_=%u, index=%u, max=%u)", dsg_num_, index, 32);
        return -2;
    }
    if (length < 22) {
        LOG_ERROR("discharger_get_data: data len insufficient (need=%d, actual=%d)", 22, length);
        return -3;
    }
    cData_->dsg_module_voltage[index] = frame_f32(data + 4);
    // Current starts at offset 12, not directly after the voltage; bytes 8 to 11 are not decoded.
    cData_->dsg_module_current[index] = frame_f32(data + 12);
    cData_->dsg_module_capacity[index] = frame_f32(data + 16);
    cData_->dsg_module_status[index] = data[20];
    return 0;
}
