// First- and second-version FSB discharge drivers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "DriverTestUtil.h"
#include "drivers/DriverUtil.h"
#include "drivers/discharger/DischargerFSB1.h"
#include "drivers/discharger/DischargerFSB2.h"
#include "support/HoldingHost.h"
#include "support/RecordingHost.h"

using Lines = std::vector<std::string>;

namespace {

// Expected trace of one successful write: the unit is marked busy, written once, then released.
// The payload is in hex with the low byte first, so the value 200 (0x00C8) appears as "C8 00".
Lines w(uint32_t id, int code, const std::string& payload) {
    return {"busy " + std::to_string(id) + " 1",
            "write " + std::to_string(id) + " " + std::to_string(code) + " [" + payload + "] n=5",
            "busy " + std::to_string(id) + " 0"};
}

// Flattens the groups in the order given, so comparing with the host's trace checks the sequence
// of commands as well as their content.
Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Makes the host answer -1 to matching writes. An id of 0 matches every unit and an empty payload
// matches any bytes. The payload is compared raw, not in the hex form of the trace.
void refuse(RecordingHost& host, int code, uint32_t id, const std::string& payload = "") {
    // Captured by value, because the handler is called after this function's arguments are gone.
    host.set_write_handler([=](const RecordingHost::Call& c, int& r) {
        if (c.code == code && (id == 0 || c.data_id == id) && (payload.empty() || c.payload == payload)) {
            r = -1;
            return true;
        }
        // A write that does not match leaves r untouched.
        return false;
    });
}

// Brings a driver up with n units sharing one version number, ready for its first command. The
// driver is declared last, so it is destroyed before the arrays and the block whose addresses it
// was given.
template <typename Driver>
struct Rig {
    explicit Rig(uint8_t n, float max_cur = 50.0f, uint32_t version = 0) : host(std::make_shared<RecordingHost>()) {
        for (auto& v : versions) v = version;
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(driver.discharger_init(ids, versions, n, max_cur, host, &block), 0);
        // Drops whatever the initialisation recorded, so that a trace starts with the test's own
        // command.
        host->clear_calls();
    }
    // More ids than the 20 slots per row of the block, so a test can use an index that is a valid
    // unit but has no slot.
    uint32_t ids[25] = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
                        114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125};
    uint32_t versions[25] = {};
    QBMS_F_Data_t block;
    std::shared_ptr<RecordingHost> host;
    Driver driver;
};

}  // namespace

// --------------------------------------------------------------------------------- first version

TEST(DischargerFSB1, ConstantCurrentStartWithOneUnit) {
    LogCapture log;
    Rig<DischargerFSB1> rig(3);
    EXPECT_EQ(rig.driver.discharger_start_cc(10.0f, 48.0f, 60.0f), 0);
    // Code 60 switches a unit (0 off, 2 on) and code 52 sets its current in thousandths of the
    // rated current: 10 A on one 50 A unit is 200, or C8 00. The two spare units are switched off
    // before the working one is switched on, and the current comes last.
    EXPECT_EQ(rig.host->trace(), concat({{"event 101 启动放电开始|放电电流:10 A 启用模块数:1 电流百分比:200"},
                                         w(102, 60, "00 00"), w(103, 60, "00 00"), w(101, 60, "02 00"),
                                         w(101, 52, "C8 00")}));
    EXPECT_TRUE(log.has("开始放电：模块数量:1 电流百分比:200", "info"));
    EXPECT_EQ(rig.driver.get_model(), "FSB1");
}

TEST(DischargerFSB1, StartWithEveryUnit) {
    Rig<DischargerFSB1> rig(2);
    EXPECT_EQ(rig.driver.discharger_start_cc(40.0f, 48.0f, 60.0f), 0);
    // 40 A over two units is 20 A each, 400 thousandths of 50 A, sent as 90 01 (0x0190). With no
    // spare unit there is no switch-off.
    EXPECT_EQ(rig.host->trace(), concat({{"event 101 启动放电开始|放电电流:40 A 启用模块数:2 电流百分比:400"},
                                         w(101, 60, "02 00"), w(102, 60, "02 00"), w(101, 52, "90 01"),
                                         w(102, 52, "90 01")}));
}

// Refuses one step of the start at a time. Both switching steps report 11 and the current step
// reports 10, so the result tells which kind of command failed.
TEST(DischargerFSB1, StartRefusalsByStep) {
    struct Case {
        int code;
        uint32_t id;
        std::string payload;
        int result;
    } cases[] = {
        {60, 103, "", 11},                         // spare unit not switched off
        {60, 101, std::string("\x02\x00", 2), 11},  // not switched on
        {52, 101, "", 10},                         // current
    };
    for (const auto& c : cases) {
        Rig<DischargerFSB1> rig(3);
        refuse(*rig.host, c.code, c.id, c.payload);
        EXPECT_EQ(rig.driver.discharger_start_cc(10.0f, 48.0f, 60.0f), c.result) << c.code;
    }
}

TEST(DischargerFSB1, Stop) {
    Rig<DischargerFSB1> rig(2);
    EXPECT_EQ(rig.driver.discharger_finish(), 0);
    EXPECT_EQ(rig.host->trace(), concat({w(101, 60, "00 00"), w(102, 60, "00 00")}));
    // The driver answers with its own stop code 8 and does not pass on the host's -3.
    rig.host->set_write_result_for(102, -3);
    EXPECT_EQ(rig.driver.discharger_finish(), 8);
}

TEST(DischargerFSB1, FrameDecoding) {
    LogCapture log;
    Rig<DischargerFSB1> rig(3);
    // Fields used: voltage at 4, current at 8, a signed word at 12, two 32-bit values at 14 and
    // 18, eight words from 22 to 37, capacity at 38 and status at 42. The last one ends at byte
    // 44, hence the minimum length.
    Frame f(44);
    f.f32(4, 47.5f).f32(8, 9.75f).u16(12, 0xFFFE).u32(14, 0x11223344).u32(18, 0xA1B2C3D4);
    for (int k = 0; k < 8; ++k) f.u16(22 + 2 * k, static_cast<uint16_t>(100 + k));
    f.f32(38, 1.125f).u16(42, 0x0203);
    QBMS_F_Data_t before = rig.block;
    // One byte short is refused before anything is stored, which the comparison with the saved
    // copy proves.
    EXPECT_EQ(rig.driver.discharger_get_data(2, f.data(), 43), -3);
    EXPECT_TRUE(log.has("discharge_get_data: data len insufficient (need=44, actual=43)", "error"));
    EXPECT_TRUE(same_block(before, rig.block));
    EXPECT_EQ(rig.driver.discharger_get_data(2, f.data(), 44), 0);
    EXPECT_EQ(rig.block.dsg_module_voltage[2], 47.5f);
    EXPECT_EQ(rig.block.dsg_module_current[2], 9.75f);
    // 0xFFFE is read as a signed 16-bit value, giving -2.
    EXPECT_EQ(rig.block.dsg_module_word[2], -2);
    EXPECT_EQ(rig.block.dsg_module_value1[2], 0x11223344u);
    EXPECT_EQ(rig.block.dsg_module_value2[2], 0xA1B2C3D4u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(rig.block.dsg_module_words[k][2], 100 + k);
    EXPECT_EQ(rig.block.dsg_module_capacity[2], 1.125f);
    EXPECT_EQ(rig.block.dsg_module_status[2], 3);  // low byte of the status word
    // Offsets in the block as the host reads them.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&rig.block);
    // Slot 2 of a row of 16-bit values lies 4 bytes in; 0xFE is the low byte of -2.
    EXPECT_EQ(b[4088 + 4], 0xFE);
    // Each of the eight rows takes 40 bytes (20 slots of 2 bytes), so row 7 starts 280 bytes in
    // and holds 100 + 7.
    EXPECT_EQ(b[4288 + 40 * 7 + 4], 107);
    // The status row has one byte per slot, so slot 2 is 2 bytes in.
    EXPECT_EQ(b[4688 + 2], 3);
    // Three units allow the indexes 0 to 2.
    EXPECT_EQ(rig.driver.discharger_get_data(3, f.data(), 44), -2);
    EXPECT_TRUE(log.has("discharge_get_data: invalid param (dsg_num_=3, index=3)", "error"));
    EXPECT_EQ(rig.driver.discharger_get_data(0, nullptr, 44), -1);
    EXPECT_TRUE(log.has("discharge_get_data: null pointer", "error"));
}

// A driver that was never initialised reports each command's own failure code instead of
// dereferencing the missing id array.
TEST(DischargerFSB1, NoIdArray) {
    LogCapture log;
    DischargerFSB1 d;
    EXPECT_EQ(d.discharger_start_cc(10.0f, 48.0f, 60.0f), 11);
    EXPECT_TRUE(log.has("discharge_start_cc: dsg_id为空指针", "error"));
    EXPECT_EQ(d.discharger_finish(), 8);
    EXPECT_EQ(d.discharger_set_current(10.0f, 48.0f), 1);
}

// -------------------------------------------------------------------------------- second version

TEST(DischargerFSB2, ConstantCurrentStartWithOneUnit) {
    LogCapture log;
    Rig<DischargerFSB2> rig(3, 50.0f, 2);
    EXPECT_EQ(rig.driver.discharger_start_cc(10.0f, 48.0f, 59.99f), 0);
    // This version sends the voltage first (code 50, in tenths of a volt), then the current,
    // switches the spares off with code 60, and only then starts the working unit with code 58.
    // 59.99 V is cut to 599 tenths, not rounded to 600, and goes out as 57 02 (0x0257).
    EXPECT_EQ(rig.host->trace(), concat({{"event 101 启动放电开始|放电电流:10 A 启用模块数:1 电流百分比:200"},
                                         w(101, 50, "57 02"), w(101, 52, "C8 00"), w(102, 60, "00 00"),
                                         w(103, 60, "00 00"), w(101, 58, "00 00")}));
    EXPECT_TRUE(log.has("开始放电：FSB2正常版本，下发电压:59.900002 V", "info"));
    EXPECT_EQ(rig.driver.get_model(), "FSB2");
}

// For units of version 1 the requested 60 V is replaced by a fixed 56 V.
TEST(DischargerFSB2, VersionOneUnitsGet56V) {
    LogCapture log;
    Rig<DischargerFSB2> rig(1, 50.0f, 1);
    EXPECT_EQ(rig.driver.discharger_start_cc(10.0f, 48.0f, 60.0f), 0);
    EXPECT_EQ(rig.host->writes()[0].code, 50);
    EXPECT_EQ(rig.host->writes()[0].payload, std::string("\x30\x02", 2));  // 560
    EXPECT_TRUE(log.has("开始放电：FSB2版本  1，下发电压:56.000000 V", "info"));
}

// Each step is refused in turn: voltage gives 9, current 10, and both the spare's switch-off and
// the final switch-on 11.
TEST(DischargerFSB2, StartRefusalsByStep) {
    struct Case {
        int code;
        uint32_t id;
        int result;
    } cases[] = {{50, 101, 9}, {52, 101, 10}, {60, 102, 11}, {58, 101, 11}};
    for (const auto& c : cases) {
        Rig<DischargerFSB2> rig(3);
        refuse(*rig.host, c.code, c.id);
        EXPECT_EQ(rig.driver.discharger_start_cc(10.0f, 48.0f, 60.0f), c.result) << c.code;
    }
}

TEST(DischargerFSB2, Stop) {
    Rig<DischargerFSB2> rig(2);
    EXPECT_EQ(rig.driver.discharger_finish(), 0);
    // Code 58 has the opposite sense to code 60: 1 stops a unit and 0 starts it.
    EXPECT_EQ(rig.host->trace(), concat({w(101, 58, "01 00"), w(102, 58, "01 00")}));
}

TEST(DischargerFSB2, FrameDecoding) {
    LogCapture log;
    Rig<DischargerFSB2> rig(2);
    Frame f(22);
    // The current is taken from offset 12 here, not from 8 as in the first version; the 123 at
    // offset 8 must not turn up as current. Status is the single byte at 20, and the 0xEE after it
    // must not leak in.
    f.f32(4, 50.5f).f32(8, 123.0f).f32(12, 20.25f).f32(16, 4.5f).u8(20, 9).u8(21, 0xEE);
    QBMS_F_Data_t before = rig.block;
    EXPECT_EQ(rig.driver.discharger_get_data(1, f.data(), 21), -3);
    EXPECT_TRUE(log.has("discharger_get_data: data len insufficient (need=22, actual=21)", "error"));
    EXPECT_TRUE(same_block(before, rig.block));
    EXPECT_EQ(rig.driver.discharger_get_data(1, f.data(), 22), 0);
    EXPECT_EQ(rig.block.dsg_module_voltage[1], 50.5f);
    EXPECT_EQ(rig.block.dsg_module_current[1], 20.25f);
    EXPECT_EQ(rig.block.dsg_module_capacity[1], 4.5f);
    EXPECT_EQ(rig.block.dsg_module_status[1], 9);
    // The limit that counts here is the number of units (2), although the message also names a
    // maximum of 32.
    EXPECT_EQ(rig.driver.discharger_get_data(2, f.data(), 22), -2);
    EXPECT_TRUE(log.has("discharger_get_data: invalid param (dsg_num_=2, index=2, max=32)", "error"));
}

TEST(DischargerFSB2, NoIdArray) {
    LogCapture log;
    DischargerFSB2 d;
    EXPECT_EQ(d.discharger_start_cp(1.2f, 48.0f, 60.0f), 11);
    // The message names the constant-current start, although a constant-power start was requested.
    EXPECT_TRUE(log.has("protocol_fsb_discharge_start_cc: dsg_id为空指针", "error"));
}

// ----------------------------------------------------------------------------------- both versions

TEST(DischargerFSB, IndexBeyondTheBlockIsRefused) {
    // 25 units are accepted by the initialisation, but the block has only 20 slots per row. Index
    // 20 is therefore a valid unit that must be refused, or the decoder would write past its row;
    // 19 is the last one that is stored.
    Rig<DischargerFSB1> one(25);
    Rig<DischargerFSB2> two(25);
    Frame f(44);
    f.f32(4, 1.0f);
    QBMS_F_Data_t b1 = one.block, b2 = two.block;
    EXPECT_EQ(one.driver.discharger_get_data(20, f.data(), 44), -2);
    EXPECT_EQ(two.driver.discharger_get_data(20, f.data(), 44), -2);
    EXPECT_TRUE(same_block(b1, one.block));
    EXPECT_TRUE(same_block(b2, two.block));
    EXPECT_EQ(one.driver.discharger_get_data(19, f.data(), 44), 0);
    EXPECT_EQ(two.driver.discharger_get_data(19, f.data(), 44), 0);
}

TEST(DischargerFSB, ResistanceAndPowerStarts) {
    LogCapture log;
    Rig<DischargerFSB1> cr(3), cp(3);
    // 48 V over 2 ohms gives 24 A. Split over three units that is 8 A each, or 160 thousandths of
    // 50 A.
    EXPECT_EQ(cr.driver.discharger_start_cr(2.0f, 48.0f, 60.0f), 0);
    EXPECT_TRUE(log.has("进入恒阻放电，电阻：2.000000 实际电压:48.000000 V 计算电流:24.000000 A", "info"));
    EXPECT_EQ(cr.host->events()[0].detail, "放电电流:24 A 启用模块数:3 电流百分比:160");
    // 1.2 kW at 48 V gives 25 A, or 8.33 A for each of three units. That is 166.67 thousandths,
    // cut to 166.
    EXPECT_EQ(cp.driver.discharger_start_cp(1.2f, 48.0f, 60.0f), 0);
    EXPECT_TRUE(log.has("进入恒功率放电，功率：1.200000 KW 实际电压:48.000000 V 计算电流:25.000000 A", "info"));
    EXPECT_EQ(cp.host->events()[0].detail, "放电电流:25 A 启用模块数:3 电流百分比:166");
}

// The current is a quotient of these arguments, so zero, negative, infinite and NaN values must be
// caught before the division's result is used. Both versions return the shared argument error and
// send nothing to the host, not even the start event.
TEST(DischargerFSB, ResistanceAndPowerStartsRefuseUnusableArguments) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        bool power;
        float value;
        float voltage;
    } cases[] = {
        {false, 0.0f, 48.0f}, {false, -1.0f, 48.0f}, {false, nan, 48.0f}, {false, inf, 48.0f},
        {false, 2.0f, 0.0f},  {false, 2.0f, nan},    {false, 2.0f, -48.0f},
        {true, 0.0f, 48.0f},  {true, inf, 48.0f},    {true, 1.2f, 0.0f},   {true, 1.2f, inf},
    };
    for (const auto& c : cases) {
        Rig<DischargerFSB1> a(3);
        Rig<DischargerFSB2> b(3);
        if (c.power) {
            EXPECT_EQ(a.driver.discharger_start_cp(c.value, c.voltage, 60.0f), DRIVER_ARGUMENT_ERROR);
            EXPECT_EQ(b.driver.discharger_start_cp(c.value, c.voltage, 60.0f), DRIVER_ARGUMENT_ERROR);
        } else {
            EXPECT_EQ(a.driver.discharger_start_cr(c.value, c.voltage, 60.0f), DRIVER_ARGUMENT_ERROR);
            EXPECT_EQ(b.driver.discharger_start_cr(c.value, c.voltage, 60.0f), DRIVER_ARGUMENT_ERROR);
        }
        EXPECT_EQ(a.host->call_count(), 0u) << c.value << " " << c.voltage;
        EXPECT_EQ(b.host->call_count(), 0u) << c.value << " " << c.voltage;
    }
}

TEST(DischargerFSB, CurrentChangeThatGrowsTheSplitSwitchesTheNewUnitsOn) {
    Rig<DischargerFSB1> one(3);
    ASSERT_EQ(one.driver.discharger_start_cc(10.0f, 48.0f, 60.0f), 0);
    one.host->clear_calls();
    // 30 A needs all three units at 10 A each (C8 00). Unit 101 already runs, so only 102 and 103
    // are switched on, while all three get the current.
    EXPECT_EQ(one.driver.discharger_set_current(30.0f, 48.0f), 0);
    // First version: switch on as its start does, before the current.
    EXPECT_EQ(one.host->trace(), concat({w(102, 60, "02 00"), w(103, 60, "02 00"), w(101, 52, "C8 00"),
                                         w(102, 52, "C8 00"), w(103, 52, "C8 00")}));

    Rig<DischargerFSB2> two(3);
    ASSERT_EQ(two.driver.discharger_start_cc(10.0f, 48.0f, 60.0f), 0);
    two.host->clear_calls();
    EXPECT_EQ(two.driver.discharger_set_current(30.0f, 48.0f), 0);
    // Second version: the current first, then the switch-on.
    EXPECT_EQ(two.host->trace(), concat({w(101, 52, "C8 00"), w(102, 52, "C8 00"), w(103, 52, "C8 00"),
                                         w(102, 58, "00 00"), w(103, 58, "00 00")}));
    // Already running on every unit: only the current.
    two.host->clear_calls();
    // 15 A per unit is 300 thousandths, sent as 2C 01 (0x012C).
    EXPECT_EQ(two.driver.discharger_set_current(45.0f, 48.0f), 0);
    EXPECT_EQ(two.host->trace(), concat({w(101, 52, "2C 01"), w(102, 52, "2C 01"), w(103, 52, "2C 01")}));
}

TEST(DischargerFSB, CurrentChangeDownToOneUnitAndWithoutARun) {
    Rig<DischargerFSB2> rig(3);
    ASSERT_EQ(rig.driver.discharger_start_cc(30.0f, 48.0f, 60.0f), 0);
    rig.host->clear_calls();
    // Shrinking to one unit switches the surplus units off before the remaining one is given the
    // whole 10 A.
    EXPECT_EQ(rig.driver.discharger_set_current(10.0f, 48.0f), 0);
    EXPECT_EQ(rig.host->trace(), concat({w(102, 60, "00 00"), w(103, 60, "00 00"), w(101, 52, "C8 00")}));
    // After the stop a change never switches a unit on.
    ASSERT_EQ(rig.driver.discharger_finish(), 0);
    rig.host->clear_calls();
    EXPECT_EQ(rig.driver.discharger_set_current(30.0f, 48.0f), 0);
    EXPECT_EQ(rig.host->trace(), concat({w(101, 52, "C8 00"), w(102, 52, "C8 00"), w(103, 52, "C8 00")}));
}

TEST(DischargerFSB, CurrentChangeRefusals) {
    LogCapture log;
    Rig<DischargerFSB1> rig(3);
    // Without a start before it, this change sends currents only, so the refusal at unit 102 is
    // met in the current step.
    refuse(*rig.host, 52, 102);
    EXPECT_EQ(rig.driver.discharger_set_current(30.0f, 48.0f), 1);  // the helper's result, not 10
    refuse(*rig.host, 60, 103);
    // 10 A needs one unit, so 103 has to be switched off, and the refusal of that step gives 11.
    EXPECT_EQ(rig.driver.discharger_set_current(10.0f, 48.0f), 11);
    EXPECT_TRUE(log.has("discharger_set_current：关闭其他模块失败", "error"));
    EXPECT_TRUE(log.has("设置电流：模块数量:3 电流:10.000000 A 单模块最大电流：50.000000 A", "info"));
}

// A stop that comes while a current change switches on the units a grown split adds waits for the
// change: no unit is switched on after the stop (a stop sent between the change's look at the running
// units and its switch-on left the last unit discharging).
TEST(DischargerFSB, AStopDuringTheSwitchOnOfAddedUnitsLeavesEveryUnitOff) {
    auto record = std::make_shared<RecordingHost>();
    // Passes writes on to the recorder and can block a chosen one, which fixes the interleaving of
    // the two threads.
    auto held = std::make_shared<HoldingHost>(record);
    uint32_t ids[3] = {101, 102, 103};
    uint32_t versions[3] = {};
    QBMS_F_Data_t block;
    DischargerFSB1 driver;
    ASSERT_EQ(driver.discharger_init(ids, versions, 3, 50.0f, held, &block), 0);
    ASSERT_EQ(driver.discharger_start_cc(10.0f, 48.0f, 60.0f), 0);  // one unit
    record->clear_calls();
    const std::string on("\x02\x00", 2), off("\x00\x00", 2);
    // The change is held at its switch-on of unit 103 (102 is on) until the stop has reached 103.
    held->hold_once(write_to(103, 60, [&](const std::string& p) { return p == on; }),
                    write_to(103, 60, [&](const std::string& p) { return p == off; }));
    // -1 is not a result either call should give, so a failed command cannot pass for a success.
    int changed = -1, stopped = -1;
    std::thread change([&] { changed = driver.discharger_set_current(30.0f, 48.0f); });
    ASSERT_TRUE(held->wait_until_held());
    // Started only once the change is known to be held, so the stop falls in the middle of it.
    std::thread stop([&] { stopped = driver.discharger_finish(); });
    change.join();
    stop.join();
    EXPECT_EQ(0, changed);
    EXPECT_EQ(0, stopped);
    EXPECT_FALSE(held->released_by_match()) << "the stop reached a unit in the middle of the change";
    // The last switching command of every unit is the stop.
    for (uint32_t id : ids) {
        // Stays empty if a unit got no switching command, which fails the comparison too.
        std::string last;
        for (const auto& c : record->writes_to(id))
            if (c.code == 60) last = c.payload;
        EXPECT_EQ(off, last) << "unit " << id;
    }
}
