// TCP clients that must not hold up the others: a client sending a request byte by byte, exceptions
// that libmodbus answers only after a pause, every slot taken by silent or busy clients, a flood of
// connections that never send a byte, and all of them at once beside a well-behaved client, which
// keeps being answered within its time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/ModbusHostiles.h"
#include "modbus/ModbusFixture.h"
#include "support/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a well-behaved client allows for an answer.
constexpr int kGoodTimeoutMs = 2000;

// A request with an MBAP header of this transaction id.
std::vector<uint8_t> tcp_request(uint16_t tid, const std::vector<uint8_t>& pdu) {
    const uint16_t len = static_cast<uint16_t>(pdu.size() + 1);
    std::vector<uint8_t> f = {static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid & 0xFF), 0, 0,
                              static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF), 1};
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

int raw_connect(int port, bool wait = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    EXPECT_TRUE(rc == 0 || (!wait && errno == EINPROGRESS)) << std::strerror(errno);
    return fd;
}

// The answers on a socket (each without its MBAP header) until `count` came or none came for
// `wait_ms`.
std::vector<std::vector<uint8_t>> answers(int fd, size_t count, int wait_ms) {
    std::vector<uint8_t> rx;
    std::vector<std::vector<uint8_t>> out;
    while (out.size() < count) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) break;
        uint8_t buf[1024];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        rx.insert(rx.end(), buf, buf + n);
        while (rx.size() >= 6 && rx.size() >= 6u + ((rx[4] << 8) | rx[5])) {
            const size_t total = 6u + ((rx[4] << 8) | rx[5]);
            out.emplace_back(rx.begin() + 7, rx.begin() + static_cast<long>(total));
            rx.erase(rx.begin(), rx.begin() + static_cast<long>(total));
        }
    }
    return out;
}

// A well-behaved client's polls: 125 registers every `every_ms` until `done()` holds (at most 60 s).
struct Polls {
    int polls = 0;
    int failures = 0;
};
template <class Done>
Polls poll_until(modbus_t* c, int every_ms, Done done) {
    Polls p;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!done(p) && Clock::now() < give_up) {
        const auto next = Clock::now() + std::chrono::milliseconds(every_ms);
        if (read_regs(c, 0x6000, 125).size() != 125u) ++p.failures;
        ++p.polls;
        std::this_thread::sleep_until(next);
    }
    return p;
}

class Clients : public ModbusFixture {
protected:
    void SetUp() override {
        start();
        set_model(0);
    }
};

}  // namespace

TEST_F(Clients, ASlowSenderIsClosedAtItsRequestsDeadlineAndHoldsUpNoOne) {
    modbus_t* good = tcp_client(kGoodTimeoutMs);
    const int slow = raw_connect(port_);
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
        // One byte of a read every 400 ms, each within libmodbus's byte time-out; the wait is on the
        // socket, so the server's close is seen at once.
        const std::vector<uint8_t> read = tcp_request(1, {0x03, 0x00, 0x00, 0x00, 0x09});
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        for (size_t k = 0; Clock::now() < give_up; ++k) {
            if (::send(slow, &read[k % read.size()], 1, MSG_NOSIGNAL) != 1) break;
            pollfd p = {slow, POLLIN, 0};
            uint8_t byte;
            if (::poll(&p, 1, 400) > 0 && ::recv(slow, &byte, 1, 0) <= 0) break;
        }
        closed = true;
    });
    int reads = 0, failures = 0;
    while (!closed.load()) {
        if (read_regs(good, 0x6000, 125).size() != 125u) ++failures;
        ++reads;
    }
    trickle.join();
    ::close(slow);
    EXPECT_EQ(0, failures) << "of " << reads << " reads while the slow client sent";
    EXPECT_TRUE(logged("Modbus TCP request not whole within 1000 ms, closing socket"));
    EXPECT_EQ(9u, read_regs(good, 0, 9).size());
}

TEST_F(Clients, ExceptionsAnsweredAtOnceAndTheNextRequestServed) {
    // Requests that libmodbus's reply answers only after sleeping its response time-out and flushing
    // the connection, which took the request behind them with it.
    struct Case {
        const char* name;
        std::vector<uint8_t> pdu;
        std::vector<uint8_t> answer;
    };
    const Case cases[] = {
        {"an unknown function", {0x2B, 0x0E, 0x01, 0x00}, {0xAB, 0x01}},
        {"diagnostics", {0x08, 0x00, 0x00, 0x12, 0x34}, {0x88, 0x01}},
        {"126 registers", {0x03, 0x60, 0x00, 0x00, 0x7E}, {0x83, 0x03}},
        {"no input register", {0x04, 0x00, 0x00, 0x00, 0x00}, {0x84, 0x01}},
        {"no coil", {0x01, 0x00, 0x00, 0x00, 0x00}, {0x81, 0x01}},
        {"no coil to write", {0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x8F, 0x01}},
        {"a write-read of nothing", {0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00},
         {0x97, 0x01}},
    };
    const int fd = raw_connect(port_);
    uint16_t tid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request and a read of the base block right behind it, in one segment.
        std::vector<uint8_t> both = tcp_request(++tid, c.pdu);
        const std::vector<uint8_t> read = tcp_request(++tid, {0x03, 0x00, 0x00, 0x00, 0x09});
        both.insert(both.end(), read.begin(), read.end());
        ASSERT_EQ(static_cast<ssize_t>(both.size()), ::send(fd, both.data(), both.size(), MSG_NOSIGNAL));
        const std::vector<std::vector<uint8_t>> got = answers(fd, 2, kGoodTimeoutMs);
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ(c.answer, got[0]);
        ASSERT_EQ(20u, got[1].size()) << "the read's answer";
        EXPECT_EQ(0x03, got[1][0]);
        EXPECT_EQ(2, got[1][3]) << "base block marker";
    }
    ::close(fd);
}

TEST_F(Clients, ANewcomerIsServedWhenEverySlotIsTaken) {
    struct Case {
        const char* name;
        bool busy;  // the clients in the slots keep reading
    };
    for (const Case& c : {Case{"silent clients", false}, Case{"busy clients", true}}) {
        SCOPED_TRACE(c.name);
        restart();
        std::vector<int> fds;
        for (size_t k = 0; k < MODBUS_TCP_MAX_CLIENTS; ++k) fds.push_back(raw_connect(port_, false));
        // The busy ones each keep one read of 125 registers in flight; a closed one stays closed.
        std::atomic<bool> done{false};
        std::atomic<unsigned> busy_answers{0};
        std::thread busy([&] {
            if (!c.busy) return;
            const std::vector<uint8_t> read = tcp_request(5, {0x03, 0x60, 0x00, 0x00, 125});
            std::vector<pollfd> p;
            for (int fd : fds) p.push_back(pollfd{fd, POLLOUT, 0});
            while (!done.load()) {
                if (::poll(p.data(), static_cast<nfds_t>(p.size()), 50) <= 0) continue;
                for (pollfd& q : p) {
                    if (q.fd < 0 || q.revents == 0) continue;
                    if (q.revents & POLLOUT) {
                        if (::send(q.fd, read.data(), read.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(read.size()))
                            q.fd = -1;
                        else
                            q.events = POLLIN;
                        continue;
                    }
                    uint8_t buf[512];
                    const ssize_t n = ::recv(q.fd, buf, sizeof(buf), MSG_DONTWAIT);
                    if (n <= 0) {
                        q.fd = -1;
                        continue;
                    }
                    ++busy_answers;
                    q.events = POLLOUT;  // answers of 125 registers come whole on loopback
                }
            }
        });
        // The newcomers connect behind them (the server takes connections in order).
        if (c.busy) {
            EXPECT_TRUE(wait_until(15000, [&] { return busy_answers.load() >= 10 * MODBUS_TCP_MAX_CLIENTS; }))
                << "the busy clients got going";
        }
        for (int k = 0; k < 5; ++k) {
            modbus_t* newcomer = tcp_client(kGoodTimeoutMs);
            EXPECT_EQ(125u, read_regs(newcomer, 0x6000, 125).size()) << "newcomer " << k;
        }
        EXPECT_TRUE(logged("Modbus TCP all 64 clients connected, closing socket"));
        done = true;
        busy.join();
        for (int fd : fds) ::close(fd);
    }
}

TEST_F(Clients, AWellBehavedClientIsAnsweredBesideASlowAFloodingAndFiftyOtherClients) {
    ModbusHostiles hostiles(port_, 50);
    hostiles.start();
    // The others are at it: the flooder has answers, the readers too.
    EXPECT_TRUE(wait_until(15000, [&] { return hostiles.flood_answers() > 100 && hostiles.other_answers() > 25; }));
    modbus_t* good = tcp_client(kGoodTimeoutMs);
    // 125 registers 20 times a second, until the slow sender was closed twice.
    const Polls p = poll_until(good, 50, [&](const Polls& q) { return hostiles.slow_closes() >= 2 && q.polls >= 40; });
    const unsigned flood = hostiles.flood_answers();
    hostiles.stop();
    EXPECT_EQ(0, p.failures) << "of " << p.polls << " reads";
    EXPECT_GE(hostiles.slow_closes(), 2u);
    EXPECT_GT(flood, 100u) << "the flooder kept being answered too";
}

namespace {

// Connections a second of the flood: what a single attacker's loop reaches on a board's link.
constexpr int kFloodRate = 6000;

// The lines of the log that hold `part`.
size_t lines_with(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace

TEST_F(Clients, APollerBesideAConnectionFloodFailsNoPoll) {
    modbus_t* good = tcp_client(kGoodTimeoutMs);
    ASSERT_EQ(125u, read_regs(good, 0x6000, 125).size());
    ConnectionFlood flood(port_, kFloodRate);
    flood.start();
    // Polls every 20 ms while the flood runs through every slot many times over.
    const Polls p = poll_until(
        good, 20, [&](const Polls& q) { return q.polls >= 100 && flood.connections() >= 20 * MODBUS_TCP_MAX_CLIENTS; });
    const unsigned connections = flood.connections();
    flood.stop();
    EXPECT_GE(connections, 20 * MODBUS_TCP_MAX_CLIENTS) << "the flood got going";
    EXPECT_EQ(0, p.failures) << "of " << p.polls << " polls beside " << connections << " connections";
    EXPECT_TRUE(logged("no whole request in")) << "flood connections made room for each other";
    EXPECT_FALSE(logged(" idle for ")) << "no answered client was closed";
}

TEST_F(Clients, AConnectionFloodLogsEachLineOnceAndCountsTheRest) {
    const size_t from = mark();
    ConnectionFlood flood(port_, kFloodRate);
    flood.start();
    EXPECT_TRUE(wait_until(60000, [&] { return flood.connections() >= 20 * MODBUS_TCP_MAX_CLIENTS; }));
    flood.stop();
    // The server still serves, then ends and gives the counts still open.
    EXPECT_EQ(9u, read_regs(tcp_client(kGoodTimeoutMs), 0, 9).size());
    stop();
    std::vector<std::string> lines = capture_lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
    EXPECT_EQ(1u, lines_with(lines, "Client connected, socket:"));
    // The first eviction and the first reset, the rest counted.
    EXPECT_EQ(1u, lines_with(lines, "Modbus TCP all 64 clients connected, closing socket"));
    EXPECT_LE(lines_with(lines, "Modbus TCP receive failed, closing socket"), 1u);
    EXPECT_LE(lines.size(), 20u) << "lines logged for " << flood.connections() << " connections";
    for (const char* count : {"Modbus TCP clients connected: ", "Modbus TCP clients closed for a newcomer: "})
        EXPECT_EQ(1u, lines_with(lines, count)) << count;
    EXPECT_TRUE(logged("more in the last", from));
}
