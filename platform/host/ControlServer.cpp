/*
 * Serves a Unix stream socket on which a connection carries one JSON request line and gets at most
 * one answer line, and holds the client side of the same exchange. serve() gives an accepted
 * client a detached thread, where serve_client() passes what stands under "sim" or "display" to
 * its handler and takes other objects as a data_id, action and text call answered by a plain
 * number. clients_, guarded by clients_mutex_, counts these threads for the client limit and for
 * stop(). Completed calls and simulation requests other than "status" go into the host journal.
 */
#include "ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "HostJournal.h"
#include "ground/JsonText.h"

namespace {
// Longest request line, and how long one client may take to send it.
constexpr size_t kControlLineMax = 1u << 20;
constexpr int kRequestTimeoutMs = 2000;
// Clients served at once; a connection beyond them is answered -1 at once.
constexpr int kMaxClients = 8;

bool make_address(const std::string& path, sockaddr_un& addr, std::string& error) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The comparison keeps one byte for the terminating zero, which the memset has already put
    // there: with the 108 bytes Linux gives sun_path, a path may have 107 characters.
    if (path.size() >= sizeof(addr.sun_path)) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

// Reads one line within `timeout_ms` in all: a client that sends slowly or not at all is given up
// at the deadline, not after a wait per byte.
bool read_line(int fd, std::string& line, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[512];
    while (line.size() < kControlLineMax) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        // Peek first so that nothing after the line is consumed.
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_PEEK);
        // 0 means that the peer has closed, so a last line without its newline is refused.
        if (n <= 0) return false;
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
        // With "12\nab" waiting, take is 3 and "12" is appended, while "ab" stays in the socket.
        const size_t take = end ? static_cast<size_t>(end - buffer) + 1 : static_cast<size_t>(n);
        if (::recv(fd, buffer, take, 0) != static_cast<ssize_t>(take)) return false;
        line.append(buffer, end ? take - 1 : take);
        if (end) return true;
    }
    return false;
}

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error here; the default SIGPIPE would end the
        // whole process. The rest of the text is then dropped without a report.
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
}  // namespace

std::string json_string_member(const Json::Value& object, const char* key) {
    // isObject() comes first because looking up a member in another type of value is an error in
    // the library.
    if (!object.isObject() || !object.isMember(key) || !object[key].isString()) return std::string();
    return object[key].asString();
}

bool read_envelope(const Json::Value& request, int64_t& data_id, int& action, std::string& text) {
    if (!request.isObject()) return false;
    const Json::Value& id = request["data_id"];
    const Json::Value& code = request["action"];
    const Json::Value& payload = request["text"];
    // An absent field reads as null and takes its default: {"action":3} gives data id 0, action 3
    // and an empty text. A field of the wrong type refuses the request before any output is
    // written.
    if (!(id.isNull() || id.isInt64()) || !(code.isNull() || code.isInt()) || !(payload.isNull() || payload.isString()))
        return false;
    data_id = id.isNull() ? 0 : id.asInt64();
    action = code.isNull() ? 0 : code.asInt();
    text = payload.isNull() ? std::string() : payload.asString();
    return true;
}

ControlServer::~ControlServer() { stop(); }

namespace {
// The answer of a handler to a request object, or why there is none.
Json::Value handled(const ControlServer::SimHandler& handler, const Json::Value& request, const char* what,
                    const char* missing) {
    Json::Value reply;
    if (!request.isObject()) {
        // -4 marks a request of the wrong shape and -1 a station without this handler; a handler's
        // own reply passes through unchanged.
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
    // An empty indentation keeps the document on one line. The reader stops at the first newline,
    // so a line break inside would cut the answer short.
    wb["indentation"] = "";
    return Json::writeString(wb, reply) + "\n";
}
}  // namespace

std::string ControlServer::answer_sim(const Json::Value& request) {
    const Json::Value reply =
        handled(sim_handler_, request, "simulation", "this station runs no simulated instrument (no sim.json)");
    const std::string op = json_string_member(request, "op");
    // Refused requests are recorded too, with the result code from handled(); -1 stands in when a
    // reply names no result.
    if (op != "status") {
        Json::Value rec;
        rec["call"] = "SimControl";
        rec["op"] = op;
        if (request.isObject() && request.isMember("data_id")) rec["data_id"] = request["data_id"];
        if (request.isObject() && request.isMember("word")) rec["word"] = request["word"];
        if (request.isObject() && request.isMember("on")) rec["on"] = request["on"];
        rec["result"] = reply.get("result", -1);
        host_journal_append(rec);
    }
    return line_of(reply);
}

std::string ControlServer::answer_display(const Json::Value& request) {
    // Unlike simulation requests, display requests leave no journal record here.
    return line_of(handled(display_handler_, request, "display", "this station runs no simulated display"));
}

bool ControlServer::start(const std::string& path, Handler handler, std::string& error) {
    sockaddr_un addr;
    if (!make_address(path, addr, error)) return false;
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind() fails on a path that already exists, which is why a socket file left behind is
    // unlinked first.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 || ::listen(fd_, 8) < 0) {
        // The error text is taken before close(), which may change errno.
        error = std::string("control socket: ") + std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = path;
    handler_ = std::move(handler);
    // Set before the thread starts: serve() tests it at once and would return if it were still
    // false.
    running_ = true;
    thread_ = std::thread(&ControlServer::serve, this);
    return true;
}

// Client threads read this handler without a lock, so it has to be in place before start() lets
// clients in; the same holds for the display handler.
void ControlServer::set_sim_handler(SimHandler handler) { sim_handler_ = std::move(handler); }

void ControlServer::set_display_handler(SimHandler handler) { display_handler_ = std::move(handler); }

void ControlServer::stop() {
    // The exchange lets one caller through, so the destructor does nothing after an explicit
    // stop() or when start() never succeeded.
    if (!running_.exchange(false)) return;
    // The accept loop ends first, so that clients_ can no longer grow while it is waited on below.
    if (thread_.joinable()) thread_.join();
    {
        // Clients still being served finish within their read time and their call.
        std::unique_lock<std::mutex> lock(clients_mutex_);
        clients_done_.wait_for(lock, std::chrono::seconds(5), [this] { return clients_ == 0; });
    }
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
}

void ControlServer::serve() {
    while (running_) {
        pollfd p{fd_, POLLIN, 0};
        // The 200 ms limit brings the loop back to running_, so stop() is noticed even when no
        // client connects.
        if (::poll(&p, 1, 200) <= 0) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            if (clients_ >= kMaxClients) {
                write_all(client, "-1\n");
                ::close(client);
                continue;
            }
            // Counted before the thread exists, so stop() cannot see 0 while an accepted client
            // has yet to run.
            ++clients_;
        }
        // Each client has a thread of its own: one that is slow to send, or whose call takes long,
        // holds up no other.
        std::thread([this, client] {
            serve_client(client);
            ::close(client);
            std::lock_guard<std::mutex> lock(clients_mutex_);
            --clients_;
            // Notifying under the lock keeps a woken stop() from going on before notify_all() has
            // returned.
            clients_done_.notify_all();
        }).detach();
    }
}

void ControlServer::serve_client(int client) {
    std::string line;
    // A client that sends no full line in time is closed without an answer.
    if (!read_line(client, line, kRequestTimeoutMs)) return;
    Json::Value req;
    const bool parsed = json_parse_bounded(line, req) && req.isObject();
    // "sim" is looked at before "display", so a request holding both gets the simulation answer.
    if (parsed && req.isMember("sim")) {
        write_all(client, answer_sim(req["sim"]));
        return;
    }
    if (parsed && req.isMember("display")) {
        write_all(client, answer_display(req["display"]));
        return;
    }
    int64_t data_id = 0;
    int action = 0;
    std::string text;
    // Stays -1 for text that does not parse or has a field of the wrong type; such requests are
    // answered but not journaled.
    int result = -1;
    if (parsed && read_envelope(req, data_id, action, text)) {
        // The record is written once the call has answered; the calls it made meanwhile (on the
        // controller's threads) may come before it in the journal, so it carries when it was made.
        const double called = host_journal_now();
        // Up to kMaxClients threads can be in here at once, so the handler has to cope with
        // concurrent calls.
        result = handler_(data_id, action, text);
        Json::Value rec;
        rec["call"] = "DeviceIoControl";
        rec["called"] = called;
        rec["data_id"] = Json::Int64(data_id);
        rec["code"] = action;
        rec["payload_text"] = text;
        rec["result"] = result;
        host_journal_append(rec);
    }
    write_all(client, std::to_string(result) + "\n");
}

// False means that the exchange itself failed and error says why. A refusal by the host, such as
// -1 from a full server, is a true return with that number in result.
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
    // Far longer than the 2 seconds the server allows for a request, because the answer comes
    // after the handler has finished.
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
    // The key picks the branch in serve_client(): {"sim": {...}} reaches the simulation handler.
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
    // A full server's "-1" is valid JSON but no object, so it ends up here as an unreadable
    // answer.
    if (!json_parse_bounded(line, reply) || !reply.isObject()) {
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
    // Starts past the program name and the command word. For "krv-host sim --station lab on",
    // station becomes "lab" and rest holds "on". Without the option station keeps its value, a
    // repeated option overrides the earlier one, and a final "--station" with nothing after it
    // goes into rest.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--station" && i + 1 < argc)
            station = argv[++i];
        else
            rest.push_back(a);
    }
}

// Returns 2 when the station directory cannot be entered, 1 when the exchange fails and 0 when an
// answer object came back; that object may still carry an error from the handler.
int station_request(const std::string& station, const char* command, const char* key, const Json::Value& request,
                    Json::Value& reply) {
    // Entered before the socket is opened, so that a relative socket name resolves inside the
    // station. The new working directory stays in force for the rest of the process.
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
