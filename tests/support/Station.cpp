/*
 * Drives krv-host from outside: the files are written into a temporary folder, start_host launches
 * the process on it, and the other methods either run krv-host again as a short command or read
 * the files in that folder. No memory is shared with the host, so each reading is a snapshot and a
 * test has to poll for a change. The optional HttpListener answers on its own thread and shares
 * its request lines with the test under a mutex. It is created in the constructor because
 * write_files puts its port into host.json.
 */
#include "support/Station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <json/reader.h>
#include <json/writer.h>
#include "StationDb.h"
#include "support/SqliteFile.h"
#include "utilities/dwin/basic/dwin_charset.h"

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Json::Value parse_json(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    std::string errs;
    reader->parse(text.data(), text.data() + text.size(), &v, &errs);
    return v;
}

std::string to_text(const Json::Value& v) {
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    return Json::writeString(wb, v);
}

// ---- HTTP listener ---------------------------------------------------------------------------------

HttpListener::HttpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so test runs side by side don't collide;
    // getsockname then tells which one it was.
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 8) != 0)
        throw std::runtime_error("http listener: cannot listen");
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last because serve() uses the listening descriptor at once.
    thread_ = std::thread([this] { serve(); });
}

HttpListener::~HttpListener() {
    // The order matters: the flag ends serve()'s loop, the join waits for it, and only then is the
    // descriptor closed, so the thread never polls a closed one.
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<std::string> HttpListener::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> HttpListener::targets() {
    std::vector<std::string> out;
    // Works on the copy that requests() returns, so the lock isn't held while parsing; "GET /a
    // HTTP/1.1" gives "/a".
    for (const std::string& line : requests()) {
        std::istringstream in(line);
        std::string method, target;
        in >> method >> target;
        out.push_back(target);
    }
    return out;
}

void HttpListener::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The wait is limited to 100 ms so that stop_ is looked at regularly even when no client
        // connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string request;
        char buf[1024];
        // Reads until the blank line that ends the headers, as they may arrive in pieces. At most
        // 50 rounds of up to 100 ms each keep a silent client from holding the thread for more
        // than about 5 s.
        for (int k = 0; k < 50 && !contains(request, "\r\n\r\n"); ++k) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
        // The line is stored after the reply has gone out, so a client can have its answer shortly
        // before requests() shows the line; tests should wait for it. Without a line end, whatever
        // arrived is stored whole.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(request.substr(0, request.find("\r\n")));
    }
}

// ---- station ---------------------------------------------------------------------------------------

Station::Station(bool with_web) {
    if (with_web) web_.reset(new HttpListener);
}

// Runs before the members are destroyed, so the host is stopped before its folder is removed.
Station::~Station() { stop_host(10000); }

Json::Value Station::example(const std::string& name) {
    return parse_json(read_file(std::string(CORVANE_SOURCE_DIR) + "/platform/station/" + name));
}

void Station::write_files(const Json::Value& devices, const std::string& conf, const Json::Value& sim) {
    write_file(dir_.file("devices.json"), to_text(devices));
    write_file(dir_.file("corvane.conf"), conf);
    Json::Value host(Json::objectValue);
    // Without a listener the notices go to a closed port and are read from the journal.
    host["web_base"] = "http://127.0.0.1:" + std::to_string(web_ ? web_->port() : 9);
    write_file(dir_.file("host.json"), to_text(host));
    write_file(dir_.file("sim.json"), to_text(sim));
}

bool Station::make_databases() { return ensure_station_databases(dir_.path()); }

bool Station::history_exec(const std::string& sql, std::string* err) {
    return sqlite_exec(dir_.file("KRVDevice_history.db"), sql, err);
}

std::vector<std::vector<std::string>> Station::history_rows(const std::string& sql,
                                                            const std::string& null_text) const {
    return sqlite_rows(dir_.file("KRVDevice_history.db"), sql, null_text);
}

void Station::start_host(const std::string& run_for_s) {
    host_.reset(new BackgroundProcess({KRV_HOST_PATH, "--station", dir_.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                       "--board-root", dir_.file("board"), "--run-for", run_for_s},
                                      dir_.file("out.txt"), dir_.file("err.txt")));
}

int Station::stop_host(int wait_ms) {
    if (!host_) return -1;
    host_->terminate();
    const int rc = host_->wait(wait_ms);
    // Dropping the process makes a second stop return -1, which lets the destructor follow an
    // explicit stop.
    host_.reset();
    return rc;
}

ProcessResult Station::run_ctl(int action, const std::string& text) const {
    return run_process({KRV_HOST_PATH, "ctl", "--station", dir_.path(), "0", std::to_string(action), text});
}

ProcessResult Station::display(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {KRV_HOST_PATH, "display", "--station", dir_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

namespace {
std::vector<unsigned> numbers_of(const ProcessResult& r) {
    std::vector<unsigned> out;
    // A failed command gives an empty list, so callers can tell it from a reading of zeros.
    if (r.exit_code != 0) return out;
    std::istringstream in(r.out);
    unsigned v = 0;
    while (in >> v) out.push_back(v);
    return out;
}
}  // namespace

std::vector<unsigned> Station::display_words(const std::string& vp, int n) const {
    return numbers_of(display({"read", vp, std::to_string(n)}));
}

std::vector<unsigned> Station::display_curve(int channel) const {
    return numbers_of(display({"curve", std::to_string(channel)}));
}

std::string Station::display_text(const std::string& vp, int words) const {
    std::string gbk;
    for (unsigned w : display_words(vp, words)) {
        // Each word holds two bytes of text, the high one first, and a zero byte ends it: 0x4142
        // 0x4300 gives "ABC" and stops there.
        if ((w >> 8) == 0) break;
        gbk.push_back(static_cast<char>(w >> 8));
        if ((w & 0xFF) == 0) break;
        gbk.push_back(static_cast<char>(w & 0xFF));
    }
    char utf8[256];
    gbk_to_utf8(gbk.data(), gbk.size(), utf8, sizeof(utf8));
    const std::string t = utf8;
    const size_t a = t.find_first_not_of(" \n");
    const size_t b = t.find_last_not_of(" \n");
    // The check on a covers a text that is empty or all blanks, where both positions are npos.
    return a == std::string::npos ? "" : t.substr(a, b - a + 1);
}

int Station::display_page() const {
    const std::vector<unsigned> p = numbers_of(display({"page"}));
    return p.empty() ? -1 : static_cast<int>(p[0]);
}

int Station::sim(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {KRV_HOST_PATH, "sim", "--station", dir_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv).exit_code;
}

bool Station::modules_reported(const std::vector<std::string>& ids) const {
    // Before the cache file exists the text is empty and parses to null, which has no members, so
    // the answer is false for any id asked.
    const Json::Value cache = parse_json(read_file(dir_.file("host-cache.json")));
    for (const std::string& id : ids)
        if (!cache.isMember(id + ":time")) return false;
    return true;
}

namespace {
template <typename T>
T block_value(const std::string& block, size_t offset) {
    T v = 0;
    // A value is read only if it fits whole: a float at offset 12 needs a block of at least 16
    // bytes, otherwise the result stays 0. memcpy is used because the offset need not be aligned
    // for T.
    if (block.size() >= offset + sizeof(T)) std::memcpy(&v, block.data() + offset, sizeof(T));
    return v;
}
}  // namespace

uint32_t Station::block_u32(size_t offset) const {
    return block_value<uint32_t>(read_file(dir_.file("work-data.bin")), offset);
}
int16_t Station::block_i16(size_t offset) const {
    return block_value<int16_t>(read_file(dir_.file("work-data.bin")), offset);
}
uint8_t Station::block_u8(size_t offset) const {
    return block_value<uint8_t>(read_file(dir_.file("work-data.bin")), offset);
}
float Station::block_f32(size_t offset) const {
    return block_value<float>(read_file(dir_.file("work-data.bin")), offset);
}

std::string Station::journal_text() const { return read_file(dir_.file("host-journal.jsonl")); }

std::vector<Json::Value> Station::journal_records(const std::string& call) const {
    std::vector<Json::Value> out;
    std::istringstream in(journal_text());
    std::string line;
    while (std::getline(in, line)) {
        // A quick text search spares parsing most other records; the quoted name may also stand
        // elsewhere in a line, so the parsed member decides.
        if (!contains(line, "\"" + call + "\"")) continue;
        Json::Value rec = parse_json(line);
        if (rec["call"].asString() == call) out.push_back(rec);
    }
    return out;
}

std::string Station::controller_log() const { return read_file(dir_.file("board/tmp/corvane/log/log.log")); }

// The board temperature's place in the block.
constexpr size_t kBoardTemperatureOffset = 12;

bool Station::ready_for_start(int timeout_ms) const {
    const std::string line = "DeviceCommCheck : 全部模块通信正常";
    return wait_until(timeout_ms, [&] {
        // Both conditions are read afresh on each poll. A missing or short block file reads as 0
        // and so counts as not ready.
        return (contains(controller_log(), line) || contains(read_file(dir_.file("out.txt")), line)) &&
               block_f32(kBoardTemperatureOffset) != 0.0f;
    });
}
