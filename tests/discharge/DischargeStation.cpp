#include "discharge/DischargeStation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>

namespace {
const std::string kSource = CORVANE_SOURCE_DIR;

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    std::string errs;
    reader->parse(text.data(), text.data() + text.size(), &v, &errs);
    return v;
}
}  // namespace

std::string to_text(const Json::Value& v) {
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    return Json::writeString(wb, v);
}

// ---- HTTP listener ---------------------------------------------------------------------------------

HttpListener::HttpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 8);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpListener::~HttpListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<std::string> HttpListener::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void HttpListener::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        std::string request;
        char buf[1024];
        for (int k = 0; k < 50 && request.find("\r\n\r\n") == std::string::npos; ++k) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(request.substr(0, request.find("\r\n")));
    }
}

// ---- station ---------------------------------------------------------------------------------------

DischargeStation::DischargeStation(const SimSettings& sim, double run_for_s) {
    Json::Value devices = parse(read_file(kSource + "/platform/station/devices.json"));
    for (Json::Value& d : devices)
        if (d["protocol"].asString() == "qnrchargerdsg" && d["params"]["param2"].asInt() == 0)
            d["params"]["param1"] = sim.unit_rating_a;
    write_file(dir_.file("devices.json"), to_text(devices));
    write_file(dir_.file("corvane.conf"), "log_level=4\nlog_max_size=4096\nlog_to_console=0\nlog_to_file=1\n");
    Json::Value host(Json::objectValue);
    host["web_base"] = "http://127.0.0.1:" + std::to_string(web_.port());
    write_file(dir_.file("host.json"), to_text(host));
    Json::Value s = parse(read_file(kSource + "/platform/station/sim.json"));
    s["capacity_ah"] = sim.capacity_ah;
    s["frame_period_s"] = sim.frame_period_s;
    write_file(dir_.file("sim.json"), to_text(s));
    host_ = new BackgroundProcess({KRV_HOST_PATH, "--station", dir_.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                   "--board-root", dir_.file("board"), "--run-for", std::to_string(run_for_s)},
                                  dir_.file("out.txt"), dir_.file("err.txt"));
}

DischargeStation::~DischargeStation() { delete host_; }

bool DischargeStation::block(QBMS_F_Data_t& out) {
    for (int k = 0; k < 5; ++k) {
        const std::string bytes = read_file(dir_.file("work-data.bin"));
        if (bytes.size() == sizeof(QBMS_F_Data_t)) {
            std::memcpy(static_cast<void*>(&out), bytes.data(), bytes.size());
            return true;
        }
    }
    return false;
}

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
        const Json::Value cache = parse(read_file(dir_.file("host-cache.json")));
        for (const char* id : {"101", "102", "103", "111", "112"})
            if (!cache.isMember(std::string(id) + ":time")) return false;
        return b.block_tag == 1000;
    };
    if (!wait_until(timeout_ms, seen)) return false;
    wait_until(2500, [] { return false; });
    return true;
}

int DischargeStation::ctl(int action, const std::string& text) {
    ProcessResult r =
        run_process({KRV_HOST_PATH, "ctl", "--station", dir_.path(), "0", std::to_string(action), text});
    if (r.exit_code != 0) return -1000;
    return std::atoi(r.out.c_str());
}

int DischargeStation::sim(uint32_t data_id, const std::string& op, const std::string& word) {
    std::vector<std::string> argv = {KRV_HOST_PATH, "sim", "--station", dir_.path(), std::to_string(data_id), op};
    if (!word.empty()) argv.push_back(word);
    return run_process(argv).exit_code;
}

std::vector<HostCall> DischargeStation::journal() {
    std::vector<HostCall> out;
    std::istringstream in(read_file(dir_.file("host-journal.jsonl")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"call\":\"SetCache\"") != std::string::npos ||
            line.find("\"call\":\"PublishDeviceData\"") != std::string::npos ||
            line.find("\"call\":\"GetCache\"") != std::string::npos)
            continue;
        HostCall c;
        c.rec = parse(line);
        if (c.rec.isObject()) out.push_back(c);
    }
    return out;
}

std::vector<HostCall> DischargeStation::calls_after_action(int action, size_t nth) {
    const std::vector<HostCall> all = journal();
    size_t seen = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        if (all[k].call() == "DeviceIoControl" && all[k].rec["code"].asInt() == action && seen++ == nth)
            return std::vector<HostCall>(all.begin() + static_cast<long>(k) + 1, all.end());
    }
    return {};
}

std::vector<HostCall> DischargeStation::calls_since(size_t mark) {
    const std::vector<HostCall> all = journal();
    if (mark >= all.size()) return {};
    return std::vector<HostCall>(all.begin() + static_cast<long>(mark), all.end());
}

std::vector<std::vector<std::string>> DischargeStation::query(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir_.file("KRVDevice_history.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::string DischargeStation::log() { return read_file(dir_.file("board/tmp/corvane/log/log.log")); }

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
    s["discharge_battery_check_switch"] = 1;
    s["device_voltage_protect"] = 60;
    s["device_current_protect"] = 120;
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
    const Json::Value p = parse(c.rec["payload_text"].asString());
    return p.isMember("SetValue") ? p["SetValue"].asInt() : -1;
}
