/*
 * Controls an electronic load with JSON commands and decodes its short status frames. Start and
 * current change send the same set command, with no separate switch-on, and the stop uses its own
 * code. Commands go to the first unit id only, while frames are decoded for each unit index into
 * the shared block.
 */
#include "drivers/discharger/DischargerLoad.h"

#include <iostream>

#include <json/json.h>

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"
#include "drivers/DriverUtil.h"
#include "drivers/JsonCommand.h"

constexpr int DischargerLoad::kFrameMin;

namespace {
constexpr int kSetCommand = 310;
constexpr int kStopCommand = 320;
constexpr int kTries = 3;
constexpr unsigned kMaxUnits = 32;
}  // namespace

int DischargerLoad::send_cmd_with_retry(int code, const std::string& payload, const char* success_text,
                                        const char* failure_text, int failure_code) {
    // A fresh budget for each call, so tries spent on one command do not shorten the next. The
    // host service and id array are dereferenced unchecked: callers test ready() first.
    int tries = kTries;
    return send_counting_tries(*driver_manager_, dsg_id_[0], code, payload, success_text, failure_text, tries)
               ? 0
               : failure_code;
}

std::string DischargerLoad::set_payload(float current) const {
    return load_set_value_command(centiamps(current));
}

int DischargerLoad::discharger_start_cc(float current, float /*voltage*/, float /*rated_voltage*/) {
    // The start reports a missing setup as -1, the current change below as 10, the same code as a
    // failed command.
    if (!ready()) return -1;
    const std::string payload = set_payload(current);
    LOG_DEBUG("protocol_discharger_qnr 下发cjson:%s", payload.c_str());
    return send_cmd_with_retry(kSetCommand, payload, "放电设备模块,设置信息成功", "放电设备模块,设置信息失败", 10);
}

int DischargerLoad::discharger_set_current(float current, float /*voltage*/) {
    if (!ready()) {
        LOG_ERROR("qnr load_set_current: driver not initialized");
        return 10;
    }
    const std::string payload = set_payload(current);
    LOG_DEBUG("qnr load_set_current 下发cjson:%s", payload.c_str());
    return send_cmd_with_retry(kSetCommand, payload, "放电设备模块,设置信息成功", "放电设备模块,设置信息失败", 10);
}

int DischargerLoad::discharger_finish() {
    if (!ready()) return -1;
    return send_cmd_with_retry(kStopCommand, signal_command("140800300010"), "放电设备模块,关机成功", "放电设备模块,关机失败", 8);
}

int DischargerLoad::discharger_get_data(uint8_t index, const uint8_t* data, int length) {
    const int checked = check_frame(index, data, length, kMaxUnits, kFrameMin);
    if (checked != 0) return checked;
    // Current comes before voltage in this frame, and the scales differ: a word of 1250 is 12.5 A
    // at offset 4, and 48000 is 48 V at offset 6. Sixteen bits end at 655.35 A and 65.535 V.
    const uint16_t current_word = frame_u16(data + 4);
    const uint16_t voltage_word = frame_u16(data + 6);
    // Capacity and status of the unit are left as they were, because this frame supplies neither.
    cData_->dsg_module_current[index] = static_cast<float>(current_word / 100.0);
    cData_->dsg_module_voltage[index] = static_cast<float>(voltage_word / 1000.0);
    std::cout << "qnr_load_get_data: index=" << static_cast<unsigned>(index) << ",vol=" << voltage_word
              << "V/1000,cur=" << current_word << ",A/100" << std::endl;
    return 0;
}

std::unique_ptr<DischargerBase> create_discharger_load() { return std::make_unique<DischargerLoad>(); }
