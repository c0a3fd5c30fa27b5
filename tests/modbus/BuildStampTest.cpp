// One build stamp for the whole plug-in: a station's about page (on the simulated display) and its
// Modbus version registers 1-6 (read by a libmodbus client over TCP) name the same build.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "modbus/ModbusFixture.h"
#include "support/Process.h"
#include "support/Station.h"

namespace {

class StampStation : public Station {
public:
    StampStation() : Station(false), port(free_tcp_port()) {
        Json::Value sim = example("sim.json");
        sim["frame_period_s"] = 0.2;
        write_files(example("devices.json"), "log_level=4\nlog_to_console=0\nlog_to_file=1\n", sim);
        const char* old = std::getenv("CORVANE_MODBUS_TCP_PORT");
        had_port_ = old != nullptr;
        if (had_port_) old_port_ = old;
        // krv-host takes the environment along: its Modbus server listens on this port.
        ::setenv("CORVANE_MODBUS_TCP_PORT", std::to_string(port).c_str(), 1);
        start_host("120");
    }
    ~StampStation() override {
        if (had_port_)
            ::setenv("CORVANE_MODBUS_TCP_PORT", old_port_.c_str(), 1);
        else
            ::unsetenv("CORVANE_MODBUS_TCP_PORT");
    }
    void key_to(unsigned vp, long long value, int page_after) const {
        ASSERT_EQ(0, display({"key", std::to_string(vp), std::to_string(value)}).exit_code);
        ASSERT_TRUE(wait_until(15000, [&] { return display_page() == page_after; }))
            << std::hex << vp << " -> " << std::dec << display_page() << " not " << page_after;
    }
    const int port;

private:
    bool had_port_ = false;
    std::string old_port_;
};

}  // namespace

TEST(BuildStamp, TheAboutPageAndTheVersionRegistersNameOneBuild) {
    StampStation st;
    ASSERT_TRUE(wait_until(20000, [&] { return st.display_page() == 1; })) << read_file(st.dir().file("err.txt"));
    // The about page: settings (page 10), then about the product (page 14); its text 3 is the version.
    st.key_to(0x51FF, 3, 10);
    st.key_to(0x5AFF, 5, 14);
    std::string shown;
    ASSERT_TRUE(wait_until(15000, [&] {
        shown = st.display_text("0x5E30", 8);
        return shown.size() == 15;
    })) << "about page version: \"" << shown << "\"";

    modbus_t* client = modbus_new_tcp("127.0.0.1", st.port);
    ASSERT_NE(nullptr, client);
    std::vector<uint16_t> regs;
    ASSERT_TRUE(wait_until(15000, [&] {
        if (modbus_connect(client) != 0) return false;
        regs = read_regs(client, 0, 7);
        modbus_close(client);
        return regs.size() == 7;
    })) << "no Modbus answer on port " << st.port;
    modbus_free(client);
    EXPECT_EQ(2, regs[0]) << "the base block's marker";
    char from_registers[64];
    std::snprintf(from_registers, sizeof(from_registers), "20%02u%02u%02u-%02u%02u%02u", regs[1], regs[2], regs[3],
                  regs[4], regs[5], regs[6]);
    EXPECT_EQ(shown, from_registers) << "registers 1-6 and the about page";
}
