/*
 * Drives a YFY charger with JSON commands to the first data id: one sets current and voltage
 * together, the other switches the output on or off. A start checks the request against the
 * module's limits, sends the setpoint and then switches on, giving each command up to three tries.
 * Unlike the commands, a status frame covers all modules at once, and charge_get_data picks out
 * the channel of the module asked for.
 */
#include "drivers/charger/ChargerYFY.h"

#include <cmath>
#include <json/json.h>

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"
#include "drivers/DriverUtil.h"
#include "drivers/JsonCommand.h"

namespace {

constexpr int YFY_CODE_SETPOINT = 51;
constexpr int YFY_CODE_OUTPUT = 53;

// Module ranges: 40-1000 V; up to 133 A below 585 V, up to 68.4 A above.
constexpr float YFY_V_MIN = 40.0f;
constexpr float YFY_V_MAX = 1000.0f;
constexpr float YFY_V_KNEE = 585.0f;
constexpr float YFY_I_LOW_V = 133.0f;
constexpr float YFY_I_HIGH_V = 68.4f;

}  // namespace

std::unique_ptr<ChargerBase> create_charger_yfy() {
    LOG_DEBUG("******* create_charger_yfy *******");
    return std::unique_ptr<ChargerBase>(new ChargerYFY());
}

std::string ChargerYFY::setpoint_payload(float current, float voltage) {
    Json::Value root(Json::objectValue);
    // Both values are in 0.1 steps, so 20 A and 54.5 V are sent as 200 and 545.
    root["current"] = Json::UInt(saturating_cast<uint32_t>(static_cast<double>(current) * 10.0));
    root["voltage"] = Json::UInt(saturating_cast<uint32_t>(static_cast<double>(voltage) * 10.0));
    return json_command_text(root);
}

// Fills in the limits even when it refuses, because charge_start_eq prints them in its warning. At
// 600 V, 50 A passes and 100 A is refused against 68.4 A; 140 A is refused as well, but against
// 133 A. Exactly 585 V still belongs to the 133 A band.
bool ChargerYFY::in_range(float voltage, float current, float& v_min, float& v_max, float& i_min, float& i_max) {
    v_min = YFY_V_MIN;
    v_max = YFY_V_MAX;
    i_min = 0.0f;
    // The 133 A band is named for any request of more than 133 A up to 1000 V; above 1000 V, or above
    // 585 V with up to 133 A, the 68.4 A band applies.
    if (voltage > YFY_V_MAX || (voltage > YFY_V_KNEE && !(current > YFY_I_LOW_V)))
        i_max = YFY_I_HIGH_V;
    else
        i_max = YFY_I_LOW_V;
    if (!std::isfinite(voltage) || !std::isfinite(current)) return false;
    return voltage >= v_min && voltage <= v_max && current >= i_min && current <= i_max;
}

bool ChargerYFY::send_setpoint(const std::string& payload) {
    // Checked once before the loop, since repeating the command would not change the id it is sent
    // to.
    if (!addresses_module(chg_id_[0], YFY_CODE_SETPOINT)) return false;
    for (int t = 0; t < 3; ++t) {
        int ret = driver_manager_->WriteDeviceCommand(chg_id_[0], YFY_CODE_SETPOINT, payload, 5);
        if (ret >= 0) {
            LOG_INFO("充电模块,设置信息成功,返回码为:%d", ret);
            return true;
        }
        LOG_ERROR("充电模块,设置信息失败,返回码为:%d", ret);
    }
    return false;
}

int ChargerYFY::charge_start_eq(float current, float voltage) {
    if (!initialised()) return -1;
    float v_min, v_max, i_min, i_max;
    // An unsuitable request is refused before anything is sent, and the module keeps its previous
    // state. Result 10 stands for this case and for a setpoint that was not accepted.
    if (!in_range(voltage, current, v_min, v_max, i_min, i_max)) {
        LOG_WARN("Volt(%fV) out of [%f,%f], Curr(%fA) out of [%f,%f]", voltage, v_min, v_max, current, i_min, i_max);
        return 10;
    }
    const std::string payload = setpoint_payload(current, voltage);
    LOG_DEBUG("protocol_yfy_charge_start_eq 下发cjson:%s", payload);
    if (!send_setpoint(payload)) return 10;

    // The output is switched on only after the setpoint was accepted. Result 13 means that the
    // setpoint is in place but no on command succeeded.
    const std::string on = u16_payload(1);
    for (int t = 0; t < 3; ++t) {
        int ret = driver_manager_->WriteDeviceCommand(chg_id_[0], YFY_CODE_OUTPUT, on, 5);
        if (ret >= 0) {
            LOG_INFO("充电模块,开机成功,返回码为:%d", ret);
            return 0;
        }
        LOG_ERROR("充电模块,开机失败,返回码为:%d", ret);
    }
    return 13;
}

int ChargerYFY::charge_start_fl(float current, float voltage) {
    LOG_INFO("进入浮充模式......");
    return charge_start_eq(current, voltage);
}

int ChargerYFY::charge_start_dc(float current, float voltage) {
    if (!initialised()) return -1;
    LOG_INFO("进入直流屏模式......");
    return charge_start_eq(current, voltage);
}

int ChargerYFY::charge_set_voltage(float voltage, float current) {
    if (!initialised()) return -1;
    // Current and voltage travel in one command, so the caller must pass the current to keep along
    // with the new voltage.
    const std::string payload = setpoint_payload(current, voltage);
    LOG_DEBUG("protocol_yfy_charge_set_voltage 下发cjson:%s", payload);
    return send_setpoint(payload) ? 0 : 9;
}

int ChargerYFY::charge_get_data(uint8_t index, const uint8_t* data, int length) {
    if (cData_ == nullptr || data == nullptr) return -1;
    if (chg_num_ == 0) return -2;
    // The block holds ten chargers (fewer than the frame's sixteen channels).
    if (index >= chg_num_ || index >= DRIVER_BLOCK_CHARGERS) return -3;
    // The three blocks of sixteen floats end at byte 200, and one more byte per configured module
    // is required: 4 modules need at least 204 bytes.
    if (length < 200 + static_cast<int>(chg_num_)) return -4;
    // Each block takes 64 bytes, starting at 8, 72 and 136. For index 2 the values are read at 16,
    // 80 and 144.
    cData_->chg_module_voltage[index] = frame_f32(data + 8 + 4 * index);
    cData_->chg_module_current[index] = frame_f32(data + 72 + 4 * index);
    cData_->chg_module_capacity[index] = frame_f32(data + 136 + 4 * index);
    return 0;
}

int ChargerYFY::charge_finish() {
    if (!initialised()) return -1;
    if (!addresses_module(chg_id_[0], YFY_CODE_OUTPUT)) return 13;
    const std::string off = u16_payload(0);
    for (int t = 0; t < 3; ++t) {
        // The busy mark surrounds each single try and is removed before the result is examined, so
        // neither the early return nor the last failure leaves the device marked busy.
        driver_manager_->SetDeviceBusy(chg_id_[0], 1);
        int ret = driver_manager_->WriteDeviceCommand(chg_id_[0], YFY_CODE_OUTPUT, off, 5);
        driver_manager_->SetDeviceBusy(chg_id_[0], 0);
        if (ret >= 0) {
            LOG_INFO("充电模块,关机成功,返回码为:%d", ret);
            return 0;
        }
        LOG_ERROR("充电模块,关机失败,返回码为:%d", ret);
    }
    return 13;
}
