// Clients that a Modbus TCP server on loopback must serve beside a well-behaved one, all driven by one
// thread of their own:
// - a slow sender: one byte of a read request every 400 ms, connecting again whenever it is closed;
// - a flooder: 16 requests in flight at all times, every other one an exception (an unknown function,
//   a read of 126 registers), reading its answers as they come;
// - `others` further clients: every other one silent, the rest reading 125 registers every 100 ms.
// ConnectionFlood, below: connections that never send a byte, opened at a steady rate.
// Used by the Modbus tests and by bench_modbus_clients; header only.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

// Peers driven by a loop on a thread of their own, from start() until stop(); a derived class stops
// the loop in its destructor, before its members go.
class PeerLoop {
public:
    PeerLoop() = default;
    virtual ~PeerLoop() = default;
    PeerLoop(const PeerLoop&) = delete;
    PeerLoop& operator=(const PeerLoop&) = delete;

    void start() {
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

protected:
    virtual void run() = 0;
    std::atomic<bool> stop_{false};

private:
    std::thread thread_;
};

class ModbusHostiles : public PeerLoop {
public:
    ModbusHostiles(int port, int others) : port_(port), others_(others) {}
    ~ModbusHostiles() override { stop(); }
    // Answers the flooder and the reading clients got; how often the slow sender was closed.
    unsigned flood_answers() const { return flood_answers_.load(); }
    unsigned other_answers() const { return other_answers_.load(); }
    unsigned slow_closes() const { return slow_closes_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    enum Kind { SLOW, FLOOD, SILENT, READER };
    struct Peer {
        explicit Peer(Kind k) : kind(k) {}
        Kind kind;
        int fd = -1;
        size_t sent = 0;  // the slow sender: bytes of its request sent so far
        int in_flight = 0;
        Clock::time_point next;
        std::vector<uint8_t> rx;
    };

    static std::vector<uint8_t> request(uint16_t tid, const std::vector<uint8_t>& pdu) {
        const uint16_t len = static_cast<uint16_t>(pdu.size() + 1);
        std::vector<uint8_t> f = {static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid & 0xFF), 0, 0,
                                  static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF), 1};
        f.insert(f.end(), pdu.begin(), pdu.end());
        return f;
    }
    int connect_one() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        const timeval limit = {1, 0};  // a server that does not take the connection holds no one up
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    bool send_all(int fd, const std::vector<uint8_t>& bytes) const {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
    }
    void flood_one(Peer& p) {
        static const std::vector<uint8_t> kinds[] = {{0x03, 0x60, 0x00, 0x00, 125},
                                                     {0x2B, 0x0E, 0x01, 0x00},
                                                     {0x03, 0x00, 0x00, 0x00, 9},
                                                     {0x03, 0x60, 0x00, 0x00, 126}};
        ++tid_;
        if (send_all(p.fd, request(static_cast<uint16_t>(tid_), kinds[tid_ % 4]))) ++p.in_flight;
    }
    void drop(Peer& p) {
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
        p.sent = 0;
        p.in_flight = 0;
        p.rx.clear();
        if (p.kind == SLOW) ++slow_closes_;
    }
    // Whole answers at the front of a peer's bytes.
    int take_answers(Peer& p) {
        int n = 0;
        while (p.rx.size() >= 6) {
            const size_t total = 6u + ((p.rx[4] << 8) | p.rx[5]);
            if (p.rx.size() < total) break;
            p.rx.erase(p.rx.begin(), p.rx.begin() + static_cast<long>(total));
            ++n;
        }
        return n;
    }
    void act(Peer& p, Clock::time_point now) {
        if (p.fd < 0) {
            p.fd = connect_one();
            p.next = now;
            if (p.fd < 0) return;
        }
        switch (p.kind) {
            case SLOW:
                if (now >= p.next) {
                    static const std::vector<uint8_t> read = request(7, {0x03, 0x00, 0x00, 0x00, 9});
                    if (::send(p.fd, &read[p.sent % read.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                        drop(p);
                        return;
                    }
                    ++p.sent;
                    p.next = now + std::chrono::milliseconds(400);
                }
                break;
            case FLOOD:
                while (p.fd >= 0 && p.in_flight < 16) {
                    const int before = p.in_flight;
                    flood_one(p);
                    if (p.in_flight == before) break;
                }
                break;
            case READER:
                if (now >= p.next && p.in_flight == 0) {
                    if (send_all(p.fd, request(3, {0x03, 0x60, 0x00, 0x00, 125}))) ++p.in_flight;
                    p.next = now + std::chrono::milliseconds(100);
                }
                break;
            case SILENT:
                break;
        }
    }
    void run() override {
        std::vector<Peer> peers;
        peers.push_back(Peer(SLOW));
        peers.push_back(Peer(FLOOD));
        for (int k = 0; k < others_; ++k) peers.push_back(Peer(k % 2 == 0 ? SILENT : READER));
        std::vector<pollfd> fds(peers.size());
        while (!stop_.load()) {
            const Clock::time_point now = Clock::now();
            for (Peer& p : peers) act(p, now);
            for (size_t k = 0; k < peers.size(); ++k) fds[k] = pollfd{peers[k].fd, POLLIN, 0};
            if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), 20) <= 0) continue;
            for (size_t k = 0; k < peers.size(); ++k) {
                Peer& p = peers[k];
                if (p.fd < 0 || fds[k].revents == 0) continue;
                uint8_t buf[4096];
                const ssize_t n = ::recv(p.fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (n <= 0) {
                    drop(p);
                    continue;
                }
                p.rx.insert(p.rx.end(), buf, buf + n);
                const int answers = take_answers(p);
                p.in_flight -= answers;
                if (p.kind == FLOOD) flood_answers_ += static_cast<unsigned>(answers);
                if (p.kind == READER) other_answers_ += static_cast<unsigned>(answers);
            }
        }
        for (Peer& p : peers)
            if (p.fd >= 0) ::close(p.fd);
    }

    int port_;
    int others_;
    uint32_t tid_ = 0;
    std::atomic<unsigned> flood_answers_{0}, other_answers_{0}, slow_closes_{0};
};

// A flood of connections that never send a byte, `per_second` of them, on a thread of its own. It
// keeps at most `open_max` of its own connections open: beyond that it resets the oldest (no
// TIME_WAIT is left on this side), so that it runs for as long as it is asked to.
class ConnectionFlood : public PeerLoop {
public:
    ConnectionFlood(int port, int per_second, size_t open_max = 256)
        : port_(port), per_second_(per_second), open_max_(open_max) {}
    ~ConnectionFlood() override { stop(); }
    // Connections opened so far.
    unsigned connections() const { return connections_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    void reset(int fd) const {
        const linger abort_it = {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_it, sizeof(abort_it));
        ::close(fd);
    }
    void run() override {
        std::deque<int> open;
        sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const Clock::time_point begin = Clock::now();
        uint64_t made = 0;
        while (!stop_.load()) {
            const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
            const uint64_t due = static_cast<uint64_t>(seconds * per_second_);
            for (; made < due && !stop_.load(); ++made) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd < 0) break;
                if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 && errno != EINPROGRESS) {
                    ::close(fd);
                    continue;
                }
                open.push_back(fd);
                ++connections_;
                if (open.size() > open_max_) {
                    reset(open.front());
                    open.pop_front();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int fd : open) reset(fd);
    }

    int port_;
    int per_second_;
    size_t open_max_;
    std::atomic<unsigned> connections_{0};
};
