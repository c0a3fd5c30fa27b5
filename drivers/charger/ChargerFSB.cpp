/*
 * Starts, adjusts and stops the charger modules with numbered commands and copies their
 * measurements into the block. The three start methods share one sequence, in charge_start_eq; the
 * other two only add a log line. A sequence ends at its first failed command, and the positive
 * return code tells which step that was. charge_init has to succeed first, since the commands use
 * the ids, count and host service it stores.
 */
#include "drivers/charger/ChargerFSB.h"

#include <cmath>
#include <sstream>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/fsb/FsbCommand.h"

namespace {

// The voltage in 0.1 V units, rounded half away from zero.
uint16_t fsb_voltage_value(float voltage) { return saturating_cast<uint16_t>(std::round(voltage * 10.0f)); }

}  // namespace

std::unique_ptr<ChargerBase> create_charger_fsb() {
    LOG_DEBUG("******* create_charger_fsb *******");
    return std::unique_ptr<ChargerBase>(new ChargerFSB());
}

int ChargerFSB::charge_start_eq(float current, float voltage) {
    if (!initialised()) {
        LOG_ERROR("charge_start_eq: chg_id_ is null");
        return -1;
    }
    uint8_t used = 0;
    uint16_t setpoint = 0;
    // Fills in the number of modules to use and the current setpoint, which is in 0.1 % units: 505
    // means 50.5 %. The commands below address that number of modules, which the call derives from
    // the requested and the rated current.
    fsb_current_cal(chg_num_, current, saturating_cast<uint16_t>(max_cur_), &used, &setpoint);
    LOG_INFO("开始均充：模块数量:%d 电流百分比:%d", used, setpoint);

    std::ostringstream detail;
    detail << "充电电流:" << current << " A" << " 充电电压:" << voltage << " V" << " 启用模块数:"
           << static_cast<int>(used) << " 电流百分比:" << setpoint / 10.0f << " %";
    driver_manager_->ReportDeviceEvent(chg_id_[0], "启动充电开始", detail.str());

    // 53.5 V is sent as 535. The log divides the rounded value again, so it shows what is really
    // sent.
    const uint16_t volt = fsb_voltage_value(voltage);
    LOG_INFO("开始充电：下发充电电压:%f V", volt / 10.0f);
    // Voltage and current are set before the power-on command 6, so the modules start with the new
    // values; if either fails, power-on is not sent.
    if (fsb_issue_cmd(driver_manager_, chg_id_, 3, used, volt) != 0) return 9;

    LOG_INFO("开始充电：下发充电电流:%f 百分比", setpoint / 10.0f);
    if (fsb_issue_cmd(driver_manager_, chg_id_, 4, used, setpoint) != 0) return 10;

    // When one module carries the load, the others, from number 2 on, are switched off with the
    // command charge_finish uses. A failure here returns 11, the same code as a failed power-on.
    if (used == 1) {
        LOG_INFO("开始充电：关闭其他模块");
        if (fsb_issue_specific_cmd(driver_manager_, chg_id_, 5, 2, chg_num_, 0) != 0) return 11;
    }

    LOG_INFO("开始充电：下发开机");
    if (fsb_issue_cmd(driver_manager_, chg_id_, 6, used, 0) != 0) return 11;
    return 0;
}

int ChargerFSB::charge_start_fl(float current, float voltage) {
    if (!initialised()) return -1;
    LOG_INFO("进入浮充模式......");
    return charge_start_eq(current, voltage);
}

int ChargerFSB::charge_start_dc(float current, float voltage) {
    if (!initialised()) return -1;
    LOG_INFO("进入直流屏模式......");
    return charge_start_eq(current, voltage);
}

int ChargerFSB::charge_set_voltage(float voltage, float /*current*/) {
    if (!initialised()) return -1;
    // Addresses all configured modules, not just those the last start used.
    if (fsb_issue_cmd(driver_manager_, chg_id_, 3, chg_num_, fsb_voltage_value(voltage)) != 0) return 9;
    return 0;
}

int ChargerFSB::charge_finish() {
    if (!initialised()) return -1;
    // Command 5 also goes to the full count, so modules left running by an earlier start with more
    // modules are switched off too.
    if (fsb_issue_cmd(driver_manager_, chg_id_, 5, chg_num_, 0) != 0) return 13;
    return 0;
}

int ChargerFSB::charge_get_data(uint8_t index, const uint8_t* data, int length) {
    if (cData_ == nullptr || data == nullptr) return -1;
    // Two limits apply: the configured count, and the size of the block's arrays, which a larger
    // count could exceed.
    if (chg_num_ == 0 || index >= chg_num_ || index >= DRIVER_BLOCK_CHARGERS) return -2;
    // The last byte read is the status at offset 20, hence 21 bytes. The bytes 0 to 3 and 8 to 11
    // are not used.
    if (length < 21) return -3;
    cData_->chg_module_voltage[index] = frame_f32(data + 4);
    cData_->chg_module_current[index] = frame_f32(data + 12);
    cData_->chg_module_capacity[index] = frame_f32(data + 16);
    cData_->chg_module_status[index] = data[20];
    return 0;
}
