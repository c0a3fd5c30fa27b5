/*
 * Runs a load-type module as a charger by writing a single value, the current, as a JSON command
 * to the first data id. Starting in any mode sets that value and finishing sets it to 0, so there
 * is no separate on or off command. Incoming frames are decoded into the voltage and current slots
 * of the shared data block.
 */
#include "drivers/charger/ChargerLoad.h"

#include <cstdio>
#include <iostream>
#include <json/json.h>

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"
#include "drivers/DriverUtil.h"
#include "drivers/JsonCommand.h"

namespace {

constexpr int LOAD_CODE_SET = 310;

}  // namespace

std::unique_ptr<ChargerBase> create_charger_load() { return std::unique_ptr<ChargerBase>(new ChargerLoad()); }

std::string ChargerLoad::set_value_payload(uint32_t value) {
    return load_set_value_command(value);
}

int ChargerLoad::send_cmd_with_retry(int code, const std::string& payload, const std::string& success_text,
                                     const std::string& failure_text, int failure_result) {
    // Only the first id is addressed, however many modules are configured. The caller chooses the
    // failure code, so the shared retry helper needs to report no more than success or failure.
    return send_with_three_tries(*driver_manager_, chg_id_[0], code, payload, success_text, failure_text)
               ? 0
               : failure_result;
}

int ChargerLoad::charge_start_eq(float current, float /*voltage*/) {
    if (!initialised()) return -1;
    // The value is in 0.01 A, so 12.5 A is sent as 1250.
    const std::string payload = set_value_payload(centiamps(current));
    LOG_DEBUG("protocol_charger_load 下发cjson:%s", payload);
    return send_cmd_with_retry(LOAD_CODE_SET, payload, "充电设备模块,设置信息成功", "充电设备模块,设置信息失败", 10);
}

int ChargerLoad::charge_start_fl(float current, float voltage) { return charge_start_eq(current, voltage); }

int ChargerLoad::charge_start_dc(float current, float voltage) { return charge_start_eq(current, voltage); }

// Succeeds without sending anything, since the only setpoint this driver writes is the current.
int ChargerLoad::charge_set_voltage(float voltage, float current) {
    if (!initialised()) return -1;
    std::printf("[QNR-LOAD] 设置电压（自定义逻辑）：电压=%.2fV, 限流=%.2fA\n", voltage, current);
    return 0;
}

int ChargerLoad::charge_get_data(uint8_t index, const uint8_t* data, int length) {
    if (cData_ == nullptr || data == nullptr) {
        LOG_ERROR("qnr_load_get_data: null pointer");
        return -1;
    }
    // The index must fit both the configured count and the fixed arrays of the data block, or the
    // stores below would run past their end.
    if (chg_num_ == 0 || chg_num_ > 32 || index >= chg_num_ || index >= DRIVER_BLOCK_CHARGERS) {
        LOG_ERROR("qnr_load_get_data: invalid param (chg_num_=%u, index=%u, max=%u)", chg_num_, index, 32);
        return -2;
    }
    if (length < 8) {
        LOG_ERROR("qnr_load_get_data: data len insufficient (need=%d, actual=%d)", 8, length);
        return -3;
    }
    // The two words fill bytes 4 to 7, hence the minimum of 8 bytes. Raw values 2500 and 54000
    // become 25.00 A and 54.0 V; the scales differ, 100 for current and 1000 for voltage.
    const uint16_t raw_cur = frame_u16(data + 4);
    const uint16_t raw_vol = frame_u16(data + 6);
    cData_->chg_module_voltage[index] = static_cast<float>(raw_vol / 1000.0);
    cData_->chg_module_current[index] = static_cast<float>(raw_cur / 100.0);
    std::cout << "qnr_load_get_data: index=" << static_cast<unsigned>(index) << ",vol=" << raw_vol
              << "V/1000,cur=" << raw_cur << ",A/100" << std::endl;
    return 0;
}

int ChargerLoad::charge_finish() {
    if (!initialised()) return -1;
    const std::string payload = set_value_payload(0);
    LOG_DEBUG("protocol_charger_load 下发cjson:%s", payload);
    return send_cmd_with_retry(LOAD_CODE_SET, payload, "充电设备模块,关闭充电成功", "充电设备模块,关闭充电失败", 10);
}
