// The Modbus server of the plug-in loaded by krv-host on a station with the simulated instrument:
// real clients (libmodbus and mbpoll) read the live map over TCP and over the RTU line that krv-host
// links under the board root, and start, pause, continue and exit a discharge through the control
// block; the station takes the line's links away when it ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "ground/QBMS_F_Data_t.h"
#include "modbus/ModbusFixture.h"
#include "remote/ModbusRegisters.h"
#include "support/Process.h"
#include "support/SqliteFile.h"
#include "support/Station.h"

namespace {

// A program found on the search path, as a shell would find it ("" when none is there).
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = dirs.find(':', at);
        const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

constexpr size_t kDeviceState = 5376, kBlockTag = 0;

std::string tail(const std::string& text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

// The example instrument with a Modbus RTU slave configured on port 2 (address 5, 9600 baud) and
// the TCP server on a free loopback port.
class ModbusStation : public Station {
public:
    ModbusStation() : Station(true), port(free_tcp_port()) {
        Json::Value devices = example("devices.json");
        Json::Value rtu(Json::objectValue);
        rtu["data_id"] = 150;
        rtu["name"] = "modbus slave";
        rtu["protocol"] = "qnrmodbusrtu";
        rtu["port"] = 2;
        rtu["params"]["addr"] = "5";
        rtu["params"]["param1"] = "9600";
        devices.append(rtu);
        Json::Value sim = example("sim.json");
        sim["frame_period_s"] = 0.2;
        write_files(devices, "log_level=4\nlog_max_size=4096\nlog_to_console=0\nlog_to_file=1\n", sim);
        EXPECT_TRUE(make_databases());
        // The port's setting (the settings row follows it at start-up) and the listen address.
        main_exec("UPDATE config SET value = '" + std::to_string(port) + "' WHERE key = 'eth0_port'");
        main_exec("INSERT INTO config (key, value) VALUES ('modbus_tcp_ip', '127.0.0.1')");
        ::unsetenv("CORVANE_MODBUS_TCP_PORT");
        start_host("150");
    }
    ~ModbusStation() override {
        for (modbus_t* c : clients) {
            modbus_close(c);
            modbus_free(c);
        }
    }

    void main_exec(const std::string& sql) {
        std::string err;
        EXPECT_TRUE(sqlite_exec(dir().file("KRVDevice.db"), sql, &err)) << err;
    }

    // Every module has reported and the first communication check has passed.
    bool wait_ready() {
        const bool seen = wait_until(20000, [&] {
            return block_u32(kBlockTag) == 1000 && modules_reported({"101", "102", "103", "111", "112"});
        });
        return seen && ready_for_start();
    }
    uint32_t state() const { return block_u32(kDeviceState); }
    bool wait_state(uint32_t s, int timeout_ms = 15000) {
        return wait_until(timeout_ms, [&] { return state() == s; });
    }

    std::string line() const { return dir().file("board/dev/unicomSP002-client"); }
    modbus_t* tcp() {
        modbus_t* c = modbus_new_tcp("127.0.0.1", port);
        modbus_set_response_timeout(c, 5, 0);  // a loaded machine's store can take seconds
        EXPECT_TRUE(wait_until(15000, [&] { return modbus_connect(c) == 0; })) << modbus_strerror(errno);
        clients.push_back(c);
        return c;
    }
    modbus_t* rtu() {
        modbus_t* c = modbus_new_rtu(line().c_str(), 9600, 'N', 8, 1);
        modbus_set_slave(c, 5);
        modbus_set_response_timeout(c, 5, 0);
        EXPECT_EQ(0, modbus_connect(c)) << line() << ": " << modbus_strerror(errno);
        clients.push_back(c);
        return c;
    }
    // One mbpoll run (PDU addresses, one poll): its options, then the values to write, if any.
    ProcessResult mbpoll(bool over_rtu, const std::vector<std::string>& options,
                         const std::vector<std::string>& values = {}) const {
        std::vector<std::string> argv = {on_path("mbpoll"), "-0", "-1", "-o", "2"};
        const std::vector<std::string> transport =
            over_rtu ? std::vector<std::string>{"-m", "rtu", "-b", "9600", "-P", "none", "-a", "5"}
                     : std::vector<std::string>{"-m", "tcp", "-p", std::to_string(port)};
        argv.insert(argv.end(), transport.begin(), transport.end());
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(over_rtu ? line() : "127.0.0.1");
        argv.insert(argv.end(), values.begin(), values.end());
        return run_process(argv);
    }

    int port;
    std::vector<modbus_t*> clients;
};

}  // namespace

TEST(ModbusStation, LibmodbusClientsRunADischargeOverTcpAndRtu) {
    ModbusStation st;
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    modbus_t* tcp = st.tcp();
    modbus_t* rtu = st.rtu();

    // The live map of the configured discharge instrument, the same over both transports.
    const std::vector<uint16_t> base = read_regs(tcp, 0x0000, 9);
    ASSERT_EQ(9u, base.size());
    EXPECT_EQ(2, base[0]);
    EXPECT_EQ(base, read_regs(rtu, 0x0000, 9));
    std::vector<uint16_t> dsg = read_regs(tcp, 0x1000, 0x15);
    ASSERT_EQ(0x15u, dsg.size());
    EXPECT_EQ(0, dsg[0x02]) << "idle";
    EXPECT_GT(get_float_registers(&dsg[0x07]), 45.0f) << "the string voltage";

    // Start over TCP with template 1 (10 A).
    EXPECT_EQ(0, write_regs(tcp, 0xF100, {201, 1}));
    ASSERT_TRUE(st.wait_state(DSG_RUN)) << st.controller_log();
    ASSERT_TRUE(wait_until(15000, [&] {
        const std::vector<uint16_t> r = read_regs(tcp, 0x1003, 2);
        return r.size() == 2 && get_float_registers(r.data()) > 9.0f;
    }));
    // (The message, with the log's end, is made only on a failure.)
    EXPECT_EQ(1, read_regs(rtu, 0x1002, 1).at(0))
        << "running, seen over the line; state " << st.state() << "; the log's end:\n"
        << tail(st.controller_log(), 6000);
    std::vector<uint16_t> cells = read_regs(rtu, 0x6000, 4);
    ASSERT_EQ(4u, cells.size());
    EXPECT_EQ(24u, get_u32_registers(cells.data())) << "the template's cells";
    EXPECT_GT(get_float_registers(&cells[2]), 1.8f) << "a lead-acid cell";

    // Pause and continue over the line, exit over TCP.
    EXPECT_EQ(2, write_reg(rtu, 0xF100, 202)) << "the line's own block has no template number yet";
    EXPECT_EQ(0, write_regs(rtu, 0xF100, {202, 1}));
    ASSERT_TRUE(st.wait_state(DSG_PAUSE)) << st.controller_log();
    EXPECT_EQ(0, write_reg(rtu, 0xF100, 203)) << "the stored template number is reused";
    ASSERT_TRUE(st.wait_state(DSG_RUN)) << st.controller_log();
    EXPECT_EQ(0, write_reg(tcp, 0xF100, 204));
    ASSERT_TRUE(wait_until(15000, [&] { return st.state() != DSG_RUN && st.state() != DSG_PAUSE; }))
        << st.controller_log();
    const std::string log = st.controller_log();
    EXPECT_TRUE(contains(log, "Control DSG: cmd=201 dsg_template_id=1"));
    EXPECT_TRUE(contains(log, "Control DSG: cmd=203 dsg_template_id=1"));
}

TEST(ModbusStation, MbpollReadsTheMapAndStartsAndStopsADischarge) {
    ASSERT_FALSE(on_path("mbpoll").empty()) << "mbpoll is installed by scripts/setup.sh";
    ModbusStation st;
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    ASSERT_TRUE(wait_until(15000, [&] { return st.mbpoll(false, {"-r", "0", "-c", "9"}).exit_code == 0; }));

    for (bool over_rtu : {false, true}) {
        SCOPED_TRACE(over_rtu ? "RTU" : "TCP");
        const ProcessResult base = st.mbpoll(over_rtu, {"-r", "0", "-c", "9"});
        EXPECT_EQ(0, base.exit_code) << base.err;
        EXPECT_TRUE(contains(base.out, "[0]: \t2")) << base.out;
        const ProcessResult state = st.mbpoll(over_rtu, {"-r", "4115", "-c", "2"});
        EXPECT_TRUE(contains(state.out, "[4115]: \t255")) << "never stopped: " << state.out << state.err;
        const ProcessResult volts = st.mbpoll(over_rtu, {"-t", "4:float", "-B", "-r", "4103", "-c", "1"});
        EXPECT_TRUE(contains(volts.out, "[4103]: \t")) << volts.out << volts.err;
        EXPECT_GT(std::atof(volts.out.substr(volts.out.find("[4103]:") + 8).c_str()), 45.0) << volts.out;
    }

    // Start over the line, exit over TCP.
    ProcessResult w = st.mbpoll(true, {"-r", "61696"}, {"201", "1"});
    EXPECT_EQ(0, w.exit_code) << w.out << w.err;
    ASSERT_TRUE(st.wait_state(DSG_RUN)) << st.controller_log();
    const ProcessResult cells = st.mbpoll(false, {"-t", "4:int", "-B", "-r", "24576", "-c", "1"});
    EXPECT_TRUE(contains(cells.out, "[24576]: \t24")) << cells.out << cells.err;
    w = st.mbpoll(false, {"-r", "61696"}, {"204", "1"});
    EXPECT_EQ(0, w.exit_code) << w.out << w.err;
    ASSERT_TRUE(wait_until(15000, [&] { return st.state() != DSG_RUN && st.state() != DSG_PAUSE; }))
        << st.controller_log();
    // A refused write is an exception for mbpoll too.
    w = st.mbpoll(false, {"-r", "61696"}, {"205", "1"});
    EXPECT_NE(0, w.exit_code) << w.out;
}

TEST(ModbusStation, ACleanEndTakesTheLinesLinksAway) {
    ModbusStation st;
    const std::string controller_end = st.dir().file("board/dev/unicomSP002");
    auto linked = [](const std::string& path) {
        struct stat sb;
        return ::lstat(path.c_str(), &sb) == 0;
    };
    ASSERT_TRUE(wait_until(15000, [&] { return contains(st.controller_log(), "Modbus RTU Server running on"); }))
        << read_file(st.dir().file("err.txt"));
    EXPECT_EQ(9u, read_regs(st.rtu(), 0x0000, 9).size()) << "the line serves";
    ASSERT_TRUE(linked(controller_end));
    ASSERT_TRUE(linked(st.line()));
    EXPECT_EQ(0, st.stop_host(15000)) << read_file(st.dir().file("err.txt"));
    EXPECT_FALSE(linked(controller_end));
    EXPECT_FALSE(linked(st.line()));
}
