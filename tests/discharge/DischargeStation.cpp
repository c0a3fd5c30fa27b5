/*
 * Runs a simulated discharge station and reads back what it did. The constructor writes the device
 * list, the log settings and the simulation settings before it starts the host. Commands then go
 * through the control and simulator entries, while results come from work-data.bin, the call
 * journal, the history database and the controller log. Call wait_ready before the first command,
 * since the host starts up on its own. The free functions at the end build a start document and
 * pick module writes and relay words out of journal records.
 */
#include "discharge/DischargeStation.h"

#include <sstream>

// ---- station ---------------------------------------------------------------------------------------

DischargeStation::DischargeStation(const SimSettings& sim, double run_for_s)
    : Station(true), modules_{"101", "102", "111", "112"} {
    Json::Value devices(Json::arrayValue);
    // Each entry is a copy, so the changes below reach only the list written for this station.
    for (Json::Value d : example("devices.json")) {
        if (d["protocol"].asString() == "qnrchargerdsg" && d["params"]["param2"].asInt() == 0)
            d["params"]["param1"] = sim.unit_rating_a;
        if (d["protocol"].asString() == "qnrmcc" && !sim.cell_monitor) continue;
        devices.append(d);
    }
    // wait_ready waits for every id in modules_, so an id is added only when its device is
    // configured; otherwise the wait would run into its timeout.
    if (sim.cell_monitor) modules_.push_back("103");
    if (sim.second_board) {
        Json::Value board = parse_json(R"({"data_id": 104, "name": "second voltage/current board",
            "protocol": "qnrvolcur", "params": {"addr": 3, "param1": 1, "param2": 1, "param3": 0}})");
        devices.append(board);
        modules_.push_back("104");
    }
    Json::Value s = example("sim.json");
    s["capacity_ah"] = sim.capacity_ah;
    s["frame_period_s"] = sim.frame_period_s;
    write_files(devices, "log_level=4\nlog_max_size=4096\nlog_to_console=0\nlog_to_file=1\n", s);
    start_host(std::to_string(run_for_s));
}

// A read whose size differs from the structure, such as a missing or partly written file, is tried
// again, up to five times without a pause. On false, out is left as it was.
bool DischargeStation::block(QBMS_F_Data_t& out) {
    for (int k = 0; k < 5; ++k) {
        const std::string bytes = read_file(dir().file("work-data.bin"));
        if (bytes.size() == sizeof(QBMS_F_Data_t)) {
            std::memcpy(static_cast<void*>(&out), bytes.data(), bytes.size());
            return true;
        }
    }
    return false;
}

// 0xFFFFFFFF stands for no readable block, so wait_state keeps polling instead of taking it for a
// real state.
uint32_t DischargeStation::device_state() {
    QBMS_F_Data_t b;
    return block(b) ? static_cast<uint32_t>(b.device_state) : 0xFFFFFFFFu;
}

bool DischargeStation::wait_state(uint32_t state, int timeout_ms) {
    return wait_until(timeout_ms, [&] { return device_state() == state; });
}

bool DischargeStation::wait_ready(int timeout_ms) {
    // The first communication check runs a second after start-up; every module must have been seen.
    const auto seen = [&] {
        QBMS_F_Data_t b;
        if (!block(b)) return false;
        return modules_reported(modules_) && b.block_tag == 1000;
    };
    // ready_for_start is asked once, and only after the modules were seen within the timeout.
    return wait_until(timeout_ms, seen) && ready_for_start();
}

// -1000 keeps a failed control call apart from the command's own result, which is parsed from the
// printed text.
int DischargeStation::ctl(int action, const std::string& text) {
    ProcessResult r = run_ctl(action, text);
    if (r.exit_code != 0) return -1000;
    return std::atoi(r.out.c_str());
}

int DischargeStation::sim(uint32_t data_id, const std::string& op, const std::string& word) {
    std::vector<std::string> args = {std::to_string(data_id), op};
    if (!word.empty()) args.push_back(word);
    return Station::sim(args);
}

// Cache and publish records are left out. Positions and sizes therefore count only the remaining
// records, and a mark for calls_since must come from this same filtered list.
std::vector<HostCall> DischargeStation::journal() {
    std::vector<HostCall> out;
    std::istringstream in(journal_text());
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"call\":\"SetCache\"") != std::string::npos ||
            line.find("\"call\":\"PublishDeviceData\"") != std::string::npos ||
            line.find("\"call\":\"GetCache\"") != std::string::npos)
            continue;
        HostCall c;
        c.rec = parse_json(line);
        if (c.rec.isObject()) out.push_back(c);
    }
    return out;
}

std::vector<HostCall> DischargeStation::calls_after_action(int action, size_t nth) {
    const std::vector<HostCall> all = journal();
    size_t seen = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        // The count rises only on a matching record, because the earlier conditions short-circuit.
        // With nth = 1 the first match compares 0 with 1 and is skipped, and the second compares 1
        // with 1 and is used.
        if (all[k].call() != "DeviceIoControl" || all[k].rec["code"].asInt() != action || seen++ != nth) continue;
        // The action's record follows the calls it made while it ran: those from when it was made on.
        const double called = all[k].rec.get("called", all[k].time()).asDouble();
        std::vector<HostCall> out;
        for (size_t j = 0; j < all.size(); ++j)
            if (j != k && (j > k || all[j].time() >= called)) out.push_back(all[j]);
        return out;
    }
    return {};
}

std::vector<HostCall> DischargeStation::calls_since(size_t mark) {
    const std::vector<HostCall> all = journal();
    if (mark >= all.size()) return {};
    return std::vector<HostCall>(all.begin() + static_cast<long>(mark), all.end());
}

std::vector<std::vector<std::string>> DischargeStation::query(const std::string& sql) { return history_rows(sql); }

std::string DischargeStation::log() { return controller_log(); }

// ---- helpers ---------------------------------------------------------------------------------------

Json::Value example_settings() {
    Json::Value s(Json::objectValue);
    s["device_model"] = 0;
    s["discharge_tmp_index"] = 0;
    s["battery_number"] = 24;
    s["discharge_current"] = 10.0;
    s["discharge_voltage"] = 43.2;
    s["min_battery_v"] = 1.8;
    s["discharge_duration"] = 600;
    s["discharge_capacity"] = 100.0;
    s["discharge_battery_number"] = 1;
    s["discharge_module_type"] = 0;
    s["discharge_module_num"] = 2;
    s["discharge_module_max_current"] = 50;
    s["battery_module_num"] = 24;
    s["battery_series_num"] = 1;
    s["device_start_min_group_voltage"] = 40.0;
    s["device_start_max_group_voltage"] = 60.0;
    s["discharge_start_max_group_current"] = 50.0;
    // 1 turns the cell checks off; a test that needs the low-cell stop sets 0.
    s["discharge_battery_check_switch"] = 1;
    s["device_voltage_protect"] = 60;
    s["device_current_protect"] = 120;
    // 0 uses the set current; 1 takes the current from discharge_resistor and 2 from
    // discharge_power, which is in kW: 0.25 at 50 V gives 5 A.
    s["discharge_mode_type"] = 0;
    s["discharge_resistor"] = 4.8;
    s["discharge_power"] = 0.5;
    s["discharge_battery_voltage_diff"] = 0.2;
    s["temperature_threshold"] = 60.0;
    s["data_save_time"] = 1;
    s["dsg_total_capacity"] = 0.0;
    s["dsg_total_time"] = 0;
    s["battery_type"] = 0;
    s["relay_dsg_index"] = 4;
    s["relay_fan_index"] = 5;
    s["relay_dsg_channel"] = 1;
    s["relay_chg_index"] = 6;
    s["storage_location"] = 0;
    return s;
}

std::vector<HostCall> writes(const std::vector<HostCall>& calls) {
    std::vector<HostCall> out;
    for (const HostCall& c : calls)
        if (c.call() == "WriteDeviceCommand") out.push_back(c);
    return out;
}

int relay_word(const HostCall& c) {
    if (c.call() != "WriteDeviceCommand" || c.rec["data_id"].asUInt() != 101) return -1;
    const Json::Value p = parse_json(c.rec["payload_text"].asString());
    return p.isMember("SetValue") ? p["SetValue"].asInt() : -1;
}
