#include "ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "HostJournal.h"

namespace {
bool make_address(const std::string& path, sockaddr_un& addr, std::string& error) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

bool read_line(int fd, std::string& line, int timeout_ms) {
    char c;
    while (line.size() < (1u << 20)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
}  // namespace

ControlServer::~ControlServer() { stop(); }

namespace {
// The answer of a handler to a request object, or why there is none.
Json::Value handled(const ControlServer::SimHandler& handler, const Json::Value& request, const char* what,
                    const char* missing) {
    Json::Value reply;
    if (!request.isObject()) {
        reply["result"] = -4;
        reply["error"] = std::string("a ") + what + " request is an object";
    } else if (!handler) {
        reply["result"] = -1;
        reply["error"] = missing;
    } else {
        reply = handler(request);
    }
    return reply;
}

std::string line_of(const Json::Value& reply) {
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    return Json::writeString(wb, reply) + "\n";
}
}  // namespace

std::string ControlServer::answer_sim(const Json::Value& request) {
    const Json::Value reply =
        handled(sim_handler_, request, "simulation", "this station runs no simulated instrument (no sim.json)");
    const std::string op = request.isObject() ? request.get("op", "").asString() : "";
    if (op != "status") {
        Json::Value rec;
        rec["call"] = "SimControl";
        rec["op"] = op;
        if (request.isObject() && request.isMember("data_id")) rec["data_id"] = request["data_id"];
        if (request.isObject() && request.isMember("word")) rec["word"] = request["word"];
        rec["result"] = reply.get("result", -1);
        host_journal_append(rec);
    }
    return line_of(reply);
}

std::string ControlServer::answer_display(const Json::Value& request) {
    return line_of(handled(display_handler_, request, "display", "this station runs no simulated display"));
}

bool ControlServer::start(const std::string& path, Handler handler, std::string& error) {
    sockaddr_un addr;
    if (!make_address(path, addr, error)) return false;
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 || ::listen(fd_, 8) < 0) {
        error = std::string("control socket: ") + std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = path;
    handler_ = std::move(handler);
    running_ = true;
    thread_ = std::thread(&ControlServer::serve, this);
    return true;
}

void ControlServer::set_sim_handler(SimHandler handler) { sim_handler_ = std::move(handler); }

void ControlServer::set_display_handler(SimHandler handler) { display_handler_ = std::move(handler); }

void ControlServer::stop() {
    if (!running_.exchange(false)) return;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
}

void ControlServer::serve() {
    while (running_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string line;
        if (read_line(client, line, 2000)) {
            Json::Value req;
            Json::CharReaderBuilder rb;
            std::string errs;
            std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
            int result = -1;
            const bool parsed = reader->parse(line.data(), line.data() + line.size(), &req, &errs) && req.isObject();
            if (parsed && req.isMember("sim")) {
                write_all(client, answer_sim(req["sim"]));
                ::close(client);
                continue;
            }
            if (parsed && req.isMember("display")) {
                write_all(client, answer_display(req["display"]));
                ::close(client);
                continue;
            }
            if (parsed) {
                const int64_t data_id = req.get("data_id", 0).asInt64();
                const int action = req.get("action", 0).asInt();
                const std::string text = req.get("text", "").asString();
                result = handler_(data_id, action, text);
                Json::Value rec;
                rec["call"] = "DeviceIoControl";
                rec["data_id"] = Json::Int64(data_id);
                rec["code"] = action;
                rec["payload_text"] = text;
                rec["result"] = result;
                host_journal_append(rec);
            }
            write_all(client, std::to_string(result) + "\n");
        }
        ::close(client);
    }
}

bool control_call(const std::string& path, int64_t data_id, int action, const std::string& text, int& result,
                  std::string& error) {
    sockaddr_un addr;
    if (!make_address(path, addr, error)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
        error = std::string("cannot reach the host at ") + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    Json::Value req;
    req["data_id"] = Json::Int64(data_id);
    req["action"] = action;
    req["text"] = text;
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    write_all(fd, Json::writeString(wb, req) + "\n");
    std::string line;
    bool ok = read_line(fd, line, 30000);
    ::close(fd);
    if (!ok) {
        error = "no answer from the host";
        return false;
    }
    result = std::atoi(line.c_str());
    return true;
}

namespace {
// One request object under `key`, one answer object back.
bool object_call(const std::string& path, const char* key, const Json::Value& request, Json::Value& reply,
                 std::string& error) {
    sockaddr_un addr;
    if (!make_address(path, addr, error)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
        error = std::string("cannot reach the host at ") + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    Json::Value req;
    req[key] = request;
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    write_all(fd, Json::writeString(wb, req) + "\n");
    std::string line;
    bool ok = read_line(fd, line, 30000);
    ::close(fd);
    if (!ok) {
        error = "no answer from the host";
        return false;
    }
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    std::string errs;
    if (!reader->parse(line.data(), line.data() + line.size(), &reply, &errs) || !reply.isObject()) {
        error = "unreadable answer from the host: " + line;
        return false;
    }
    return true;
}
}  // namespace

bool sim_call(const std::string& path, const Json::Value& request, Json::Value& reply, std::string& error) {
    return object_call(path, "sim", request, reply, error);
}

void station_arguments(int argc, char** argv, std::string& station, std::vector<std::string>& rest) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--station" && i + 1 < argc)
            station = argv[++i];
        else
            rest.push_back(a);
    }
}

int station_request(const std::string& station, const char* command, const char* key, const Json::Value& request,
                    Json::Value& reply) {
    if (::chdir(station.c_str()) != 0) {
        std::fprintf(stderr, "krv-host %s: cannot enter %s: %s\n", command, station.c_str(), std::strerror(errno));
        return 2;
    }
    std::string error;
    if (!object_call(kControlSocketName, key, request, reply, error)) {
        std::fprintf(stderr, "krv-host %s: %s\n", command, error.c_str());
        return 1;
    }
    return 0;
}
