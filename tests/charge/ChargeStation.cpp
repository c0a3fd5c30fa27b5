#include "charge/ChargeStation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>

#include "StationDb.h"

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

std::string sql_text(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out = "<none>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}
}  // namespace

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- HTTP listener -----------------------------------------------------------------------------

HttpListener::HttpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 8) != 0)
        throw std::runtime_error("http listener: cannot listen");
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpListener::~HttpListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<std::string> HttpListener::targets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

void HttpListener::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string request;
        char buf[1024];
        while (!contains(request, "\r\n\r\n")) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 1000) <= 0) break;
            const ssize_t n = ::read(c, buf, sizeof(buf));
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        std::istringstream line(request);
        std::string method, target;
        line >> method >> target;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            targets_.push_back(target);
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        if (::write(c, reply.data(), reply.size()) < 0) {
        }
        ::close(c);
    }
}

// ---- station -------------------------------------------------------------------------------------

ChargeStation::ChargeStation(const ChargeSim& s) {
    write_file(dir_.file("devices.json"), read_file(kSource + "/platform/station/devices.json"));
    write_file(dir_.file("corvane.conf"), "log_level=4\nlog_to_console=1\nlog_to_file=0\n");
    write_file(dir_.file("host.json"), "{\"web_base\": \"http://127.0.0.1:" + std::to_string(web_.port()) + "\"}\n");
    Json::Value sim = parse(read_file(kSource + "/platform/station/sim.json"));
    sim["cells"] = s.cells;
    sim["capacity_ah"] = s.capacity_ah;
    sim["initial_soc"] = s.initial_soc;
    sim["frame_period_s"] = s.frame_period_s;
    write_file(dir_.file("sim.json"), Json::writeString(Json::StreamWriterBuilder(), sim));
    if (!ensure_station_databases(dir_.path())) throw std::runtime_error("station databases");
    // The charge-only instrument.
    history_sql("UPDATE qnr_backend_event SET dev_type = 2;");
}

ChargeStation::~ChargeStation() {
    if (host_) {
        host_->terminate();
        host_->wait(8000);
    }
}

void ChargeStation::history_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir_.file("KRVDevice_history.db").c_str(), &db));
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(SQLITE_OK, rc) << (err ? err : "") << " in " << sql;
    sqlite3_free(err);
    sqlite3_close(db);
}

void ChargeStation::start(int check_period_ms) {
    if (check_period_ms > 0)
        ::setenv("CORVANE_CHG_CHECK_PERIOD_MS", std::to_string(check_period_ms).c_str(), 1);
    else
        ::unsetenv("CORVANE_CHG_CHECK_PERIOD_MS");
    host_.reset(new BackgroundProcess({KRV_HOST_PATH, "--station", dir_.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                       "--board-root", dir_.file("board"), "--run-for", "240"},
                                      dir_.file("out.txt"), dir_.file("err.txt")));
}

bool ChargeStation::wait_ready() {
    const std::vector<std::string> ids = {"101", "102", "103", "121", "122"};
    const bool reported = wait_until(10000, [&] {
        const Json::Value cache = parse(read_file(dir_.file("host-cache.json")));
        for (const auto& id : ids)
            if (!cache.isMember(id + ":time")) return false;
        return ::access(dir_.file("work-data.bin").c_str(), F_OK) == 0;
    });
    if (!reported) return false;
    // The controller's one-second check runs once the modules are known to it.
    wait_until(2500, [] { return false; });
    return true;
}

int ChargeStation::remote(int action, const std::string& json) {
    ProcessResult r = run_process({KRV_HOST_PATH, "ctl", "--station", dir_.path(), "0", std::to_string(action), json});
    EXPECT_EQ(0, r.exit_code) << r.err;
    return r.out.empty() ? -100 : std::atoi(r.out.c_str());
}

int ChargeStation::sim(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KRV_HOST_PATH, "sim", "--station", dir_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv).exit_code;
}

uint32_t ChargeStation::block_u32(size_t offset) {
    const std::string b = read_file(dir_.file("work-data.bin"));
    uint32_t v = 0;
    if (b.size() >= offset + 4) std::memcpy(&v, b.data() + offset, 4);
    return v;
}

float ChargeStation::block_f32(size_t offset) {
    const uint32_t u = block_u32(offset);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

uint8_t ChargeStation::block_u8(size_t offset) {
    const std::string b = read_file(dir_.file("work-data.bin"));
    return b.size() > offset ? static_cast<uint8_t>(b[offset]) : 0;
}

std::vector<Json::Value> ChargeStation::journal(const std::string& call) {
    std::vector<Json::Value> out;
    std::istringstream in(read_file(dir_.file("host-journal.jsonl")));
    std::string line;
    const std::string tag = "\"call\":\"" + call + "\"";
    while (std::getline(in, line)) {
        if (!contains(line, tag)) continue;
        out.push_back(parse(line));
    }
    return out;
}

std::vector<std::string> ChargeStation::events(const std::string& title) {
    std::vector<std::string> out;
    for (const Json::Value& rec : journal("ReportDeviceEvent"))
        if (rec["title"].asString() == title) out.push_back(rec["detail"].asString());
    return out;
}

std::vector<unsigned> ChargeStation::relay_words() {
    std::vector<unsigned> out;
    for (const Json::Value& rec : journal("WriteDeviceCommand")) {
        if (rec["data_id"].asUInt() != 101 || rec["code"].asInt() != 310) continue;
        const Json::Value payload = parse(rec["payload_text"].asString());
        out.push_back(payload["SetValue"].asUInt());
    }
    return out;
}

std::string ChargeStation::log() { return read_file(dir_.file("out.txt")); }

std::string ChargeStation::history_value(const std::string& sql) {
    return sql_text(dir_.file("KRVDevice_history.db"), sql);
}
