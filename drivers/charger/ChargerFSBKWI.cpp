/*
 * Drives FSB modules over the KWI bus by sending numeric command codes through the driver manager
 * held in the base class. A start sends the voltage, then the current per module, and only then
 * the on command, and it stops at the first step that fails. Requests below 20 A run on a single
 * module, with the others switched off; larger ones are split evenly over the configured modules.
 * Status frames travel the other way: charge_get_data decodes them into the shared data block.
 */
#include "drivers/charger/ChargerFSBKWI.h"

#include <cstdio>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/fsb/FsbKwiCommand.h"

namespace {

constexpr uint32_t KWI_CODE_VOLTAGE = 74;
constexpr uint32_t KWI_CODE_CURRENT = 76;
constexpr uint32_t KWI_CODE_OFF = 70;
constexpr uint32_t KWI_CODE_ON = 72;

// Voltage word in 0.01 V.
uint16_t kwi_voltage_param(float voltage) { return saturating_cast<uint16_t>(voltage * 100.0f); }

}  // namespace

std::unique_ptr<ChargerBase> create_charger_fsbkwi() { return std::unique_ptr<ChargerBase>(new ChargerFSBKWI()); }

int ChargerFSBKWI::switch_off_spare_modules() {
    // The range starts at 2 because module 1 is the one that carries a small charge.
    int ret = send_cmd_to_specific_module(driver_manager_, chg_id_, KWI_CODE_OFF, 2, chg_num_, 0);
    if (ret != 0) {
        LOG_ERROR("KWI充电关闭多余设备失败:%d", ret);
        return 11;
    }
    LOG_INFO("KWI充电关闭多余设备(%d)成功", chg_num_ - 1);
    return 0;
}

int ChargerFSBKWI::charge_start_eq(float current, float voltage) {
    if (!initialised()) return -1;
    std::printf("[FSBKWI] 启动均充（自定义逻辑）：电流=%.2fA, 电压=%.2fV\n", current, voltage);
    const uint16_t volt = kwi_voltage_param(voltage);
    LOG_INFO("进入恒流充电，电流：%f A 电压：%f V,模块数量:%d,模块最大电流:%f A", current, voltage, chg_num_, max_cur_);

    // Below 20 A one module takes the whole current: 15 A gives count 1 and the word 1500. From 20
    // A up it is divided: 60 A over 3 modules gives 2000, or 20.00 A each.
    uint8_t count;
    uint16_t cur;
    if (current < 20.0f) {
        count = 1;
        cur = saturating_cast<uint16_t>(current * 100.0f);
    } else {
        count = chg_num_;
        cur = saturating_cast<uint16_t>(current * 100.0f / static_cast<float>(chg_num_));
    }

    // Both setpoints go out before the on command, so the modules do not start on values left from
    // an earlier charge. The result tells the caller which step failed: 9 voltage, 10 current, 11
    // switching.
    int ret = send_cmd_to_module(driver_manager_, chg_id_, KWI_CODE_VOLTAGE, count, volt);
    if (ret != 0) {
        LOG_ERROR("KWI充电设置电压失败，错误码:%d", ret);
        return 9;
    }
    LOG_INFO("KWI充电设置电压：%d / 100", volt);

    ret = send_cmd_to_module(driver_manager_, chg_id_, KWI_CODE_CURRENT, count, cur);
    if (ret != 0) {
        LOG_ERROR("KWI充电设置电流失败，错误码:%d", ret);
        return 10;
    }
    LOG_INFO("KWI充电设置单模块电流：%f A", cur / 100.0f);

    if (count == 1 && switch_off_spare_modules() != 0) return 11;

    ret = send_cmd_to_module(driver_manager_, chg_id_, KWI_CODE_ON, count, 0);
    if (ret != 0) {
        LOG_ERROR("KWI充电开启失败，错误码:%d", ret);
        return 11;
    }
    LOG_INFO("KWI 共%d个充电模块开启成功", count);
    return 0;
}

int ChargerFSBKWI::charge_start_fl(float current, float voltage) {
    if (!initialised()) return -1;
    std::printf("[FSBKWI] 启动浮充（自定义逻辑）：电流=%.2fA, 电压=%.2fV\n", current, voltage);
    return charge_start_eq(current, voltage);
}

int ChargerFSBKWI::charge_start_dc(float current, float voltage) {
    if (!initialised()) return -1;
    std::printf("[FSBKWI] 启动DC模式（自定义逻辑）：电流=%.2fA, 电压=%.2fV\n", current, voltage);
    return charge_start_eq(current, voltage);
}

int ChargerFSBKWI::charge_set_voltage(float voltage, float current) {
    if (!initialised()) return -1;
    std::printf("[FSBKWI] 设置电压（自定义逻辑）：电压=%.2fV, 限流=%.2fA\n", voltage, current);
    const uint16_t volt = kwi_voltage_param(voltage);
    // The same 20 A limit as in charge_start_eq, so both address the same number of modules for a
    // given current. Here the current only picks that number; no current word is sent.
    const uint8_t count = current < 20.0f ? 1 : chg_num_;
    if (count == 1 && switch_off_spare_modules() != 0) return 11;
    if (send_cmd_to_module(driver_manager_, chg_id_, KWI_CODE_VOLTAGE, count, volt) != 0) return 9;
    return 0;
}

int ChargerFSBKWI::charge_get_data(uint8_t index, const uint8_t* data, int length) {
    if (cData_ == nullptr || data == nullptr) return -1;
    if (chg_num_ == 0) return -2;
    if (index >= chg_num_ || index >= DRIVER_BLOCK_CHARGERS) return -3;
    // The count is at least 1 here, so a frame that passes has at least 34 bytes and data[33] lies
    // inside it.
    if (length < 33 + static_cast<int>(chg_num_)) return -4;
    // The offsets do not depend on index: a frame describes one module, and index only selects the
    // slot it is stored in.
    cData_->chg_module_voltage[index] = frame_f32(data + 16);
    cData_->chg_module_current[index] = frame_f32(data + 20);
    cData_->chg_module_capacity[index] = frame_f32(data + 24);
    cData_->chg_module_status[index] = data[33];
    return 0;
}

int ChargerFSBKWI::charge_finish() {
    if (!initialised()) return -1;
    std::printf("[FSBKWI] 结束充电（自定义逻辑）：通道数=%d\n", chg_num_);
    // Addresses the full module count, whether the charge ran on one module or on several.
    int ret = send_cmd_to_module(driver_manager_, chg_id_, KWI_CODE_OFF, chg_num_, 0);
    if (ret != 0) {
        LOG_ERROR("KWI充电关闭失败，错误码:%d", ret);
        return 8;
    }
    LOG_INFO("KWI 共%d个充电模块关闭成功", chg_num_);
    return 0;
}
