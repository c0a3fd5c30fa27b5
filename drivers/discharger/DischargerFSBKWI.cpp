/*
 * Drives FSB units through the KWI command set. A plan made from the requested current and the
 * group voltage holds the voltage word, the number of working units and the current word, and the
 * start and the current change send it step by step, stopping at the first refusal. No running
 * state is kept between calls: each one plans afresh from its arguments and the stored unit count.
 */
#include "drivers/discharger/DischargerFSBKWI.h"

#include <cmath>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/fsb/FsbKwiCommand.h"

// Before C++17 a static constexpr member needs this definition once it is bound to a reference;
// later standards accept it as redundant.
constexpr int DischargerFSBKWI::kFrameMin;
constexpr unsigned DischargerFSBKWI::kMaxFrameUnits;

namespace {
constexpr uint32_t kVoltageCommand = 54;
constexpr uint32_t kCurrentCommand = 56;
constexpr uint32_t kSwitchOffCommand = 50;
constexpr uint32_t kSwitchOnCommand = 52;
constexpr float kSingleUnitLimit = 20.0f;  // A: below it the first unit works alone
}  // namespace

uint16_t DischargerFSBKWI::voltage_word(float v) {
    // Tested first because each comparison with NaN is false, which would otherwise end in the 600
    // of the highest range.
    if (std::isnan(v)) return 0;
    // The bounds belong to the upper range: 47.9 V gives 1200, 48 V gives 800 and 51 V gives 600.
    if (v < 48.0f) return 1200;
    if (v < 51.0f) return 800;
    return 600;
}

DischargerFSBKWI::Plan DischargerFSBKWI::plan(float current, float voltage) const {
    Plan p;
    p.voltage_word = voltage_word(voltage);
    // The word is in 0.01 A per unit: 15 A gives one unit 1500, while 60 A over three units gives
    // each 2000. Exactly 20 A already uses all units.
    if (current < kSingleUnitLimit) {
        p.units = 1;
        p.current_word = saturating_cast<uint16_t>(current * 100.0f);
    } else {
        p.units = dsg_num_;
        // Divides by the unit count, so callers must have checked ready(), which excludes 0.
        p.current_word = saturating_cast<uint16_t>(current * 100.0f / static_cast<float>(dsg_num_));
    }
    return p;
}

bool DischargerFSBKWI::send_voltage_word(const Plan& p, float voltage) {
    const int ret = send_cmd_to_module(driver_manager_, dsg_id_, kVoltageCommand, p.units, p.voltage_word);
    if (ret != 0) {
        LOG_ERROR("KWI放电设置电压失败，错误码:%d", ret);
        return false;
    }
    LOG_INFO("KWI放电设置电压：%d / 100 ,母线电压:%f V", p.voltage_word, voltage);
    return true;
}

bool DischargerFSBKWI::send_current_word(const Plan& p, float logged_current) {
    const int ret = send_cmd_to_module(driver_manager_, dsg_id_, kCurrentCommand, p.units, p.current_word);
    if (ret != 0) {
        LOG_ERROR("KWI放电设置电流失败，错误码:%d", ret);
        return false;
    }
    LOG_INFO("KWI放电设置电流：%f A", logged_current);
    return true;
}

bool DischargerFSBKWI::switch_off_spare_units(const Plan& p) {
    if (p.units != 1) return true;
    const int ret = send_cmd_to_specific_module(driver_manager_, dsg_id_, kSwitchOffCommand, 2, dsg_num_, 0);
    if (ret != 0) {
        LOG_ERROR("KWI放电关闭多余设备失败:%d", ret);
        return false;
    }
    LOG_INFO("KWI放电关闭多余设备(%d)成功", dsg_num_ - 1);
    return true;
}

int DischargerFSBKWI::discharger_start_cc(float current, float voltage, float rated_voltage) {
    LOG_INFO("进入恒流放电，电流：%f A 实际电压:%f V,模块数量:%d,模块最大电流:%f A，模块最大电压:%f V", current, voltage,
             dsg_num_, dsg_module_max_cur_, rated_voltage);
    if (dsg_id_ == nullptr || !ready()) {
        LOG_ERROR("protocol_fsb_discharge_start_cc: dsg_id为空指针");
        return 11;
    }
    const Plan p = plan(current, voltage);
    if (!send_voltage_word(p, voltage)) return 9;
    // Logs the current of one unit, taken back from the word; the current change logs the
    // requested total instead. For 60 A over three units the lines show 20 A and 60 A.
    if (!send_current_word(p, p.current_word / 100.0f)) return 10;
    if (!switch_off_spare_units(p)) return 11;

    const int ret = send_cmd_to_module(driver_manager_, dsg_id_, kSwitchOnCommand, p.units, 0);
    if (ret != 0) {
        LOG_ERROR("KWI放电开启失败，错误码:%d", ret);
        return 11;
    }
    LOG_INFO("KWI 共%d个放电模块开启成功", p.units);
    return 0;
}

int DischargerFSBKWI::discharger_set_current(float current, float voltage) {
    if (!ready()) {
        LOG_ERROR("KWI放电设置电流失败，驱动未初始化");
        return 10;
    }
    const Plan p = plan(current, voltage);
    // Spare units go off before the first unit gets new words, whereas the start does this after
    // them. A refusal here returns 11 with voltage and current still unsent.
    if (!switch_off_spare_units(p)) return 11;
    if (!send_voltage_word(p, voltage)) return 10;
    if (!send_current_word(p, current)) return 10;
    return 0;
}

// Before the initialisation no unit is known: the stop addresses none and succeeds.
int DischargerFSBKWI::discharger_finish() {
    const int ret = send_cmd_to_module(driver_manager_, dsg_id_, kSwitchOffCommand, dsg_num_, 0);
    if (ret != 0) {
        LOG_ERROR("KWI放电关闭失败，错误码:%d", ret);
        return 8;
    }
    LOG_INFO("KWI 共%d个放电模块关闭成功", dsg_num_);
    return 0;
}

int DischargerFSBKWI::discharger_get_data(uint8_t index, const uint8_t* data, int length) {
    // The limit is 12 units, lower than the 32 the initialisation accepts; a larger count makes
    // every frame return -2.
    const int checked = check_frame(index, data, length, kMaxFrameUnits, kFrameMin);
    if (checked != 0) return checked;
    cData_->dsg_module_voltage[index] = frame_f32(data + 4);
    cData_->dsg_module_current[index] = frame_f32(data + 8);
    cData_->dsg_module_capacity[index] = frame_f32(data + 12);
    cData_->dsg_module_status[index] = data[33];
    return 0;
}

std::unique_ptr<DischargerBase> create_discharger_fsbkwi() { return std::make_unique<DischargerFSBKWI>(); }
