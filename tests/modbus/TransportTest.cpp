// The two transports: the RTU slave on a pseudo-terminal line with the faults of a real bus, the
// settings that switch a transport off, several TCP clients at once with a silent one closed, and
// the threads meeting: two clients writing one template, frames copied in while clients read.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "modbus/ModbusFixture.h"
#include "remote/ModbusRegisters.h"
#include "support/Process.h"

namespace {

// A read of the base block of slave 5 with its frame check sequence.
std::vector<uint8_t> rtu_read_base(uint8_t slave = 5) { return rtu_frame(slave, {0x03, 0x00, 0x00, 0x00, 0x09}); }

bool is_base_answer(const std::vector<uint8_t>& r) {
    return r.size() == 5u + 18u && r[0] == 5 && r[1] == 0x03 && r[2] == 18 && r[4] == 2;
}

class Transport : public ModbusFixture {
protected:
    // What comes back for these frames on the line with a read of the base block right behind them.
    std::vector<uint8_t> answers_with_a_read_behind(const std::vector<std::vector<uint8_t>>& frames) {
        std::vector<uint8_t> bus;
        for (const std::vector<uint8_t>& f : frames) bus.insert(bus.end(), f.begin(), f.end());
        const std::vector<uint8_t> ours = rtu_read_base();
        bus.insert(bus.end(), ours.begin(), ours.end());
        return raw_rtu(bus, 1000);
    }
};

}  // namespace

TEST_F(Transport, RtuSlaveKeepsServingThroughLineFaults) {
    start(true);
    set_model(0);
    modbus_t* client = rtu_client();
    const std::vector<uint16_t> base = read_regs(client, 0x0000, 9);
    ASSERT_EQ(9u, base.size());
    EXPECT_EQ(2, base[0]);

    EXPECT_TRUE(is_base_answer(raw_rtu(rtu_read_base())));

    struct Fault {
        const char* name;
        std::vector<uint8_t> bytes;
        bool dropped;  // the slave drops bytes up to a silence (and says so) before it frames again
    };
    std::vector<uint8_t> bad_crc = rtu_read_base();
    bad_crc.back() ^= 0x5A;
    std::vector<uint8_t> garbage;
    for (int k = 0; k < 40; ++k) garbage.push_back(static_cast<uint8_t>(k * 37 + 11));
    // Noise that begins with this slave's address, and the head of a long write to it that never
    // ends: a request right behind either lies inside what they began and is not answered.
    std::vector<uint8_t> noise;
    for (int k = 0; k < 30; ++k) noise.push_back(static_cast<uint8_t>(k * 53 + 5));
    std::vector<uint8_t> long_head = {5, 0x10, 0x11, 0x04, 0x00, 0x64, 0xC8, 0x00};
    for (std::vector<uint8_t>* f : {&noise, &long_head}) {
        const std::vector<uint8_t> ours = rtu_read_base();
        f->insert(f->end(), ours.begin(), ours.end());
    }
    const Fault faults[] = {
        {"a frame check error", bad_crc, true},
        // After a request to another slave the bus carries that slave's answer, which is ignored.
        {"a request for slave 6", rtu_read_base(6), false},
        {"a short frame", {0x05, 0x03, 0x00}, true},
        {"garbage", garbage, true},
        {"noise right before a request", noise, true},
        {"the head of a long write right before a request", long_head, true},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        const size_t from = mark();
        EXPECT_TRUE(raw_rtu(f.bytes, 300).empty()) << "nothing is answered";
        if (f.dropped) {
            EXPECT_TRUE(wait_logged("Modbus RTU frame dropped", 5000, from));
        }
        EXPECT_TRUE(is_base_answer(raw_rtu(rtu_read_base(), 1000))) << "the next request is";
    }

    // A write whose counts do not match is refused whole, over the line too.
    std::vector<uint8_t> bad_write = {0x05, 0x10, 0x11, 0x04, 0x00, 0x02, 0x02, 0x00, 0x09};
    append_crc(bad_write);
    const std::vector<uint8_t> answer = raw_rtu(bad_write, 1000);
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(0x90, answer[1]);
    EXPECT_EQ(0x03, answer[2]);

    // Each transport keeps its own control block.
    modbus_t* tcp = tcp_client();
    EXPECT_EQ(0, write_regs(tcp, 0xF100, {204, 2}));
    EXPECT_EQ((std::vector<uint16_t>{204, 2}), read_regs(tcp, 0xF100, 2));
    EXPECT_EQ((std::vector<uint16_t>{0, 0}), read_regs(client, 0xF100, 2));
}

TEST_F(Transport, RtuRequestRightAfterOtherFramesIsServed) {
    start(true);
    set_model(0);
    // Slave 6's answer to a read of 9 registers.
    std::vector<uint8_t> answer6 = {6, 0x03, 18};
    answer6.resize(21, 0);
    append_crc(answer6);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> before;  // what the bus carried right before the request
    };
    const Case cases[] = {
        {"a poll of slave 6 that gets no answer", {rtu_read_base(6)}},
        {"a poll of slave 6 and its answer", {rtu_read_base(6), answer6}},
        {"two polls of other slaves", {rtu_read_base(6), rtu_read_base(7)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(is_base_answer(answers_with_a_read_behind(c.before)));
    }

    // Two polls back to back: two answers.
    std::vector<uint8_t> two = rtu_read_base();
    two.insert(two.end(), two.begin(), two.end());
    const std::vector<uint8_t> answers = raw_rtu(two, 1000);
    ASSERT_EQ(46u, answers.size());
    EXPECT_TRUE(is_base_answer(std::vector<uint8_t>(answers.begin(), answers.begin() + 23)));
    EXPECT_TRUE(is_base_answer(std::vector<uint8_t>(answers.begin() + 23, answers.end())));

    // A request that a short gap splits (a converter, a master that writes it in two goes) is one frame.
    const std::vector<uint8_t> ours = rtu_read_base();
    EXPECT_TRUE(raw_rtu(std::vector<uint8_t>(ours.begin(), ours.begin() + 3), 100).empty());
    EXPECT_TRUE(is_base_answer(raw_rtu(std::vector<uint8_t>(ours.begin() + 3, ours.end()), 1000)));
}

TEST_F(Transport, RtuRequestsInsideOtherSlavesTrafficAreNeverCarriedOut) {
    start(true);
    set_model(0);
    // What a master and slave 7 put on the line: a write of registers to slave 7 whose data bytes
    // are `data`, slave 7's answer to it, a read of slave 7 and slave 7's answer holding `data`.
    auto write_to_7 = [&](const std::vector<uint8_t>& data) {
        std::vector<uint8_t> pdu = {0x10, 0x00, 0x20, 0x00, static_cast<uint8_t>(data.size() / 2),
                                    static_cast<uint8_t>(data.size())};
        pdu.insert(pdu.end(), data.begin(), data.end());
        return rtu_frame(7, pdu);
    };
    const std::vector<uint8_t> written_by_7 = rtu_frame(7, {0x10, 0x00, 0x20, 0x00, 0x04});
    const std::vector<uint8_t> read_of_7 = rtu_frame(7, {0x03, 0x00, 0x20, 0x00, 0x05});
    auto answer_of_7 = [&](const std::vector<uint8_t>& data) {
        std::vector<uint8_t> pdu = {0x03, static_cast<uint8_t>(data.size())};
        pdu.insert(pdu.end(), data.begin(), data.end());
        return rtu_frame(7, pdu);
    };
    // 204 with template 1 into the control block: exit the test.
    const std::vector<uint8_t> exit = rtu_frame(5, {0x10, 0xF1, 0x00, 0x00, 0x02, 0x04, 0x00, 0xCC, 0x00, 0x01});
    std::vector<uint8_t> padded_exit = exit;
    padded_exit.push_back(0x00);  // whole registers
    std::vector<uint8_t> read = rtu_read_base();
    read.insert(read.begin(), 0x00);
    read.push_back(0x00);  // whole registers, the read at an odd offset

    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> bus;
    };
    const Case cases[] = {
        {"an exit inside a write to slave 7", {write_to_7(padded_exit), written_by_7}},
        {"a read inside a write to slave 7", {write_to_7(read), written_by_7}},
        {"a read inside slave 7's answer", {read_of_7, answer_of_7(read)}},
        {"an exit inside slave 7's answer", {read_of_7, answer_of_7(padded_exit)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer to the read right behind the traffic is the only one.
        const std::vector<uint8_t> got = answers_with_a_read_behind(c.bus);
        EXPECT_TRUE(is_base_answer(got)) << got.size() << " bytes came back";
    }
    const std::vector<uint8_t> control = raw_rtu(rtu_frame(5, {0x03, 0xF1, 0x00, 0x00, 0x02}), 1000);
    EXPECT_EQ(rtu_frame(5, {0x03, 0x04, 0x00, 0x00, 0x00, 0x00}), control) << "the control block is untouched";
    EXPECT_FALSE(logged("Control execute"));
    // The same exit sent to this slave is carried out.
    EXPECT_EQ(rtu_frame(5, {0x10, 0xF1, 0x00, 0x00, 0x02}), raw_rtu(exit, 1000));
    EXPECT_TRUE(wait_logged("Control execute: dev=0 cmd=204"));
}

TEST_F(Transport, TheTcpPortHasOneSettingAndBothStoresAgree) {
    // The network settings' port (main file) and an older one in the settings row.
    const int other = free_tcp_port();
    main_sql("UPDATE config SET value = '" + std::to_string(port_) + "' WHERE key = 'eth0_port'");
    history_sql("UPDATE qnr_setting SET eth_port = '" + std::to_string(other) + "'");
    start();
    EXPECT_TRUE(logged("Modbus TCP Save Port:" + std::to_string(port_)));
    EXPECT_EQ(9u, read_regs(tcp_client(), 0, 9).size());
    EXPECT_EQ(std::to_string(port_), history_rows("SELECT eth_port FROM qnr_setting WHERE id = 1")[0][0]);
    // Every start serves the same port.
    restart();
    EXPECT_EQ(9u, read_regs(tcp_client(), 0, 9).size());

    // A main file that never held the port takes the settings row's.
    stop();
    main_sql("UPDATE config SET value = '' WHERE key = 'eth0_port'");
    restart();
    EXPECT_EQ(9u, read_regs(tcp_client(), 0, 9).size());
    EXPECT_EQ(std::to_string(port_), main_rows("SELECT value FROM config WHERE key = 'eth0_port'")[0][0]);
    // The display's settings read takes it the same way, so its next store keeps it.
    main_sql("UPDATE config SET value = '' WHERE key = 'eth0_port'");
    set_system_param sys;
    ASSERT_EQ(0, iface_db_read_system(&sys));
    EXPECT_EQ(std::to_string(port_), std::string(sys.eth_port));
    EXPECT_EQ(std::to_string(port_), main_rows("SELECT value FROM config WHERE key = 'eth0_port'")[0][0]);
}

TEST_F(Transport, SettingsThatSwitchATransportOff) {
    struct TcpCase {
        const char* port;
        const char* listen;
        const char* log;
    };
    const TcpCase tcp_cases[] = {
        {"abc", "127.0.0.1", "Modbus TCP Port Format Error, TCP function disabled"},
        {"", "127.0.0.1", "Modbus TCP Port Format Error, TCP function disabled"},
        {"0", "127.0.0.1", "Modbus TCP Port Num Error:0, TCP function disabled"},
        {"70000", "127.0.0.1", "Modbus TCP Port Num Error:70000, TCP function disabled"},
        {"PORT", "10.0.0.x", "Modbus TCP listen address 10.0.0.x is no IPv4 address, TCP function disabled"},
        {"PORT", "", "Modbus TCP Server listening on port"},
    };
    for (const TcpCase& c : tcp_cases) {
        SCOPED_TRACE(c.log);
        const std::string port = std::strcmp(c.port, "PORT") == 0 ? std::to_string(port_) : c.port;
        set_tcp_port(port);
        main_sql(std::string("UPDATE config SET value = '") + c.listen + "' WHERE key = 'modbus_tcp_ip'");
        const size_t from = mark();
        launch();
        EXPECT_TRUE(wait_logged(c.log, 15000, from));
        stop();
    }
    // The whole range of local addresses includes the loopback address.
    size_t from = mark();
    launch();
    ASSERT_TRUE(wait_logged("Modbus TCP Server listening on port", 15000, from));
    EXPECT_EQ(9u, read_regs(tcp_client(), 0, 9).size());
    stop();

    struct RtuCase {
        const char* name;
        std::vector<std::pair<int, std::string>> rows;  // port, extra parameters
        const char* log;
    };
    const RtuCase rtu_cases[] = {
        {"no row", {}, "Modbus RTU port invalid! Requires 1-4, got: 0"},
        {"port 5", {{5, R"({"addr":"5","param1":"9600"})"}}, "Modbus RTU port invalid! Requires 1-4, got: 5"},
        {"address 0", {{2, R"({"addr":"0","param1":"9600"})"}}, "Modbus RTU address invalid! Requires 1-247, got: 0"},
        {"address 248", {{2, R"({"addr":248,"param1":9600})"}}, "Modbus RTU address invalid! Requires 1-247, got: 248"},
        {"1200 baud", {{2, R"({"addr":"5","param1":"1200"})"}},
         "Modbus RTU baud invalid! Got: 1200, valid: 2400/4800/9600/19200/38400/57600/115200"},
        {"parameters that are no document", {{2, "addr=5"}}, "Modbus RTU address invalid! Requires 1-247, got: 0"},
        {"members of the wrong kind", {{2, R"({"addr":{"x":1},"param1":[9600]})"}},
         "Modbus RTU address invalid! Requires 1-247, got: 0"},
        {"two rows: the second counts", {{3, R"({"addr":"9","param1":"2400"})"}, {2, R"({"addr":7,"param1":19200})"}},
         "Modbus RTU Port:2 Addr:7 Baud:19200"},
    };
    for (const RtuCase& c : rtu_cases) {
        SCOPED_TRACE(c.name);
        main_sql("DELETE FROM device");
        int id = 150;
        for (const auto& r : c.rows)
            main_sql("INSERT INTO device (dev_type, port, model, extra_para, threshold_setting, added_by, device_id, "
                     "rid, device_vendor, batch_no, data_id, device_name, name, is_uploadB, auth_password, "
                     "bind_door_user, SO_OutputCapacity, SO_OutputUnit, SDoorAuthData, door_config) VALUES ('', " +
                     std::to_string(r.first) + ", 'qnrmodbusrtu', '" + r.second + "', '', '', '', '', '', '', " +
                     std::to_string(id++) + ", 'm', 'm', 0, '', '', '', '', '', '')");
        from = mark();
        launch();
        EXPECT_TRUE(wait_logged(c.log, 15000, from));
        if (std::strncmp(c.name, "two rows", 8) != 0) {
            EXPECT_TRUE(wait_logged("Modbus RTU params check failed, RTU function disabled", 15000, from));
        }
        stop();
    }
}

TEST_F(Transport, ClientsServedSideBySideAndASilentOneClosed) {
    ::setenv("CORVANE_MODBUS_IDLE_MS", "400", 1);
    start();
    set_model(0);
    // A client that connects and says nothing does not hold up the others.
    modbus_t* silent = tcp_client();
    modbus_t* half = tcp_client();
    const uint8_t part[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03};
    ASSERT_EQ(static_cast<ssize_t>(sizeof(part)), ::send(modbus_get_socket(half), part, sizeof(part), 0));
    modbus_t* busy = tcp_client();
    // The busy one reads on until the silent one is gone and the half request has missed its
    // deadline with its connection.
    int reads = 0, failures = 0;
    const bool both = wait_until(15000, [&] {
        if (read_regs(busy, 0, 9).size() != 9u) ++failures;
        ++reads;
        return logged("Modbus TCP client silent for 400 ms, closing socket") &&
               logged("Modbus TCP request not whole within 1000 ms, closing socket");
    });
    EXPECT_TRUE(both);
    EXPECT_EQ(0, failures) << "of " << reads;
    uint8_t byte;
    pollfd p = {modbus_get_socket(silent), POLLIN, 0};
    EXPECT_EQ(1, ::poll(&p, 1, 5000));
    EXPECT_EQ(0, ::recv(modbus_get_socket(silent), &byte, 1, MSG_DONTWAIT)) << "closed by the server";
    EXPECT_EQ(9u, read_regs(busy, 0, 9).size());
    // A new client is served afterwards.
    EXPECT_EQ(9u, read_regs(tcp_client(), 0, 9).size());
}

TEST_F(Transport, AClientSilentForTenSecondsIsClosed) {
    start();
    modbus_t* silent = tcp_client();
    uint8_t byte;
    pollfd p = {modbus_get_socket(silent), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 30000)) << "closed within half a minute";
    EXPECT_EQ(0, ::recv(modbus_get_socket(silent), &byte, 1, MSG_DONTWAIT)) << "closed by the server";
    EXPECT_TRUE(logged("Modbus TCP client silent for 10000 ms, closing socket"));
}

TEST_F(Transport, TwoWritersOfOneTemplateNeverRevertEachOther) {
    start(true);
    set_model(0);
    modbus_t* tcp = tcp_client();
    modbus_t* rtu = rtu_client();
    // The TCP client writes the time limit (slot register 12), the RTU master the cell spread (17).
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    std::thread a([&] {
        for (int k = 1; k <= kRounds; ++k)
            if (write_reg(tcp, 0x110C, static_cast<uint16_t>(1000 + k)) != 0) ++failures;
    });
    std::thread b([&] {
        for (int k = 1; k <= kRounds; ++k)
            if (write_reg(rtu, 0x1111, static_cast<uint16_t>(2000 + k)) != 0) ++failures;
    });
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    const std::string both = std::to_string(1000 + kRounds) + "," + std::to_string(2000 + kRounds);
    const std::string sql = "SELECT pre_time || ',' || bat_pd FROM qnr_dsg_event WHERE id = 1";
    wait_until(15000, [&] { return history_rows(sql)[0][0] == both; });
    EXPECT_EQ(both, history_rows(sql)[0][0]);
    const std::vector<uint16_t> slot = read_regs(tcp, 0x1100, 21);
    ASSERT_EQ(21u, slot.size());
    EXPECT_EQ(1000 + kRounds, slot[12]);
    EXPECT_EQ(2000 + kRounds, slot[17]);
}

TEST_F(Transport, ReadsNeverSeeAHalfCopiedBlock) {
    start();
    set_model(0);
    std::atomic<bool> done{false};
    // The controller's copy step: a whole new block under the server's lock, as fast as it goes.
    std::thread frames([&] {
        QBMS_F_Data_t block;
        for (float v = 1.0f; !done.load(); v += 1.0f) {
            block.device_model = 0;
            block.dsg_current = v;
            block.dsg_voltage = v;
            block.dsg_capacity = v;
            snapshot([&](QBMS_F_Data_t& b) { std::memcpy(static_cast<void*>(&b), &block, sizeof(block)); });
        }
    });
    modbus_t* client = tcp_client();
    int torn = 0;
    for (int k = 0; k < 300; ++k) {
        const std::vector<uint16_t> r = read_regs(client, 0x1003, 8);
        ASSERT_EQ(8u, r.size());
        const float current = get_float_registers(&r[0]);
        if (current != get_float_registers(&r[4]) || current != get_float_registers(&r[6])) ++torn;
    }
    done = true;
    frames.join();
    EXPECT_EQ(0, torn);
}
