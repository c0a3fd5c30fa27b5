/*
 * Controls QNR discharge units with JSON commands sent to the first unit id, and decodes their
 * status frames. A start is two commands, current and then power-on; a current change repeats the
 * first with a signal id, and the stop is a single power-off. All of them go through one retry
 * helper whose try counter belongs to the caller. Decoded values land in the shared block, and an
 * error reported by the unit becomes the return value.
 */
#include "drivers/discharger/DischargerQNR.h"

#include <json/json.h>

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"
#include "drivers/DriverUtil.h"
#include "drivers/JsonCommand.h"
#include "drivers/QnrUnit.h"

constexpr int DischargerQNR::kFrameMin;

namespace {
constexpr int kSetCurrentCommand = 54;
constexpr int kPowerOnCommand = 56;
constexpr int kPowerOffCommand = 52;
constexpr int kTries = 3;
constexpr unsigned kMaxUnits = 32;

void log_unit_error(uint32_t code) {
    LOG_ERROR("QNRChargerDSG：设备内部错误，错误码:%08x", code);
    LOG_ERROR("%s", qnr_unit_error_text(code));
}
}  // namespace

// The counter is passed by reference so that consecutive commands can draw on the same budget. The
// service and id array are used unchecked, so each caller tests ready() first.
bool DischargerQNR::send(int code, const std::string& payload, const char* success_text, const char* failure_text,
                         int& tries_left) {
    return send_counting_tries(*driver_manager_, dsg_id_[0], code, payload, success_text, failure_text, tries_left);
}

int DischargerQNR::discharger_start_cc(float current, float /*voltage*/, float /*rated_voltage*/) {
    if (!ready()) return -1;
    Json::Value set;
    set["discharge_current"] = Json::UInt(centiamps(current));
    const std::string payload = json_command_text(set);
    LOG_DEBUG("protocol_discharger_qnr 下发cjson:%s", payload.c_str());

    // The current command and the power-on command share one budget of three tries.
    int tries = kTries;
    // Power-on is sent only after the current was accepted. If the current needed two tries, one
    // is left for the power-on.
    if (!send(kSetCurrentCommand, payload, "放电设备模块,设置信息成功", "放电设备模块,设置信息失败", tries)) return 10;

    if (!send(kPowerOnCommand, signal_command("140800280010"), "放电设备模块,开机成功", "放电设备模块,开机失败", tries)) return 11;
    return 0;
}

int DischargerQNR::discharger_set_current(float current, float /*voltage*/) {
    if (!ready()) {
        LOG_ERROR("qnr discharger_set_current: driver not initialized");
        return 10;
    }
    Json::Value set;
    set["discharge_current"] = Json::UInt(centiamps(current));
    // The start sends the same command code without this field.
    set["signal_id"] = "140800320010";
    const std::string payload = json_command_text(set);
    LOG_DEBUG("qnr discharger_set_current 下发cjson:%s", payload.c_str());
    int tries = kTries;
    return send(kSetCurrentCommand, payload, "放电设备模块,设置信息成功", "放电设备模块,设置信息失败", tries) ? 0 : 10;
}

int DischargerQNR::discharger_finish() {
    if (!ready()) {
        LOG_ERROR("放电设备模块:discharger_qnr,关机失败,驱动未初始化");
        // The missing setup gives the same 8 as a refused power-off, so the caller cannot tell
        // them apart by the code.
        return 8;
    }
    const std::string payload = signal_command("140800300010");
    LOG_DEBUG("放电设备模块:discharger_qnr,关机指令:%s", payload.c_str());
    int tries = kTries;
    return send(kPowerOffCommand, payload, "放电设备模块,关机成功", "放电设备模块,关机失败", tries) ? 0 : 8;
}

int DischargerQNR::discharger_get_data(uint8_t index, const uint8_t* data, int length) {
    // Has to precede the decoding, because qnr_unit_frame receives no length and relies on the
    // frame being at least kFrameMin bytes.
    const int checked = check_frame(index, data, length, kMaxUnits, kFrameMin);
    if (checked != 0) return checked;
    const QnrUnitFrame f = qnr_unit_frame(data);
    cData_->dsg_module_voltage[index] = f.voltage;
    cData_->dsg_module_current[index] = f.current;
    cData_->dsg_module_capacity[index] = f.capacity;
    cData_->dsg_module_status[index] = f.status;
    // These four fields have no unit index: with several units, the frame decoded last overwrites
    // the values of the one before.
    cData_->internal_voltage = f.internal_voltage;
    cData_->external_voltage = f.external_voltage;
    cData_->internal_current = f.internal_current;
    cData_->external_current = f.external_current;
    LOG_DEBUG("QNRChargerDSG：放电功能 当前获取QNR放电状态:%d，电压:%f V，电流:%f A，容量:%f Ah 设置电流:%f A 风扇状态:%d "
              "错误码:%08x 内置电压:%f V 外置电压:%f V 内置电流:%f A 外置电流:%f A",
              f.status, static_cast<float>(cData_->dsg_module_voltage[index]),
              static_cast<float>(cData_->dsg_module_current[index]),
              static_cast<float>(cData_->dsg_module_capacity[index]), f.set_current, f.fan, f.error,
              static_cast<float>(cData_->internal_voltage), static_cast<float>(cData_->external_voltage),
              static_cast<float>(cData_->internal_current), static_cast<float>(cData_->external_current));
    // The block is already updated here, so a return value from a unit error does not mean the
    // frame was dropped, unlike the early return after check_frame.
    if (f.error == 0) return 0;
    log_unit_error(f.error);
    return static_cast<int>(f.error);
}

std::unique_ptr<DischargerBase> create_discharger_qnr() { return std::make_unique<DischargerQNR>(); }
