// The Modbus TCP server: port and listen address from the settings, clients served side by side on
// one thread (each request handled whole before the next), a client that stays silent too long closed.
#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "controller/iface_db.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "services/ModbusRegisters.h"
#include "services/ModbusServer.h"
#include "ground/ThreadName.h"

namespace {

// The main file's "config" key of the address to listen on; empty: every local address.
const char* const kListenKey = "modbus_tcp_ip";
// How long a client may stay silent before it is closed; CORVANE_MODBUS_IDLE_MS (100-3600000)
// shortens it for tests.
constexpr int kIdleDefaultMs = 60000;
// Clients served at once; more wait in the listen backlog.
constexpr size_t kMaxClients = 16;

// The whole text must be a decimal number within the range; anything else falls back to the
// default rather than being clamped: "5000" gives 5000, while "50" and "60s" both give 60000.
int idle_limit_ms() {
    const char* text = std::getenv("CORVANE_MODBUS_IDLE_MS");
    if (text == nullptr || *text == '\0') return kIdleDefaultMs;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 100 || v > 3600000) return kIdleDefaultMs;
    return static_cast<int>(v);
}

// The client list owns the descriptor, and close_client is what closes it. The time starts at the
// accept and is renewed after each receive that did not fail.
struct TcpClient {
    int fd;
    std::chrono::steady_clock::time_point last;
};

}  // namespace

// One libmodbus context and one register table serve all clients: the loop points the context at a
// client's socket just before receiving from it. A setup step that fails ends the thread and
// releases what was acquired so far.
void ModbusServer::ThreadTCP() {
    name_this_thread("krv-modbus-tcp");
    LOG_INFO("Modbus TCP register map size: %d registers", MODBUS_REGISTER_COUNT);
    Sqlite_db& db = SqliteDbHolder::Instance();
    // Test runs on a shared machine give the port through the environment (0: no server), so that no
    // test station listens on the instrument's port; the board leaves it unset.
    const char* port_env = std::getenv("CORVANE_MODBUS_TCP_PORT");
    std::string port_text;
    // A variable that is set wins over the settings even when empty; the empty text then fails the
    // number check below.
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
    // A port of 0 from the environment ends here, which is how a test run gets no server.
    if (port <= 0 || port > 65535) {
        LOG_WARN("Modbus TCP Port Num Error:%d, TCP function disabled", port);
        return;
    }
    const std::string listen_ip = db.ConfigGetKey(kListenKey);
    in_addr probe;
    // The parsed address is not used further; the call only checks the text before libmodbus gets
    // it.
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
    // The byte timeout limits the gap inside a request to half a second. Without it a client that
    // stops halfway through a request would hold up the others, as they share this thread.
    if (modbus_set_indication_timeout(ctx, 10, 0) != 0 || modbus_set_byte_timeout(ctx, 0, 500000) != 0) {
        LOG_ERROR("Modbus TCP receive timeout setup failed: %s", modbus_strerror(errno));
        modbus_free(ctx);
        return;
    }
    modbus_mapping_t* map = modbus_mapping_new(0, 0, MODBUS_REGISTER_COUNT, 0);
    if (map == nullptr) {
        LOG_ERROR("modbus_mapping_new failed: %s", modbus_strerror(errno));
        modbus_free(ctx);
        return;
    }
    std::memset(map->tab_registers, 0, MODBUS_REGISTER_COUNT * sizeof(uint16_t));
    int server = modbus_tcp_listen(ctx, 5);
    if (server < 0) {
        LOG_ERROR("modbus_tcp_listen failed: %s", modbus_strerror(errno));
        modbus_mapping_free(map);
        modbus_close(ctx);
        modbus_free(ctx);
        return;
    }
    LOG_INFO("Modbus TCP Server listening on port %d...", port);

    std::vector<TcpClient> clients;
    // Later entries move down by one, so a loop over the list must not advance its index after
    // this call. The context drops the socket too, because the system may give the closed number
    // to a new connection.
    auto close_client = [&](size_t k) {
        ::close(clients[k].fd);
        clients.erase(clients.begin() + static_cast<long>(k));
        modbus_set_socket(ctx, -1);
    };
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    bool waiting_logged = false;
    while (!stop_.load()) {
        if (clients.empty() && !waiting_logged) {
            LOG_DEBUG("Waiting for Modbus TCP client...");
            waiting_logged = true;
        }
        fd_set readable;
        FD_ZERO(&readable);
        int top = -1;
        // When the list is full the listening socket is left out; a waiting connection would
        // otherwise wake select again and again without being accepted.
        if (clients.size() < kMaxClients) {
            FD_SET(server, &readable);
            top = server;
        }
        for (const TcpClient& c : clients) {
            FD_SET(c.fd, &readable);
            if (c.fd > top) top = c.fd;
        }
        if (stop_fd_ >= 0) {
            FD_SET(stop_fd_, &readable);
            if (stop_fd_ > top) top = stop_fd_;
        }
        // Without clients the wait ends only with a connection or the stop; with clients, also when
        // the first of them has been silent too long.
        timeval tv = {0, 0};
        timeval* wait = nullptr;
        if (!clients.empty() || stop_fd_ < 0) {
            // Without a stop descriptor nothing can wake the wait, so the stop flag is looked at
            // every 200 ms.
            long wait_ms = 200;
            if (stop_fd_ >= 0) {
                auto first = clients.front().last;
                for (const TcpClient& c : clients) first = std::min(first, c.last);
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      first + std::chrono::milliseconds(idle_ms) - std::chrono::steady_clock::now())
                                      .count();
                // The cast drops fractions, so 1 ms is added to wake after the limit and not just
                // before it: 12.7 ms left becomes 12, then 13. A client already overdue by 5 ms
                // gives -4, raised to 1, since select rejects a negative time.
                wait_ms = std::max<long>(1, static_cast<long>(left) + 1);
            }
            tv.tv_sec = wait_ms / 1000;
            tv.tv_usec = (wait_ms % 1000) * 1000;
            wait = &tv;
        }
        const int ready = ::select(top + 1, &readable, nullptr, nullptr, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LOG_WARN("Modbus TCP select failed: %s", modbus_strerror(errno));
            // The pause keeps a lasting failure from turning the loop into a busy one.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        const auto now = std::chrono::steady_clock::now();

        // Requests first, oldest client first; a closed client leaves the list at once.
        for (size_t k = 0; k < clients.size();) {
            const int fd = clients[k].fd;
            // Waiting data is checked before the silence, so a client whose request arrives just
            // at the limit is still served.
            if (ready > 0 && FD_ISSET(fd, &readable)) {
                modbus_set_socket(ctx, fd);
                const int len = modbus_receive(ctx, query);
                if (len > 0) {
                    int error = 0;
                    // 7 is the length of the Modbus TCP header before the function code; the RTU
                    // slave passes 1 for its address byte.
                    ServeRequest(ctx, map, query, len, 7, &error);
                    if (error != 0) {
                        LOG_WARN("Modbus TCP reply failed, closing socket %d: %s", fd, modbus_strerror(error));
                        close_client(k);
                        continue;
                    }
                } else if (len < 0) {
                    LOG_WARN("Modbus TCP receive failed, closing socket %d: %s", fd, modbus_strerror(errno));
                    close_client(k);
                    continue;
                }
                // The clock is read again because serving may have taken a while since the time
                // taken before the loop.
                clients[k].last = std::chrono::steady_clock::now();
            } else if (now - clients[k].last >= std::chrono::milliseconds(idle_ms)) {
                LOG_WARN("Modbus TCP client silent for %d ms, closing socket %d", idle_ms, fd);
                close_client(k);
                continue;
            }
            ++k;
        }

        // If the list was full at the select and a client has closed since, the listening socket
        // is not in the set, and the connection is accepted in the next pass.
        if (ready > 0 && clients.size() < kMaxClients && FD_ISSET(server, &readable)) {
            const int fd = modbus_tcp_accept(ctx, &server);
            if (fd < 0) {
                if (errno != EINTR) {
                    LOG_WARN("Modbus TCP accept failed: %s", modbus_strerror(errno));
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                continue;
            }
            // A client that stops reading its replies could block the shared thread in a send;
            // after 2 seconds the send fails instead.
            const timeval send_timeout = {2, 0};
            if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout)) != 0) {
                LOG_WARN("Modbus TCP send timeout setup failed: %s", modbus_strerror(errno));
                ::close(fd);
                modbus_set_socket(ctx, -1);
                continue;
            }
            LOG_DEBUG("Client connected, socket:%d", fd);
            clients.push_back(TcpClient{fd, std::chrono::steady_clock::now()});
            waiting_logged = false;
        }
    }

    while (!clients.empty()) close_client(clients.size() - 1);
    ::close(server);
    // All sockets have been closed one by one by now, so the context is freed without
    // modbus_close.
    modbus_set_socket(ctx, -1);
    modbus_mapping_free(map);
    modbus_free(ctx);
}
