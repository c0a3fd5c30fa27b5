/*
 * First-version FSB units: the start switches units on and then sends their current, and the
 * status decoder copies one frame into the unit's slots of the shared block. The base class calls
 * start_units with its lock held and has already worked out the split.
 */
#include "drivers/discharger/DischargerFSB1.h"

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/fsb/FsbCommand.h"

std::unique_ptr<DischargerBase> create_discharger_fsb1() { return std::unique_ptr<DischargerBase>(new DischargerFSB1()); }

// Spare units off, switch on, current.
int DischargerFSB1::start_units(uint8_t used, uint16_t setpoint, float /*rated_voltage*/) {
    if (switch_off_spare_units(used) != 0) return 11;
    LOG_INFO("开始放电：下发开机");
    if (fsb_issue_cmd(driver_manager_, dsg_id_, 2, used, 0) != 0) return 11;
    // Recorded before the current is sent: if that fails with 10, the units are already on and a
    // later current change must count them as running.
    note_units_on(used);
    LOG_INFO("开始放电：下发电流");
    if (fsb_issue_cmd(driver_manager_, dsg_id_, 4, used, setpoint) != 0) return 10;
    return 0;
}

int DischargerFSB1::discharger_get_data(uint8_t index, const uint8_t* data, int length) {
    if (cData_ == nullptr || data == nullptr) {
        LOG_ERROR("discharge_get_data: null pointer");
        return -1;
    }
    if (dsg_num_ == 0 || dsg_num_ > 32 || index >= dsg_num_ || index >= DRIVER_BLOCK_UNITS) {
        LOG_ERROR("discharge_get_data: invalid param (dsg_num_=%u, index=%u)", dsg_num_, index);
        return -2;
    }
    // The last byte read is offset 42, so this length covers every read below.
    if (length < 44) {
        LOG_ERROR("discharge_get_data: data len insufficient (need=%d, actual=%d)", 44, length);
        return -3;
    }
    cData_->dsg_module_voltage[index] = frame_f32(data + 4);
    cData_->dsg_module_current[index] = frame_f32(data + 8);
    cData_->dsg_module_word[index] = static_cast<int16_t>(frame_u16(data + 12));
    cData_->dsg_module_value1[index] = frame_u32(data + 14);
    cData_->dsg_module_value2[index] = frame_u32(data + 18);
    // Eight consecutive words from offset 22 to 37, one array per word: k = 3 reads offset 28. The
    // cast keeps the bit pattern as signed, so 0xFFFF is stored as -1.
    for (int k = 0; k < 8; ++k) cData_->dsg_module_words[k][index] = static_cast<int16_t>(frame_u16(data + 22 + 2 * k));
    cData_->dsg_module_capacity[index] = frame_f32(data + 38);
    cData_->dsg_module_status[index] = data[42];
    return 0;
}
