#include "cycle/CycleStation.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include <json/reader.h>
#include <json/writer.h>

#include "controller/iface_control.h"
#include "platform/host/api/StationDb.h"

namespace {
const std::string kSource = CORVANE_SOURCE_DIR;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool exec_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}
}  // namespace

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Json::Value parse_json(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    std::string errs;
    reader->parse(text.data(), text.data() + text.size(), &v, &errs);
    return v;
}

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

CycleStation::CycleStation(int run_for_s, double initial_soc) {
    write_file(dir_.file("devices.json"), read_file(kSource + "/platform/station/devices.json"));
    write_file(dir_.file("corvane.conf"), "log_max_size=2048\nlog_max_count=10\nlog_to_console=0\n");
    // No web service listens here: the notices are read from the journal.
    write_file(dir_.file("host.json"), "{\"web_base\": \"http://127.0.0.1:9\"}\n");
    Json::Value sim = parse_json(read_file(kSource + "/platform/station/sim.json"));
    sim["frame_period_s"] = 0.25;
    sim["initial_soc"] = initial_soc;
    write_file(dir_.file("sim.json"), Json::writeString(Json::StreamWriterBuilder(), sim));
    // The databases of a new station, made for the cycle instrument.
    ensure_station_databases(dir_.path());
    exec_sql(dir_.file("KRVDevice_history.db"), "update qnr_backend_event set dev_type=1");
    host_.reset(new BackgroundProcess({KRV_HOST_PATH, "--station", dir_.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                       "--board-root", dir_.file("board"), "--run-for", std::to_string(run_for_s)},
                                      dir_.file("out.txt"), dir_.file("err.txt")));
}

CycleStation::~CycleStation() { stop(); }

int CycleStation::stop() {
    if (!host_) return -1;
    host_->terminate();
    const int rc = host_->wait(10000);
    host_.reset();
    return rc;
}

int CycleStation::ctl(int action, const std::string& text) {
    ProcessResult r = run_process({KRV_HOST_PATH, "ctl", "--station", dir_.path(), "0", std::to_string(action), text});
    if (r.exit_code != 0 || r.out.empty()) return -100;
    return std::atoi(r.out.c_str());
}

int CycleStation::ctl(int action, const cycle_start_parm& settings) {
    return ctl(action, cycle_control_document(static_cast<uint8_t>(action), &settings));
}

int CycleStation::ctl_when_ready(int action, const std::string& text) {
    int result = -100;
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (::access(dir_.file("krv-host.sock").c_str(), F_OK) == 0) {
            result = ctl(action, text);
            // 14 a module not heard yet, 4 no group voltage measured yet.
            if (result != 14 && result != 4 && result != -100) return result;
        }
        sleep_ms(500);
    }
    return result;
}

int CycleStation::sim(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KRV_HOST_PATH, "sim", "--station", dir_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv).exit_code;
}

std::string CycleStation::log() const { return read_file(dir_.file("board") + "/tmp/corvane/log/log.log"); }
std::string CycleStation::journal() const { return read_file(dir_.file("host-journal.jsonl")); }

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
    return wait_until(timeout_ms, [&] {
        int n = 0;
        for (const std::string& s : states()) n += s == state;
        return n >= count;
    });
}

std::vector<Json::Value> CycleStation::records(const std::string& call) const {
    std::vector<Json::Value> out;
    std::istringstream in(journal());
    std::string line;
    while (std::getline(in, line)) {
        if (!has(line, "\"" + call + "\"")) continue;
        Json::Value rec = parse_json(line);
        if (rec["call"].asString() == call) out.push_back(rec);
    }
    return out;
}

std::vector<std::string> CycleStation::notices() const {
    std::vector<std::string> out;
    for (const Json::Value& rec : records("HttpGet")) {
        const std::string url = rec["url"].asString();
        if (has(url, "/discharge/chgdsg?")) out.push_back(url);
    }
    return out;
}

std::vector<TestRecordRow> CycleStation::test_records() const {
    std::vector<TestRecordRow> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir_.file("KRVDevice_history.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    // The controller may be writing the file: wait for its lock rather than read nothing.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "select work_id, data_type, stop_reason, capacity, test_time from qnr_data_management "
                           "order by id",
                           -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            TestRecordRow r;
            r.work_id = sqlite3_column_int64(st, 0);
            r.data_type = sqlite3_column_int(st, 1);
            r.stop_reason = sqlite3_column_int(st, 2);
            r.capacity = sqlite3_column_int64(st, 3);
            r.test_time = sqlite3_column_int64(st, 4);
            out.push_back(r);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

uint32_t CycleStation::block_u32(int offset) const {
    const std::string b = read_file(dir_.file("work-data.bin"));
    uint32_t v = 0;
    if (b.size() >= static_cast<size_t>(offset) + 4) std::memcpy(&v, b.data() + offset, 4);
    return v;
}

uint8_t CycleStation::block_u8(int offset) const {
    const std::string b = read_file(dir_.file("work-data.bin"));
    return b.size() > static_cast<size_t>(offset) ? static_cast<uint8_t>(b[offset]) : 0;
}

int16_t CycleStation::block_i16(int offset) const {
    const std::string b = read_file(dir_.file("work-data.bin"));
    int16_t v = 0;
    if (b.size() >= static_cast<size_t>(offset) + 2) std::memcpy(&v, b.data() + offset, 2);
    return v;
}
