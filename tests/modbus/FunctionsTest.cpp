// The function codes the server answers: the map's reads and writes (0x03, 0x06, 0x10) go through
// their checks; every other function, over TCP and over the line alike, gets exception 1 with its
// own code | 0x80 and changes nothing.
#include "modbus/ModbusFixture.h"

namespace {

class Functions : public ModbusFixture {};

}  // namespace

TEST_F(Functions, EveryFunctionButTheMapsGetsException1AndChangesNothing) {
    start(true);
    set_model(0);
    const std::string time_limit = "SELECT pre_time FROM qnr_dsg_event WHERE id = 1";
    const std::string stored = history_rows(time_limit).at(0).at(0);
    struct Case {
        const char* name;
        std::vector<uint8_t> pdu;
    };
    const Case cases[] = {
        {"a mask write of 65535 into the control block", {0x16, 0xF1, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
        {"a mask write into template 1's time limit", {0x16, 0x11, 0x0C, 0x00, 0x00, 0x03, 0x09}},
        {"a write-read of register 0x0009", {0x17, 0x00, 0x09, 0x00, 0x01, 0x00, 0x09, 0x00, 0x01, 0x02, 0x12, 0x34}},
        {"a read of coils", {0x01, 0x00, 0x00, 0x00, 0x01}},
        {"a read of input registers", {0x04, 0x00, 0x00, 0x00, 0x01}},
        {"a write of a coil", {0x05, 0x00, 0x00, 0xFF, 0x00}},
        {"the exception status", {0x07}},
        {"diagnostics", {0x08, 0x00, 0x00, 0x12, 0x34}},
        {"the slave id", {0x11}},
        {"an unknown function with data", {0x41, 0x01, 0x02, 0x03}},
        {"function 0x83", {0x83, 0x00, 0x00, 0x00, 0x01}},
        {"function 0xFF", {0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t refused = static_cast<uint8_t>(c.pdu[0] | 0x80);
        EXPECT_EQ((std::vector<uint8_t>{refused, 0x01}), raw_tcp(c.pdu)) << "over TCP";
        EXPECT_EQ(rtu_frame(5, {refused, 0x01}), raw_rtu(rtu_frame(5, c.pdu), 1000)) << "over the line";
    }
    // Nothing was written: not the control blocks (each transport has its own), not the template.
    EXPECT_EQ((std::vector<uint16_t>{0, 0}), read_regs(tcp_client(), 0xF100, 2));
    EXPECT_EQ((std::vector<uint16_t>{0, 0}), read_regs(rtu_client(), 0xF100, 2));
    EXPECT_EQ(stored, history_rows(time_limit).at(0).at(0));
}
