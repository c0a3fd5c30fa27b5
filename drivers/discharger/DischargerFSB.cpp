/*
 * Runs the start, current change and stop common to the FSB discharge units. A requested total
 * current is split into a number of working units and one setpoint for them, and the derived class
 * sends the version's own start sequence. Each of the three operations holds command_mutex_
 * throughout, and units_on_ carries the number of running units from one to the next.
 */
#include "drivers/discharger/DischargerFSB.h"

#include <sstream>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/fsb/FsbCommand.h"

int DischargerFSB::discharger_start_cc(float current, float voltage, float rated_voltage) {
    (void)voltage;
    std::lock_guard<std::mutex> lock(command_mutex_);
    if (dsg_id_ == nullptr) {
        LOG_ERROR("%s", missing_id_text());
        return 11;
    }
    uint8_t used = 0;
    uint16_t setpoint = 0;
    fsb_current_cal(dsg_num_, current, saturating_cast<uint16_t>(dsg_module_max_cur_), &used, &setpoint);
    LOG_INFO("开始放电：模块数量:%d 电流百分比:%d", used, setpoint);

    std::ostringstream detail;
    detail << "放电电流:" << current << " A" << " 启用模块数:" << static_cast<int>(used) << " 电流百分比:" << setpoint;
    driver_manager_->ReportDeviceEvent(dsg_id_[0], "启动放电开始", detail.str());

    // Cleared before the sequence, so a start that fails before its switch-on leaves no units
    // recorded as running.
    units_on_ = 0;
    // Runs with command_mutex_ held; the mutex is not recursive, so an override must not call the
    // public start, change or stop.
    return start_units(used, setpoint, rated_voltage);
}

int DischargerFSB::switch_off_spare_units(uint8_t used) {
    if (used != 1) return 0;
    LOG_INFO("开始放电：关闭其他模块");
    if (fsb_issue_specific_cmd(driver_manager_, dsg_id_, 0, 2, dsg_num_, 0) != 0) return 11;
    return 0;
}

int DischargerFSB::switch_on_added_units(uint8_t used) {
    const uint8_t on = units_on_;
    // With no discharge running a current change switches nothing on. With 2 units on and a split
    // of 4, only units 3 to 4 get the command.
    if (on == 0 || used <= on) return 0;
    LOG_INFO("开始放电：下发开机");
    if (fsb_issue_specific_cmd(driver_manager_, dsg_id_, switch_on_cmd(), static_cast<uint8_t>(on + 1), used, 0) != 0)
        return 11;
    units_on_ = used;
    return 0;
}

int DischargerFSB::discharger_set_current(float current, float /*voltage*/) {
    std::lock_guard<std::mutex> lock(command_mutex_);
    LOG_INFO("设置电流：模块数量:%d 电流:%f A 单模块最大电流：%f A", dsg_num_, current, dsg_module_max_cur_);
    uint8_t used = 0;
    uint16_t setpoint = 0;
    fsb_current_cal(dsg_num_, current, saturating_cast<uint16_t>(dsg_module_max_cur_), &used, &setpoint);
    if (used == 1) {
        if (switch_off_spare_units(used) != 0) {
            LOG_ERROR("discharger_set_current：关闭其他模块失败");
            return 11;
        }
        // Lowers the count but keeps 0 at 0, so a change without a running discharge is not
        // recorded as one.
        if (units_on_ > 1) units_on_ = 1;
    }
    if (switch_on_before_current() && switch_on_added_units(used) != 0) return 11;
    LOG_INFO("单设置电流：模块数量:%d 电流百分比:%d", used, setpoint);
    const int ret = fsb_issue_cmd(driver_manager_, dsg_id_, 4, used, setpoint);
    if (ret != 0) return ret;
    if (!switch_on_before_current() && switch_on_added_units(used) != 0) return 11;
    return 0;
}

int DischargerFSB::discharger_finish() {
    std::lock_guard<std::mutex> lock(command_mutex_);
    units_on_ = 0;
    if (fsb_issue_cmd(driver_manager_, dsg_id_, stop_cmd(), dsg_num_, 0) != 0) return 8;
    return 0;
}
