// The relay switching of the core, its reports (to the display, the command queue and the host) and
// the board's temperature guard.
#include "workmode/DischargerCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <json/json.h>

#include "ground/cc_log.h"
#include "workmode/WorkModeHost.h"

uint8_t DischargerCore::over_temperature_count = 0;

namespace {

// Default text form of a float: up to six significant digits.
std::string float_text(float v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(v));
    return buf;
}

}  // namespace

bool DischargerCore::relay_write(uint16_t output, int value) {
    if (!relay_driver) {
        LOG_ERROR("relay_set: no relay driver, output:%d", output);
        return false;
    }
    if (output > CORE_MAX_RELAY_OUTPUT) {
        LOG_ERROR("relay_set: output %d out of range 0-%d", output, CORE_MAX_RELAY_OUTPUT);
        return false;
    }
    return relay_driver->relay_set(output, value);
}

int DischargerCore::control_air_switch_power_off() {
    const bool first = relay_write(relay_dsg_index, 1);
    pause(std::chrono::milliseconds(2000));
    const bool second = relay_write(relay_dsg_index, 0);
    int result = 0;
    if (!(first && second)) {
        LOG_ERROR("relay_set air switch fail *****************");
        result = 8;
    }
    pause(std::chrono::milliseconds(1000));
    return result;
}

int DischargerCore::control_contactor_switch(int on) {
    if (relay_dsg_channel == 0) return 0;
    int result = 0;
    for (uint16_t k = 0; k < 4; ++k) {
        if (!(relay_dsg_channel & (1u << k))) continue;
        LOG_DEBUG("------------------------接触器切换充放通道:%d--------------------------", k);
        // Any failed output fails the whole sequence.
        if (!relay_write(k, on)) result = 8;
        pause(std::chrono::milliseconds(200));
    }
    return result;
}

int DischargerCore::control_fan_switch(int on) { return relay_write(relay_fan_index, on) ? 1 : 0; }

int DischargerCore::control_chg_switch(int on) { return relay_write(relay_chg_index, on) ? 1 : 0; }

int DischargerCore::send_reason_to_ui(uint16_t reason, uint16_t kind) {
    return work_mode_host().post_stop_notice(reason, kind);
}

int DischargerCore::send_offline_to_cmd(int family, int action, uint16_t reason) {
    Json::Value root(Json::objectValue);
    root["reason_code"] = static_cast<Json::Int>(reason);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, root) + "\n";
    return submit_command ? submit_command(static_cast<int64_t>(family), action, text) : 0;
}

void DischargerCore::ReportStopEvent(const std::string& detail, bool charge) {
    if (!device_io) return;
    if (charge)
        device_io->ReportDeviceEvent(chg_data_id[0], "自动停止充电", detail);
    else
        device_io->ReportDeviceEvent(dsg_data_id[0], "自动停止放电", detail);
}

// A pass before the reading is due does nothing but wake the work thread: the thread sleeps until it is
// due. The few milliseconds past the due time keep the whole-second count of the check from falling
// short by a rounding.
std::chrono::milliseconds DischargerCore::temperature_wait(uint16_t interval) {
    const std::chrono::milliseconds second(1000);
    if (!mono_is_set(temperature_check_time)) return second;
    const MonoTime due = temperature_check_time + std::chrono::seconds(interval) + std::chrono::milliseconds(5);
    return std::max(second, std::chrono::duration_cast<std::chrono::milliseconds>(due - mono_clock()));
}

int DischargerCore::WorkTemperature(uint16_t interval, E_DEVICE_RUN_STATE state) {
    const MonoTime now = mono_clock();
    if (mono_is_set(temperature_check_time) &&
        std::chrono::duration_cast<std::chrono::seconds>(now - temperature_check_time).count() < interval)
        return 0;
    temperature_check_time = now;

    float temperature = 0.0f, humidity = 0.0f;
    if (!board_sensor || !board_sensor(temperature, humidity)) return 0;
    // The threshold is written by the settings sync under the block lock.
    float temperature_threshold = 0.0f;
    {
        std::lock_guard<std::mutex> lock(work_data_lock);
        work_data.board_temperature = temperature;
        work_data.board_humidity = humidity;
        temperature_threshold = this->temperature_threshold;
    }
    if (state != DSG_RUN && state != CHG_RUN) return 0;

    if (temperature > temperature_threshold) {
        if (over_temperature_count < 255) ++over_temperature_count;
        LOG_WARN("当前温度为 %f 度，超过阈值 %f 度 %d 次", temperature, temperature_threshold, over_temperature_count);
        pause(std::chrono::milliseconds(1000));
    }
    if (over_temperature_count > 5) {
        LOG_WARN("当前温度为 %f 度，超过阈值 %f 度 %d 次，停止放电！", temperature, temperature_threshold,
                 over_temperature_count);
        const std::string detail = "当前温度:" + float_text(temperature) + " 高于设置值:" +
                                   float_text(temperature_threshold) + "度" +
                                   std::to_string(over_temperature_count) + "次";
        if (device_io) device_io->ReportDeviceEvent(dsg_data_id[0], "自动停止充放电", detail);
        over_temperature_count = 0;
        return state == DSG_RUN ? 1 : 2;
    }
    return 0;
}
