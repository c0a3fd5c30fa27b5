/*
 * Controls a QNR power module with JSON commands and decodes its status frames. A start first sets
 * the current and then switches the module on; the floating and DC modes log their name and take
 * the same path. Commands go to the first data id through one retry helper, whose yes or no each
 * caller turns into its own result code. The receiving side stores a frame in the shared data
 * block and then reports the module's error word, if there is one.
 */
#include "drivers/charger/ChargerQNR.h"

#include <cstdio>
#include <cstring>
#include <json/json.h>

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"
#include "drivers/DriverUtil.h"
#include "drivers/JsonCommand.h"
#include "drivers/QnrUnit.h"

namespace {

constexpr int QNR_CODE_CURRENT = 54;
constexpr int QNR_CODE_ON = 58;
constexpr int QNR_CODE_OFF = 52;

}  // namespace

std::unique_ptr<ChargerBase> create_charger_qnr() { return std::unique_ptr<ChargerBase>(new ChargerQNR()); }

std::string ChargerQNR::error_text(uint32_t word) { return qnr_unit_error_text(word); }

bool ChargerQNR::send_with_retry(int code, const std::string& payload, const char* success_text,
                                 const char* failure_text) {
    return send_with_three_tries(*driver_manager_, chg_id_[0], code, payload, success_text, failure_text);
}

int ChargerQNR::charge_start_eq(float current, float /*voltage*/) {
    if (!initialised()) {
        LOG_ERROR("charge_start_eq ID NUM error");
        return -1;
    }
    // The voltage argument is unused; the request carries just the current, in 0.01 A, so 20 A is
    // sent as 2000.
    Json::Value root(Json::objectValue);
    root["discharge_current"] = Json::UInt(centiamps(current));
    const std::string payload = json_command_text(root);
    LOG_DEBUG("protocol_discharger_qnr 下发cjson:%s", payload);
    // The current must be accepted before the module is switched on. If it is refused, the on
    // command is not sent and the result is 10; a refused on command gives 11, with the new
    // current already set.
    if (!send_with_retry(QNR_CODE_CURRENT, payload, "充电设备模块,设置信息成功",
                         "充电设备模块,设置信息失败"))
        return 10;
    if (!send_with_retry(QNR_CODE_ON, signal_command("140800280010"), "充电设备模块,开机成功",
                         "充电设备模块,开机失败"))
        return 11;
    return 0;
}

int ChargerQNR::charge_start_fl(float current, float voltage) {
    if (!initialised()) return -1;
    LOG_INFO("QNRDSG进入浮充模式......");
    return charge_start_eq(current, voltage);
}

int ChargerQNR::charge_start_dc(float current, float voltage) {
    if (!initialised()) return -1;
    LOG_INFO("QNRDSG进入直流屏模式......");
    return charge_start_eq(current, voltage);
}

// Reports success without a command, as no voltage setpoint is sent by this driver.
int ChargerQNR::charge_set_voltage(float voltage, float current) {
    if (!initialised()) return -1;
    std::printf("QNRDSG设置电压：电压=%.2fV, 限流=%.2fA\n", voltage, current);
    return 0;
}

int ChargerQNR::charge_get_data(uint8_t index, const uint8_t* data, int length) {
    if (cData_ == nullptr || data == nullptr) {
        LOG_ERROR("charge_get_data: null pointer");
        return -1;
    }
    if (chg_num_ == 0 || chg_num_ > 32 || index >= chg_num_ || index >= DRIVER_BLOCK_CHARGERS) {
        LOG_ERROR("charge_get_data: invalid param (chg_num_=%u, index=%u, max=%u)", chg_num_, index, 32);
        return -2;
    }
    // The length has to be checked here because qnr_unit_frame receives only the pointer and
    // cannot tell how many bytes are behind it.
    if (length < QNR_UNIT_FRAME_BYTES) {
        LOG_ERROR("charge_get_data: data len insufficient (need=%d, actual=%d)", QNR_UNIT_FRAME_BYTES, length);
        return -3;
    }
    const QnrUnitFrame f = qnr_unit_frame(data);
    cData_->chg_module_voltage[index] = f.voltage;
    cData_->chg_module_current[index] = f.current;
    cData_->chg_module_capacity[index] = f.capacity;
    const float set_current = f.set_current;
    cData_->chg_module_status[index] = f.status;
    const uint8_t fan = f.fan;
    const uint32_t error_word = f.error;
    // These four values have no module index, so with several modules the frame decoded last
    // overwrites the earlier ones.
    cData_->internal_voltage = f.internal_voltage;
    cData_->external_voltage = f.external_voltage;
    cData_->internal_current = f.internal_current;
    cData_->external_current = f.external_current;

    LOG_DEBUG(
        "QNRChargerDSG：充电功能 当前获取QNR充电状态:%d，电压:%f V，电流:%f A，容量:%f Ah 设置电流:%f A 风扇状态:%d "
        "错误码:%08x 内置电压:%f V 外置电压:%f V 内置电流:%f A 外置电流:%f A",
        cData_->chg_module_status[index], cData_->chg_module_voltage[index], cData_->chg_module_current[index],
        cData_->chg_module_capacity[index], set_current, fan, error_word, cData_->internal_voltage,
        cData_->external_voltage, cData_->internal_current, cData_->external_current);

    // The readings are already stored at this point, so a module in fault still shows its current
    // values. A non-zero result therefore does not mean that the frame was dropped.
    if (error_word == 0) return 0;
    LOG_ERROR("QNRChargerDSG：设备内部错误，错误码:%08x", error_word);
    LOG_ERROR("%s", error_text(error_word));
    int32_t result;
    // Copies the bits unchanged, so a word with its top bit set comes back negative: 0x80000001 is
    // returned as -2147483647. Cast the result to uint32_t to get the word back.
    std::memcpy(&result, &error_word, sizeof(result));
    return result;
}

int ChargerQNR::charge_finish() {
    if (!initialised()) return -1;
    // Result 8 means that none of the tries was accepted, so the module may still be running.
    if (!send_with_retry(QNR_CODE_OFF, signal_command("140800300010"), "QNRCJG充电设备模块,关机成功",
                         "QNRCJG充电设备模块,关机失败"))
        return 8;
    return 0;
}
