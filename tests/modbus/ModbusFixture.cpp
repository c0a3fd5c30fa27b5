/*
 * Runs a ModbusServer inside the test process and talks to it as a client over loopback TCP or a
 * pseudo-terminal line. The constructor prepares the folder, port and environment the server
 * starts with; start() or restart() then launches it and waits for its log lines, so a test need
 * not guess when it listens. Tests feed it through snapshot() and SQL, and read back through
 * libmodbus clients or raw frames. The raw calls exist for requests and answers that must be seen
 * byte by byte. Clients and the line belong to the fixture, which releases them at the end.
 */
#include "modbus/ModbusFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "StationDb.h"
#include "support/Process.h"
#include "support/SqliteFile.h"

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reports. The
// socket is closed before the return, so the number is free at that moment but not reserved.
// Returns 0 when the bind or the lookup fails.
int free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The Modbus RTU checksum: CRC-16 started at 0xFFFF, shifted right with polynomial 0xA001, and
// appended low byte first. For 01 03 00 00 00 0A it appends C5 CD.
void append_crc(std::vector<uint8_t>& bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
}

// The slave address goes in before the checksum because the CRC covers it too.
std::vector<uint8_t> rtu_frame(uint8_t slave, std::vector<uint8_t> pdu) {
    pdu.insert(pdu.begin(), slave);
    append_crc(pdu);
    return pdu;
}


ModbusFixture::ModbusFixture() : capture_("modbus-test", 20000) {
    folder_.reset(new ModeFolder(dir_, "http://127.0.0.1:9"));
    port_ = free_tcp_port();
    ::unsetenv("CORVANE_MODBUS_TCP_PORT");
    // A template read waits for the database as long as a loaded machine may need: the tests judge
    // what it reads, and the one that holds the file shortens the wait.
    ::setenv("CORVANE_MODBUS_TEMPLATE_WAIT_MS", "10000", 1);
    ::setenv("CORVANE_BOARD_ROOT", dir_.file("board").c_str(), 1);
    // Needs port_ and the folder's database files, both set up above; the port has to be stored
    // before a server is launched.
    set_tcp_port(std::to_string(port_));
    main_sql("INSERT INTO config (key, value) VALUES ('modbus_tcp_ip', '127.0.0.1')");
}

// Clients are closed before the server stops, and the line goes last, once the server no longer
// uses it. A test must not free a client it was handed, or it would be freed twice here.
ModbusFixture::~ModbusFixture() {
    for (modbus_t* c : clients_) {
        modbus_close(c);
        modbus_free(c);
    }
    stop();
    if (line_fd_ >= 0) ::close(line_fd_);
    line_.reset();
    ::unsetenv("CORVANE_BOARD_ROOT");
    ::unsetenv("CORVANE_MODBUS_IDLE_MS");
    ::unsetenv("CORVANE_MODBUS_TEMPLATE_WAIT_MS");
}

void ModbusFixture::history_sql(const std::string& sql) {
    std::string err;
    EXPECT_TRUE(sqlite_exec(dir_.file("KRVDevice_history.db"), sql, &err)) << err << " in " << sql;
}

void ModbusFixture::main_sql(const std::string& sql) {
    std::string err;
    EXPECT_TRUE(sqlite_exec(dir_.file("KRVDevice.db"), sql, &err)) << err << " in " << sql;
}

std::vector<std::vector<std::string>> ModbusFixture::history_rows(const std::string& sql) {
    return sqlite_rows(dir_.file("KRVDevice_history.db"), sql);
}

std::vector<std::vector<std::string>> ModbusFixture::main_rows(const std::string& sql) {
    return sqlite_rows(dir_.file("KRVDevice.db"), sql);
}

void ModbusFixture::set_tcp_port(const std::string& text) {
    main_sql("UPDATE config SET value = '" + text + "' WHERE key = 'eth0_port'");
    history_sql("UPDATE qnr_setting SET eth_port = '" + text + "'");
}

// The device row, its port and the pseudo-terminal are set up before launch(), so the server finds
// them when it starts. A failing ASSERT leaves this method but not the calling test.
void ModbusFixture::start(bool with_rtu, const RtuSettings& rtu) {
    if (with_rtu) {
        std::vector<StationDeviceRow> rows = {{150, "modbus", "qnrmodbusrtu", rtu.extra_para}};
        ASSERT_TRUE(store_station_devices(dir_.path(), rows));
        main_sql("UPDATE device SET port = " + std::to_string(rtu.port));
        line_.reset(new PtyBridge);
        std::string error;
        ASSERT_TRUE(line_->open(dir_.file("board/dev/unicomSP00" + std::to_string(rtu.port)), line_path(), error))
            << error;
    }
    launch();
    ASSERT_TRUE(wait_logged("Modbus TCP Server listening on port", 15000));
    if (with_rtu) {
        ASSERT_TRUE(wait_logged("Modbus RTU Server running on", 15000));
    }
}

void ModbusFixture::restart() {
    // Marked before the launch: otherwise the previous server's listening line would satisfy the
    // wait at once.
    const size_t from = mark();
    launch();
    ASSERT_TRUE(wait_logged("Modbus TCP Server listening on port", 5000, from));
}

void ModbusFixture::launch() {
    // The old server is stopped first, since both would use the same port.
    stop();
    server_.reset(new ModbusServer);
    server_->Start();
}

void ModbusFixture::stop() {
    if (server_) server_->Stop();
    server_.reset();
}

// Needs a launched server. The change runs under the server's mutex, so it must not call
// snapshot() or set_model() itself: the lock is not recursive.
void ModbusFixture::snapshot(const std::function<void(QBMS_F_Data_t&)>& change) {
    std::lock_guard<std::mutex> lock(server_->GetMutex());
    change(*server_->GetData());
}

void ModbusFixture::set_model(uint8_t model) {
    snapshot([model](QBMS_F_Data_t& b) { b.device_model = model; });
}

modbus_t* ModbusFixture::tcp_client(int timeout_ms) {
    modbus_t* c = modbus_new_tcp("127.0.0.1", port_);
    // libmodbus takes seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    modbus_set_response_timeout(c, static_cast<uint32_t>(timeout_ms / 1000), static_cast<uint32_t>(timeout_ms % 1000) * 1000);
    EXPECT_EQ(0, modbus_connect(c)) << modbus_strerror(errno);
    clients_.push_back(c);
    return c;
}

modbus_t* ModbusFixture::rtu_client() {
    modbus_t* c = modbus_new_rtu(line_path().c_str(), 9600, 'N', 8, 1);
    modbus_set_slave(c, 5);
    modbus_set_response_timeout(c, 5, 0);
    EXPECT_EQ(0, modbus_connect(c)) << modbus_strerror(errno);
    clients_.push_back(c);
    return c;
}

namespace {
// Waits wait_ms for the first bytes, then 100 ms for more, until `enough` bytes came, a pause, a
// close or an error. May return more than `enough`, as a read takes whatever is there.
std::vector<uint8_t> read_for(int fd, int wait_ms, size_t enough) {
    std::vector<uint8_t> got;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) break;
        uint8_t buf[512];
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        if (got.size() >= enough) break;
        wait_ms = 100;  // the rest of a frame follows at once
    }
    return got;
}
}  // namespace

std::vector<uint8_t> ModbusFixture::raw_tcp(const std::vector<uint8_t>& pdu, int wait_ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    const uint16_t len = static_cast<uint16_t>(pdu.size() + 1);
    // The MBAP length counts the unit id and the PDU: a 5-byte PDU gives 6.
    std::vector<uint8_t> frame = {0x12, 0x34, 0, 0, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF), 1};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    EXPECT_EQ(static_cast<ssize_t>(frame.size()), ::send(fd, frame.data(), frame.size(), 0));
    std::vector<uint8_t> got = read_for(fd, wait_ms, 7);
    if (got.size() >= 6) {
        // The length field counts what follows the first six bytes: an exception answer has length
        // 3, so 9 bytes in all.
        const size_t total = 6u + ((got[4] << 8) | got[5]);
        if (got.size() < total) {
            const std::vector<uint8_t> more = read_for(fd, 300, total - got.size());
            got.insert(got.end(), more.begin(), more.end());
        }
    }
    ::close(fd);
    // Seven bytes are the header alone, so no PDU came; the caller sees an empty answer.
    if (got.size() <= 7) return {};
    return std::vector<uint8_t>(got.begin() + 7, got.end());
}

// The line is opened once, in raw mode so the terminal alters no bytes, and kept for later calls.
// Flushing the input drops late bytes of an earlier exchange. With 256 as the longest RTU frame, a
// shorter answer ends at the 100 ms pause.
std::vector<uint8_t> ModbusFixture::raw_rtu(const std::vector<uint8_t>& frame, int wait_ms) {
    if (line_fd_ < 0) {
        line_fd_ = ::open(line_path().c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(line_fd_, 0) << line_path();
        termios tio;
        ::tcgetattr(line_fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(line_fd_, TCSANOW, &tio);
    }
    ::tcflush(line_fd_, TCIFLUSH);
    EXPECT_EQ(static_cast<ssize_t>(frame.size()), ::write(line_fd_, frame.data(), frame.size()));
    return read_for(line_fd_, wait_ms, 256);
}

bool ModbusFixture::wait_logged(const std::string& part, int timeout_ms, size_t from) {
    return wait_until(timeout_ms, [&] { return capture_.logged(part, from); });
}

std::vector<uint16_t> read_regs(modbus_t* c, int addr, int count, int* code) {
    // A negative count cast to size_t would ask for a huge vector, so counts below 1 get one
    // element.
    std::vector<uint16_t> v(count > 0 ? static_cast<size_t>(count) : 1u);
    if (modbus_read_registers(c, addr, count, v.data()) == count) {
        if (code) *code = 0;
        v.resize(static_cast<size_t>(count));
        return v;
    }
    // libmodbus reports exception n as MODBUS_ENOBASE + n, so exception 2 gives 2. Its own errors
    // start at + 12 and, like a time-out, give -1.
    if (code) *code = errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 12 ? errno - MODBUS_ENOBASE : -1;
    return {};
}

// Returns 0 when the whole block was acknowledged, else the exception code or -1, as in read_regs.
int write_regs(modbus_t* c, int addr, const std::vector<uint16_t>& values) {
    if (modbus_write_registers(c, addr, static_cast<int>(values.size()), values.data()) ==
        static_cast<int>(values.size()))
        return 0;
    return errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 12 ? errno - MODBUS_ENOBASE : -1;
}

int write_reg(modbus_t* c, int addr, uint16_t value) {
    if (modbus_write_register(c, addr, value) == 1) return 0;
    return errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 12 ? errno - MODBUS_ENOBASE : -1;
}
