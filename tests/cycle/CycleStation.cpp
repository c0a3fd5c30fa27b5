#include "cycle/CycleStation.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <json/reader.h>
#include <json/writer.h>

#include "controller/iface_control.h"

namespace {
const std::string kSource = CORVANE_SOURCE_DIR;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The command thread's report of the cycle settings sync (family 2002, command 20).
const char* const kStartupSyncDone = "控制命令运行完成: data_id=2002 action=20 ";

}  // namespace

cycle_start_parm cycle_settings(int order, int rest_minutes, int repeats, float dsg_ah, float chg_ah) {
    cycle_start_parm p;
    std::memset(&p, 0, sizeof(p));
    p.device_model = 1;
    p.operateOrder = static_cast<uint16_t>(order);
    p.transfer_interval = static_cast<uint16_t>(rest_minutes);
    p.repeat_set = static_cast<uint16_t>(repeats);
    // Discharge at 10 A down to 43.2 V at most, for 10 minutes at most or `dsg_ah`.
    p.discharge_voltage = 43.2f;
    p.discharge_current = 10.0f;
    p.discharge_duration = 10;
    p.discharge_capacity = dsg_ah;
    p.discharge_battery_check_switch = 1;
    p.discharge_battery_voltage_diff = 0.2f;
    p.min_battery_v = 1.8f;
    p.discharge_battery_number = 1;
    // Charge at 10 A and 2.35 V per cell, for 10 minutes at most or `chg_ah`.
    p.charge_ratio = 10;
    p.charge_voltage = 56.4f;
    p.charge_current = 10.0f;
    p.charge_duration = 10;
    p.charge_capacity = chg_ah;
    p.charge_floating_voltage = 54.0f;
    p.charge_work_mode = 0;
    p.charge_battery_check_switch = 1;
    p.battery_number = 24;
    p.charge_battery_voltage_diff = 0.2f;
    p.max_battery_v = 2.35f;
    p.charge_battery_number = 1;
    p.discharge_module_num = 2;
    p.discharge_module_max_current = 50;
    p.discharge_start_max_group_current = 50.0f;
    p.discharge_module_type = 0;
    p.charge_module_num = 2;
    p.charge_module_max_current = 20;
    p.charge_start_max_group_current = 20.0f;
    p.battery_module_num = 24;
    p.battery_series_num = 1;
    p.device_start_min_group_voltage = 40.0f;
    p.device_start_max_group_voltage = 60.0f;
    p.device_voltage_protect = 60;
    p.device_current_protect = 120;
    p.data_save_time = 1;
    p.temperature_threshold = 60.0f;
    p.relay_dsg_index = 4;
    p.relay_fan_index = 5;
    p.relay_dsg_channel = 1;
    p.relay_chg_index = 6;
    return p;
}

CycleStation::CycleStation(int run_for_s, double initial_soc) : Station(false) {
    Json::Value sim = example("sim.json");
    sim["frame_period_s"] = 0.25;
    sim["initial_soc"] = initial_soc;
    // No web service listens here: the notices are read from the journal.
    write_files(example("devices.json"), "log_max_size=2048\nlog_max_count=10\nlog_to_console=0\n", sim);
    // The databases of a new station, made for the cycle instrument.
    make_databases();
    history_exec("update qnr_backend_event set dev_type=1");
    start_host(std::to_string(run_for_s));
}

int CycleStation::stop() { return stop_host(10000); }

int CycleStation::ctl(int action, const std::string& text) {
    ProcessResult r = run_ctl(action, text);
    if (r.exit_code != 0 || r.out.empty()) return -100;
    return std::atoi(r.out.c_str());
}

int CycleStation::ctl(int action, const cycle_start_parm& settings) {
    return ctl(action, cycle_control_document(static_cast<uint8_t>(action), &settings));
}

int CycleStation::ctl_when_ready(int action, const std::string& text) {
    // The cycle page's start-up hands the stored settings to the work mode (command 20 of the display)
    // when it finds it standing by: a start landing between that look and the command would run on with
    // the stored capacities in place of its own.
    if (!wait_until(60000, [&] { return contains(log(), kStartupSyncDone); })) return -100;
    return ctl_before_startup_sync(action, text);
}

int CycleStation::ctl_before_startup_sync(int action, const std::string& text) {
    int result = -100;
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (::access(dir().file("krv-host.sock").c_str(), F_OK) == 0) {
            result = ctl(action, text);
            // 14 a module not heard yet, 4 no group voltage measured yet.
            if (result != 14 && result != 4 && result != -100) return result;
        }
        sleep_ms(500);
    }
    return result;
}

std::string CycleStation::log() const { return controller_log(); }
std::string CycleStation::journal() const { return journal_text(); }

std::vector<std::string> CycleStation::states() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    const std::string mark = "循环状态机 -> ";
    while (std::getline(in, line)) {
        const size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const std::string text = line.substr(at + mark.size());
        const size_t open = text.find('('), close = text.find(')');
        if (open != std::string::npos && close != std::string::npos && close > open)
            out.push_back(text.substr(open + 1, close - open - 1));
    }
    return out;
}

bool CycleStation::wait_state(const std::string& state, int count, int timeout_ms) const {
    const auto reached = [&] {
        int n = 0;
        for (const std::string& s : states()) n += s == state;
        return n >= count;
    };
    // Once krv-host has ended its run, the log grows no more: the wait is over.
    wait_until(timeout_ms, [&] { return reached() || !host_running(); });
    return reached();
}

std::vector<Json::Value> CycleStation::records(const std::string& call) const { return journal_records(call); }

std::vector<std::string> CycleStation::notices() const {
    std::vector<std::string> out;
    for (const Json::Value& rec : records("HttpGet")) {
        const std::string url = rec["url"].asString();
        if (contains(url, "/discharge/chgdsg?")) out.push_back(url);
    }
    return out;
}

std::vector<TestRecordRow> CycleStation::test_records() const {
    std::vector<TestRecordRow> out;
    for (const std::vector<std::string>& row : history_rows(
             "select work_id, data_type, stop_reason, capacity, test_time from qnr_data_management order by id")) {
        TestRecordRow r;
        r.work_id = std::strtoll(row[0].c_str(), nullptr, 10);
        r.data_type = std::atoi(row[1].c_str());
        r.stop_reason = std::atoi(row[2].c_str());
        r.capacity = std::strtoll(row[3].c_str(), nullptr, 10);
        r.test_time = std::strtoll(row[4].c_str(), nullptr, 10);
        out.push_back(r);
    }
    return out;
}
