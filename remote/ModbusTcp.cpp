// The Modbus TCP server: port and listen address from the settings, clients served side by side on
// one thread that never waits for any of them. Every socket is non-blocking and the thread frames the
// requests itself: a request must be whole within a deadline of its own from its first byte, a client
// that stays silent too long is closed, a client that takes no more answers is closed, and a newcomer
// finding every slot taken closes the oldest connection that has not yet sent a whole request, else
// the client idle the longest. The lines a flood of connections repeats are logged once and counted
// (LogTally.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller/iface_db.h"
#include "database/Sqlite_db.h"
#include "ground/ThreadName.h"
#include "ground/cc_log.h"
#include "remote/LogTally.h"
#include "remote/ModbusFrames.h"
#include "remote/ModbusRegisters.h"
#include "remote/ModbusServer.h"
#include "workmode/EnvPeriod.h"

namespace {

using Clock = std::chrono::steady_clock;

// The main file's "config" key of the address to listen on; empty: every local address.
const char* const kListenKey = "modbus_tcp_ip";
// How long a client may stay silent before it is closed; CORVANE_MODBUS_IDLE_MS (100-3600000)
// changes it for tests.
constexpr int kIdleDefaultMs = 10000;
// How long the listening socket is left alone after a failed accept (too many open files, say).
constexpr int kAcceptPauseMs = 200;

int idle_limit_ms() {
    return static_cast<int>(
        period_from_env("CORVANE_MODBUS_IDLE_MS", std::chrono::milliseconds(kIdleDefaultMs), 100, 3600000).count());
}

long ms_between(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool set_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

struct TcpClient {
    int fd;
    Clock::time_point last;         // connected, or its last request answered
    Clock::time_point frame_start;  // the first byte of the request being received came
    bool answered;                  // it has sent a whole request and been answered
    size_t used;                    // bytes received and not yet served
    uint8_t buf[2 * MODBUS_TCP_MAX_ADU_LENGTH];
};

// The client a newcomer closes when every slot is taken: the connection that has waited longest
// without sending a whole request (a connection flood's, a silent or a slow one), else the client
// idle the longest, so that no set of connections keeps out a newcomer or a client that is answered.
size_t client_to_close(const std::vector<TcpClient>& clients) {
    size_t pick = 0;
    for (size_t k = 1; k < clients.size(); ++k) {
        const TcpClient& c = clients[k];
        const TcpClient& p = clients[pick];
        if (c.answered != p.answered ? !c.answered : c.last < p.last) pick = k;
    }
    return pick;
}

// The lines a flood of connections repeats.
enum TcpLine {
    CONNECTED,
    WAITING,
    RECEIVE_FAILED,
    NOT_WHOLE,
    SILENT,
    EVICTED,
    REPLY_FAILED,
    ACCEPT_FAILED,
    SETUP_FAILED,
};
const LogTally::Kind kTcpLines[] = {
    {spdlog::level::debug, "Modbus TCP clients connected"},
    {spdlog::level::debug, "Modbus TCP waits for a client"},
    {spdlog::level::warn, "Modbus TCP clients closed after a failed receive"},
    {spdlog::level::warn, "Modbus TCP clients closed with a request not whole in time"},
    {spdlog::level::warn, "Modbus TCP silent clients closed"},
    {spdlog::level::warn, "Modbus TCP clients closed for a newcomer"},
    {spdlog::level::warn, "Modbus TCP clients closed after a failed reply"},
    {spdlog::level::warn, "Modbus TCP accepts failed"},
    {spdlog::level::warn, "Modbus TCP client sockets not set up"},
};

// The frame at the start of a client's bytes: its length when whole, 0 while it is not, -1 when
// its header is no request's.
int whole_frame(const TcpClient& c) {
    const int length = tcp_frame_length(c.buf, c.used);
    if (length <= 0) return length;
    return static_cast<size_t>(length) <= c.used ? length : 0;
}

}  // namespace

void ModbusServer::ThreadTCP() {
    name_this_thread("krv-modbus-tcp");
    LOG_INFO("Modbus TCP register map size: %d registers", MODBUS_REGISTER_COUNT);
    Sqlite_db& db = SqliteDbHolder::Instance();
    // Test runs on a shared machine give the port through the environment (0: no server), so that no
    // test station listens on the instrument's port; the board leaves it unset.
    const char* port_env = std::getenv("CORVANE_MODBUS_TCP_PORT");
    std::string port_text;
    if (port_env != nullptr) {
        port_text = port_env;
    } else if (!iface_db_tcp_port(&port_text)) {
        LOG_ERROR("Modbus TCP settings row 1 missing, TCP function disabled");
        return;
    }
    LOG_INFO("Modbus TCP Save Port:%s%s", port_text.c_str(), port_env != nullptr ? " (CORVANE_MODBUS_TCP_PORT)" : "");
    int port = 0;
    if (std::sscanf(port_text.c_str(), "%d", &port) != 1) {
        LOG_ERROR("Modbus TCP Port Format Error, TCP function disabled");
        return;
    }
    LOG_INFO("Modbus TCP Port Num:%d", port);
    if (port <= 0 || port > 65535) {
        LOG_WARN("Modbus TCP Port Num Error:%d, TCP function disabled", port);
        return;
    }
    const std::string listen_ip = db.ConfigGetKey(kListenKey);
    in_addr probe;
    if (!listen_ip.empty() && ::inet_pton(AF_INET, listen_ip.c_str(), &probe) != 1) {
        LOG_ERROR("Modbus TCP listen address %s is no IPv4 address, TCP function disabled", listen_ip.c_str());
        return;
    }
    const int idle_ms = idle_limit_ms();

    modbus_t* ctx = modbus_new_tcp(listen_ip.empty() ? nullptr : listen_ip.c_str(), port);
    if (ctx == nullptr) {
        LOG_ERROR("modbus_new_tcp failed: %s", modbus_strerror(errno));
        return;
    }
    modbus_mapping_t* map = modbus_mapping_new(0, 0, MODBUS_REGISTER_COUNT, 0);
    if (map == nullptr) {
        LOG_ERROR("modbus_mapping_new failed: %s", modbus_strerror(errno));
        modbus_free(ctx);
        return;
    }
    std::memset(map->tab_registers, 0, MODBUS_REGISTER_COUNT * sizeof(uint16_t));
    // The backlog holds as many connections as there are slots, so that a burst of them loses none.
    int server = modbus_tcp_listen(ctx, static_cast<int>(MODBUS_TCP_MAX_CLIENTS));
    if (server < 0 || !set_non_blocking(server)) {
        LOG_ERROR("modbus_tcp_listen failed: %s", modbus_strerror(errno));
        if (server >= 0) ::close(server);
        modbus_mapping_free(map);
        modbus_close(ctx);
        modbus_free(ctx);
        return;
    }
    LOG_INFO("Modbus TCP Server listening on port %d...", port);

    std::vector<TcpClient> clients;
    clients.reserve(MODBUS_TCP_MAX_CLIENTS);
    LogTally tally(kTcpLines, sizeof(kTcpLines) / sizeof(kTcpLines[0]));
    auto close_client = [&](size_t k) {
        ::close(clients[k].fd);
        clients.erase(clients.begin() + static_cast<long>(k));
        modbus_set_socket(ctx, -1);
    };
    Clock::time_point accept_paused_until = Clock::now();
    bool waiting_logged = false;
    std::vector<pollfd> fds;
    while (!stop_.load()) {
        Clock::time_point now = Clock::now();
        if (clients.empty() && !waiting_logged) {
            if (tally.Take(WAITING, now)) LOG_DEBUG("Waiting for Modbus TCP client...");
            waiting_logged = true;
        }
        // Wait for a connection, a client's bytes or the stop; a client whose served bytes already
        // hold its next request is not read from (it has enough), and then the wait ends at once. The
        // wait also ends at the first deadline: a request's, a silent client's, or a count of repeated
        // lines.
        long wait_ms = -1;
        auto until = [&](Clock::time_point t) {
            const long left = std::max<long>(0, ms_between(now, t) + 1);
            if (wait_ms < 0 || left < wait_ms) wait_ms = left;
        };
        const Clock::time_point count_due = tally.Flush(now);
        if (count_due != Clock::time_point::max()) until(count_due);
        fds.clear();
        const bool accepting = now >= accept_paused_until;
        fds.push_back(pollfd{accepting ? server : -1, POLLIN, 0});
        if (!accepting) until(accept_paused_until);
        fds.push_back(pollfd{stop_fd_, POLLIN, 0});
        for (const TcpClient& c : clients) {
            const bool pending = whole_frame(c) != 0;
            fds.push_back(pollfd{pending ? -1 : c.fd, POLLIN, 0});
            if (pending)
                wait_ms = 0;
            else if (c.used > 0)
                until(c.frame_start + std::chrono::milliseconds(MODBUS_TCP_FRAME_DEADLINE_MS));
            else
                until(c.last + std::chrono::milliseconds(idle_ms));
        }
        if (stop_fd_ < 0 && (wait_ms < 0 || wait_ms > 200)) wait_ms = 200;  // no stop event: look now and then
        const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(wait_ms));
        if (ready < 0 && errno != EINTR) {
            LOG_WARN("Modbus TCP poll failed: %s", modbus_strerror(errno));
            continue;
        }
        if (ready > 0 && fds[1].revents != 0) break;
        now = Clock::now();

        // Each client's new bytes, then at most one request of each in turn, so that a client that
        // sends many at once takes its turn like the others.
        for (size_t k = 0, f = 2; k < clients.size(); ++f) {
            TcpClient& c = clients[k];
            if (ready > 0 && fds[f].fd >= 0 && fds[f].revents != 0) {
                const ssize_t n = ::recv(c.fd, c.buf + c.used, sizeof(c.buf) - c.used, MSG_DONTWAIT);
                if (n > 0) {
                    if (c.used == 0) c.frame_start = now;
                    c.used += static_cast<size_t>(n);
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    if (tally.Take(RECEIVE_FAILED, now))
                        LOG_WARN("Modbus TCP receive failed, closing socket %d: %s", c.fd,
                                 modbus_strerror(n == 0 ? ECONNRESET : errno));
                    close_client(k);
                    continue;
                }
            }
            const int length = whole_frame(c);
            if (length < 0) {
                if (tally.Take(RECEIVE_FAILED, now))
                    LOG_WARN("Modbus TCP receive failed, closing socket %d: %s", c.fd, modbus_strerror(EMBBADDATA));
                close_client(k);
                continue;
            }
            if (length > 0) {
                modbus_set_socket(ctx, c.fd);
                int error = 0;
                ServeRequest(ctx, map, c.buf, length, 7, &error);
                if (error != 0) {
                    if (tally.Take(REPLY_FAILED, now))
                        LOG_WARN("Modbus TCP reply failed, closing socket %d: %s", c.fd, modbus_strerror(error));
                    close_client(k);
                    continue;
                }
                now = Clock::now();
                c.used -= static_cast<size_t>(length);
                std::memmove(c.buf, c.buf + length, c.used);
                c.last = now;
                c.frame_start = now;  // the next request's bytes waited for this answer, not for the client
                c.answered = true;
            } else if (c.used > 0 && ms_between(c.frame_start, now) >= MODBUS_TCP_FRAME_DEADLINE_MS) {
                if (tally.Take(NOT_WHOLE, now))
                    LOG_WARN("Modbus TCP request not whole within %d ms, closing socket %d",
                             MODBUS_TCP_FRAME_DEADLINE_MS, c.fd);
                close_client(k);
                continue;
            } else if (c.used == 0 && ms_between(c.last, now) >= idle_ms) {
                if (tally.Take(SILENT, now))
                    LOG_WARN("Modbus TCP client silent for %d ms, closing socket %d", idle_ms, c.fd);
                close_client(k);
                continue;
            }
            ++k;
        }

        if (ready > 0 && fds[0].fd >= 0 && fds[0].revents != 0) {
            const int fd = modbus_tcp_accept(ctx, &server);
            now = Clock::now();
            if (fd < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                    if (tally.Take(ACCEPT_FAILED, now))
                        LOG_WARN("Modbus TCP accept failed: %s", modbus_strerror(errno));
                    accept_paused_until = now + std::chrono::milliseconds(kAcceptPauseMs);
                }
                modbus_set_socket(ctx, -1);
                continue;
            }
            modbus_set_socket(ctx, -1);
            if (!set_non_blocking(fd)) {
                if (tally.Take(SETUP_FAILED, now))
                    LOG_WARN("Modbus TCP client socket setup failed: %s", modbus_strerror(errno));
                ::close(fd);
                continue;
            }
            if (clients.size() >= MODBUS_TCP_MAX_CLIENTS) {
                const size_t k = client_to_close(clients);
                if (tally.Take(EVICTED, now)) {
                    if (clients[k].answered)
                        LOG_WARN("Modbus TCP all %u clients connected, closing socket %d idle for %ld ms",
                                 static_cast<unsigned>(MODBUS_TCP_MAX_CLIENTS), clients[k].fd,
                                 ms_between(clients[k].last, now));
                    else
                        LOG_WARN("Modbus TCP all %u clients connected, closing socket %d, no whole request in %ld ms",
                                 static_cast<unsigned>(MODBUS_TCP_MAX_CLIENTS), clients[k].fd,
                                 ms_between(clients[k].last, now));
                }
                close_client(k);
            }
            if (tally.Take(CONNECTED, now)) LOG_DEBUG("Client connected, socket:%d", fd);
            TcpClient c;
            c.fd = fd;
            c.last = c.frame_start = now;
            c.answered = false;
            c.used = 0;
            clients.push_back(c);
            waiting_logged = false;
        }
    }

    tally.FlushAll(Clock::now());
    while (!clients.empty()) close_client(clients.size() - 1);
    ::close(server);
    modbus_set_socket(ctx, -1);
    modbus_mapping_free(map);
    modbus_free(ctx);
}
