// FSB charger and FSB charger on the KWI bus.
#include <gtest/gtest.h>

#include <functional>

#include "DriverTestUtil.h"
#include "drivers/charger/ChargerFSB.h"
#include "drivers/charger/ChargerFSBKWI.h"
#include "support/RecordingHost.h"
#include "support/Packed.h"

using Lines = std::vector<std::string>;

namespace {

// Gives the three trace lines one command leaves: busy mark set, the write itself, busy mark
// cleared. The payload is written as hex bytes in the order they are sent, so the 16-bit value 560
// (0x0230) appears as "30 02", low byte first.
Lines w(uint32_t id, int code, const std::string& payload) {
    return {"busy " + std::to_string(id) + " 1",
            "write " + std::to_string(id) + " " + std::to_string(code) + " [" + payload + "] n=5",
            "busy " + std::to_string(id) + " 0"};
}

// Joins the pieces in argument order. The recorded trace is one flat list, so comparing it with
// the joined list checks the order of the commands and of the modules as well as their content.
Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Refuses every write of one command code (and, when given, one payload) to one module.
void refuse(RecordingHost& host, int code, uint32_t id = 0, const std::string& payload = "") {
    // Captures by copy because the host keeps the handler after this function has returned and its
    // parameters are gone.
    host.set_write_handler([=](const RecordingHost::Call& c, int& r) {
        // An id of 0 and an empty payload act as wildcards. The payload is compared as raw bytes,
        // not as the hex text that w() uses.
        if (c.code == code && (id == 0 || c.data_id == id) && (payload.empty() || c.payload == payload)) {
            // Returning true makes r the result of the write; returning false below leaves the
            // write to the host's usual result, so the steps before the refused one still succeed.
            r = -1;
            return true;
        }
        return false;
    });
}

// Holds everything a driver needs for one test. The driver is given pointers to ids and block, and
// it is declared last so that it is destroyed before the host, the block and the ids. Tests read
// decoded values straight from block.
template <typename Driver>
struct Rig {
    // n must not exceed the 12 entries of ids. max_cur is the rated current of one module and is
    // the base of the percentage the FSB driver sends.
    explicit Rig(uint8_t n, float max_cur = 30.0f) : host(std::make_shared<RecordingHost>()) {
        EXPECT_EQ(driver.charge_init(ids, n, max_cur, host, &block), 0);
        // Drops whatever the initialisation recorded, so that each trace starts with the call
        // under test.
        host->clear_calls();
    }
    // Twelve ids are two more than the block has module slots, which lets a test use an index that
    // is valid for the charger count but not for the block.
    uint32_t ids[12] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    QBMS_F_Data_t block;
    std::shared_ptr<RecordingHost> host;
    Driver driver;
};

}  // namespace

// ---------------------------------------------------------------------------------------- FSB

TEST(ChargerFSB, StartBelow20AUsesOneModuleAndSwitchesTheOthersOff) {
    LogCapture log;
    Rig<ChargerFSB> rig(3, 30.0f);
    // 15 A is below 20 A, so module 11 carries it alone: 15 of 30 A is 50 %, sent in tenths of a
    // percent as 500 = 0x01F4, "F4 01". The voltage goes out in tenths of a volt: 560 = 0x0230,
    // "30 02".
    EXPECT_EQ(rig.driver.charge_start_eq(15.0f, 56.0f), 0);
    // The order is voltage (50), current (52), spare modules off (58 with "01 00"), then module 11
    // on (58 with "00 00"). The module is switched on last, when its setpoints are in place and
    // the others are off.
    EXPECT_EQ(rig.host->trace(),
              concat({{"event 11 启动充电开始|充电电流:15 A 充电电压:56 V 启用模块数:1 电流百分比:50 %"},
                      w(11, 50, "30 02"), w(11, 52, "F4 01"), w(12, 58, "01 00"), w(13, 58, "01 00"),
                      w(11, 58, "00 00")}));
    EXPECT_TRUE(log.has("开始均充：模块数量:1 电流百分比:500", "info"));
    EXPECT_TRUE(log.has("开始充电：下发充电电压:56.000000 V", "info"));
    EXPECT_TRUE(log.has("开始充电：关闭其他模块", "info"));
}

TEST(ChargerFSB, StartFrom20AUsesEveryModule) {
    Rig<ChargerFSB> rig(3, 30.0f);
    // The current is split evenly: 45 A over three modules is 15 A each, again 50 % of 30 A. 53.5
    // V becomes 535 = 0x0217, "17 02".
    EXPECT_EQ(rig.driver.charge_start_eq(45.0f, 53.5f), 0);
    // Each command goes to all modules before the next command starts, so no module is switched on
    // until every one has its voltage and current. No switch-off appears, as there is no spare
    // module.
    EXPECT_EQ(rig.host->trace(),
              concat({{"event 11 启动充电开始|充电电流:45 A 充电电压:53.5 V 启用模块数:3 电流百分比:50 %"},
                      w(11, 50, "17 02"), w(12, 50, "17 02"), w(13, 50, "17 02"), w(11, 52, "F4 01"),
                      w(12, 52, "F4 01"), w(13, 52, "F4 01"), w(11, 58, "00 00"), w(12, 58, "00 00"),
                      w(13, 58, "00 00")}));
}

TEST(ChargerFSB, OneChargerBelow20ASkipsTheSwitchOff) {
    Rig<ChargerFSB> rig(1, 30.0f);
    EXPECT_EQ(rig.driver.charge_start_eq(10.0f, 56.45f), 0);  // 56.45 V rounds to 565
    // 10 of 30 A is 33.3 %, sent as 333 = 0x014D, "4D 01". With a single charger the list of spare
    // modules is empty, so the switch-on follows the current directly.
    EXPECT_EQ(rig.host->trace(), concat({{"event 11 启动充电开始|充电电流:10 A 充电电压:56.45 V 启用模块数:1 "
                                          "电流百分比:33.3 %"},
                                         w(11, 50, "35 02"), w(11, 52, "4D 01"), w(11, 58, "00 00")}));
}

TEST(ChargerFSB, StartRefusalsByStep) {
    // The write counts show that a refused command is tried three times and that the start then
    // stops. With the current refused there is one voltage write plus three tries, 4. With the
    // switch-on refused there are voltage, current, two switch-offs and three tries, 7.
    struct Case {
        int code;
        uint32_t id;
        // The payloads in the table are built with an explicit length because they contain zero
        // bytes. Without it "\x00\x00" would become an empty string, which refuse() takes as a
        // wildcard.
        std::string payload;
        int result;
        size_t writes;
    } cases[] = {
        {50, 11, "", 9, 3},                             // voltage: nothing else is sent
        {52, 11, "", 10, 4},                            // current
        {58, 12, std::string("\x01\x00", 2), 11, 5},    // switching the spare module off
        {58, 11, std::string("\x00\x00", 2), 11, 7},    // switching on
    };
    for (const auto& c : cases) {
        // A new rig for each row keeps the refusal handler and the recorded writes of one row out
        // of the next.
        Rig<ChargerFSB> rig(3, 30.0f);
        refuse(*rig.host, c.code, c.id, c.payload);
        EXPECT_EQ(rig.driver.charge_start_eq(15.0f, 56.0f), c.result) << c.code;
        EXPECT_EQ(rig.host->writes().size(), c.writes) << c.code;
    }
}

TEST(ChargerFSB, FloatAndDcStartTheSameWay) {
    LogCapture log;
    Rig<ChargerFSB> a(2), b(2), c(2);
    EXPECT_EQ(a.driver.charge_start_eq(25.0f, 57.6f), 0);
    EXPECT_EQ(b.driver.charge_start_fl(25.0f, 57.6f), 0);
    EXPECT_EQ(c.driver.charge_start_dc(25.0f, 57.6f), 0);
    // The traces include the event text as well as the writes, so the three kinds of start look
    // the same to the host and differ in their log lines.
    EXPECT_EQ(a.host->trace(), b.host->trace());
    EXPECT_EQ(a.host->trace(), c.host->trace());
    EXPECT_TRUE(log.has("进入浮充模式......", "info"));
    EXPECT_TRUE(log.has("进入直流屏模式......", "info"));
}

TEST(ChargerFSB, UninitialisedDriver) {
    LogCapture log;
    ChargerFSB d;
    // These two calls have to come before charge_start_eq: the empty log checked below shows that
    // they return before writing their mode line and without reaching the error line of
    // charge_start_eq.
    EXPECT_EQ(d.charge_start_fl(10.0f, 50.0f), -1);
    EXPECT_EQ(d.charge_start_dc(10.0f, 50.0f), -1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(d.charge_start_eq(10.0f, 50.0f), -1);
    EXPECT_TRUE(log.has("charge_start_eq: chg_id_ is null", "error"));
    EXPECT_EQ(d.charge_set_voltage(50.0f, 10.0f), -1);
    EXPECT_EQ(d.charge_finish(), -1);
    Frame f(21);
    EXPECT_EQ(d.charge_get_data(0, f.data(), f.size()), -1);
}

TEST(ChargerFSB, FailedSplitMakesTheVoltageStepFail) {
    LogCapture log;
    Rig<ChargerFSB> rig(3, 0.5f);  // rated current below 1 A after truncation
    // The rated current of 0.5 A truncates to 0, so no module count can be worked out. The result
    // is 9, the same as for a refused voltage, but no write is made. The start event has already
    // been sent by then, hence the one event expected below.
    EXPECT_EQ(rig.driver.charge_start_eq(10.0f, 56.0f), 9);
    EXPECT_TRUE(log.has("fsb_issue_cmd: 无效模块数", "error"));
    EXPECT_EQ(rig.host->writes().size(), 0u);
    EXPECT_EQ(rig.host->events().size(), 1u);
}

TEST(ChargerFSB, VoltageChangeAndStopAddressEveryCharger) {
    Rig<ChargerFSB> rig(3);
    // 5 A would select a single module in a start, yet the voltage change goes to all three: the
    // 20 A rule is not applied here.
    EXPECT_EQ(rig.driver.charge_set_voltage(56.45f, 5.0f), 0);
    EXPECT_EQ(rig.host->trace(), concat({w(11, 50, "35 02"), w(12, 50, "35 02"), w(13, 50, "35 02")}));
    rig.host->clear_calls();
    EXPECT_EQ(rig.driver.charge_finish(), 0);
    EXPECT_EQ(rig.host->trace(), concat({w(11, 58, "01 00"), w(12, 58, "01 00"), w(13, 58, "01 00")}));
    // Refusing just the last module is enough to make the whole call fail, both for the stop and
    // for the voltage change.
    rig.host->set_write_result_for(13, -1);
    EXPECT_EQ(rig.driver.charge_finish(), 13);
    EXPECT_EQ(rig.driver.charge_set_voltage(56.0f, 5.0f), 9);
    // A voltage beyond the 16-bit word saturates.
    rig.host->set_write_result_for(13, 0);
    rig.host->clear_calls();
    // 7000 V would be 70000 in tenths of a volt, above 65535, so the word is held at FF FF instead
    // of wrapping round to a low voltage.
    EXPECT_EQ(rig.driver.charge_set_voltage(7000.0f, 5.0f), 0);
    EXPECT_EQ(rig.host->writes()[0].payload, std::string("\xFF\xFF", 2));
}

TEST(ChargerFSB, FrameDecoding) {
    Rig<ChargerFSB> rig(3);
    Frame f(21);
    // The driver takes the voltage from offset 4, the current from 12, the capacity from 16 and
    // the status byte from 20, which makes 21 bytes the shortest accepted frame. The 99.0 at
    // offset 8 must not turn up as the current.
    f.f32(4, 56.1f).f32(8, 99.0f).f32(12, 14.5f).f32(16, 2.25f).u8(20, 0x5A);
    QBMS_F_Data_t before = rig.block;
    EXPECT_EQ(rig.driver.charge_get_data(1, f.data(), 20), -3);
    EXPECT_TRUE(same_block(before, rig.block));
    EXPECT_EQ(rig.driver.charge_get_data(1, f.data(), 21), 0);
    EXPECT_EQ(by_value(rig.block.chg_module_voltage[1]), 56.1f);
    EXPECT_EQ(by_value(rig.block.chg_module_current[1]), 14.5f);
    EXPECT_EQ(by_value(rig.block.chg_module_capacity[1]), 2.25f);
    EXPECT_EQ(rig.block.chg_module_status[1], 0x5A);
    EXPECT_EQ(by_value(rig.block.chg_module_voltage[0]), 0.0f);
    // A new snapshot is needed after the successful decode, so that the comparison below covers
    // just the two refused calls.
    before = rig.block;
    // With three chargers the valid indexes are 0 to 2. Index errors give -2, a null buffer -1 and
    // a short frame -3.
    EXPECT_EQ(rig.driver.charge_get_data(3, f.data(), 21), -2);
    EXPECT_EQ(rig.driver.charge_get_data(0, nullptr, 21), -1);
    EXPECT_TRUE(same_block(before, rig.block));
}

TEST(ChargerFSB, IndexBeyondTheBlockIsRefused) {
    Rig<ChargerFSB> rig(12);
    Frame f(21);
    f.f32(4, 1.0f);
    QBMS_F_Data_t before = rig.block;
    // Index 10 is below the charger count of 12 but past the last slot of the block, so it has to
    // be refused before anything is stored. Index 9 is the last one accepted.
    EXPECT_EQ(rig.driver.charge_get_data(10, f.data(), 21), -2);
    EXPECT_TRUE(same_block(before, rig.block));
    EXPECT_EQ(rig.driver.charge_get_data(9, f.data(), 21), 0);
}

// -------------------------------------------------------------------------------------- FSBKWI

TEST(ChargerFSBKWI, StartBelow20AOnModuleOne) {
    Rig<ChargerFSBKWI> rig(4);
    // The start banner goes to standard output and not to the log, so it has to be captured there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.driver.charge_start_eq(19.99f, 57.6f), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[FSBKWI] 启动均充（自定义逻辑）：电流=19.99A, 电压=57.60V\n"), std::string::npos);
    // This driver sends hundredths: 57.60 V is 5760 = 0x1680, "80 16", and 19.99 A is 1999 =
    // 0x07CF, "CF 07". Switching off (70) and on (72) carry the same payload, so the command code
    // alone tells them apart.
    EXPECT_EQ(rig.host->trace(), concat({w(11, 74, "80 16"), w(11, 76, "CF 07"), w(12, 70, "00 00"),
                                         w(13, 70, "00 00"), w(14, 70, "00 00"), w(11, 72, "00 00")}));
}

TEST(ChargerFSBKWI, StartFrom20AOnEveryModule) {
    LogCapture log;
    Rig<ChargerFSBKWI> rig(4);
    // Exactly 20 A already counts as a start on every module. Each gets 20 / 4 = 5 A, sent as 500
    // = 0x01F4.
    EXPECT_EQ(rig.driver.charge_start_eq(20.0f, 57.6f), 0);
    EXPECT_EQ(rig.host->trace(),
              concat({w(11, 74, "80 16"), w(12, 74, "80 16"), w(13, 74, "80 16"), w(14, 74, "80 16"),
                      w(11, 76, "F4 01"), w(12, 76, "F4 01"), w(13, 76, "F4 01"), w(14, 76, "F4 01"),
                      w(11, 72, "00 00"), w(12, 72, "00 00"), w(13, 72, "00 00"), w(14, 72, "00 00")}));
    EXPECT_TRUE(log.has("KWI充电设置电压：5760 / 100", "info"));
    EXPECT_TRUE(log.has("KWI 共4个充电模块开启成功", "info"));
    EXPECT_FALSE(log.has("关闭多余设备"));
}

TEST(ChargerFSBKWI, CurrentSharedOverThreeModules) {
    Rig<ChargerFSBKWI> rig(3);
    EXPECT_EQ(rig.driver.charge_start_eq(45.5f, 57.6f), 0);
    auto writes = rig.host->writes();
    // Stops the test here if there are too few writes, since writes[3] is read next. Entries 0 to
    // 2 are the voltages, so entry 3 is the first current.
    ASSERT_GE(writes.size(), 6u);
    EXPECT_EQ(writes[3].code, 76);
    // 45.5 A over three modules is 15.1666 A; in hundredths the fraction is cut off, not rounded,
    // giving 0x05EC.
    EXPECT_EQ(writes[3].payload, std::string("\xEC\x05", 2));  // 1516
}

TEST(ChargerFSBKWI, StartRefusalsByStep) {
    struct Case {
        int code;
        uint32_t id;
        int result;
        // A refused switch-off and a refused switch-on both return 11, so the log line is what
        // tells them apart. The logged error code is 1 although the host answered -1.
        const char* line;
    } cases[] = {
        {74, 11, 9, "KWI充电设置电压失败，错误码:1"},
        {76, 11, 10, "KWI充电设置电流失败，错误码:1"},
        {70, 13, 11, "KWI充电关闭多余设备失败:1"},
        {72, 11, 11, "KWI充电开启失败，错误码:1"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Rig<ChargerFSBKWI> rig(4);
        refuse(*rig.host, c.code, c.id);
        EXPECT_EQ(rig.driver.charge_start_eq(10.0f, 57.6f), c.result) << c.code;
        EXPECT_TRUE(log.has(c.line, "error")) << c.code;
    }
}

TEST(ChargerFSBKWI, FloatAndDcAreEqualisingStarts) {
    Rig<ChargerFSBKWI> a(2), b(2), c(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.driver.charge_start_eq(30.0f, 57.6f), 0);
    EXPECT_EQ(b.driver.charge_start_fl(30.0f, 57.6f), 0);
    EXPECT_EQ(c.driver.charge_start_dc(30.0f, 57.6f), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The three modes send the same commands and differ in the banner printed to standard output.
    EXPECT_EQ(a.host->trace(), b.host->trace());
    EXPECT_EQ(a.host->trace(), c.host->trace());
    EXPECT_NE(out.find("[FSBKWI] 启动浮充（自定义逻辑）：电流=30.00A, 电压=57.60V"), std::string::npos);
    EXPECT_NE(out.find("[FSBKWI] 启动DC模式（自定义逻辑）：电流=30.00A, 电压=57.60V"), std::string::npos);
}

TEST(ChargerFSBKWI, SetVoltage) {
    Rig<ChargerFSBKWI> rig(3);
    EXPECT_EQ(rig.driver.charge_set_voltage(57.6f, 30.0f), 0);
    EXPECT_EQ(rig.host->trace(), concat({w(11, 74, "80 16"), w(12, 74, "80 16"), w(13, 74, "80 16")}));
    rig.host->clear_calls();
    // The second argument is the current, and here it does apply the 20 A rule: at 10 A the spare
    // modules are switched off first and just module 11 gets the voltage. In a start the voltage
    // comes before the switch-off.
    EXPECT_EQ(rig.driver.charge_set_voltage(57.6f, 10.0f), 0);
    EXPECT_EQ(rig.host->trace(), concat({w(12, 70, "00 00"), w(13, 70, "00 00"), w(11, 74, "80 16")}));
    refuse(*rig.host, 74);
    EXPECT_EQ(rig.driver.charge_set_voltage(57.6f, 30.0f), 9);
    refuse(*rig.host, 70);
    // The switch-off is the first step at 10 A, so its refusal ends the call with 11 before the
    // voltage is sent.
    EXPECT_EQ(rig.driver.charge_set_voltage(57.6f, 10.0f), 11);
}

TEST(ChargerFSBKWI, VoltageWordSaturates) {
    Rig<ChargerFSBKWI> rig(1);
    EXPECT_EQ(rig.driver.charge_set_voltage(700.0f, 10.0f), 0);  // 70000 does not fit 16 bits
    // 10 A is below the 20 A limit, but a single charger has no spare modules, so no switch-off
    // precedes the voltage.
    EXPECT_EQ(rig.host->trace(), w(11, 74, "FF FF"));
}

TEST(ChargerFSBKWI, Finish) {
    LogCapture log;
    Rig<ChargerFSBKWI> rig(2);
    EXPECT_EQ(rig.driver.charge_finish(), 0);
    EXPECT_EQ(rig.host->trace(), concat({w(11, 70, "00 00"), w(12, 70, "00 00")}));
    EXPECT_TRUE(log.has("KWI 共2个充电模块关闭成功", "info"));
    // Module 11 still accepts the command; the refusal by module 12 alone turns the result into 8.
    refuse(*rig.host, 70, 12);
    EXPECT_EQ(rig.driver.charge_finish(), 8);
    EXPECT_TRUE(log.has("KWI充电关闭失败，错误码:1", "error"));
    ChargerFSBKWI none;
    EXPECT_EQ(none.charge_finish(), -1);
    EXPECT_EQ(none.charge_start_eq(1.0f, 1.0f), -1);
    EXPECT_EQ(none.charge_set_voltage(1.0f, 1.0f), -1);
}

TEST(ChargerFSBKWI, FrameDecoding) {
    Rig<ChargerFSBKWI> rig(4);
    Frame f(37);
    // Voltage, current and capacity are read from offsets 16, 20 and 24 and the status byte from
    // 33, yet a frame must have all 37 bytes to be accepted.
    f.f32(16, 57.5f).f32(20, 12.25f).f32(24, 3.5f).u8(33, 7);
    QBMS_F_Data_t before = rig.block;
    EXPECT_EQ(rig.driver.charge_get_data(2, f.data(), 36), -4);
    EXPECT_TRUE(same_block(before, rig.block));
    // The result codes differ from the FSB driver: here -3 is a bad index and -4 a short frame.
    EXPECT_EQ(rig.driver.charge_get_data(4, f.data(), 37), -3);
    EXPECT_EQ(rig.driver.charge_get_data(2, nullptr, 37), -1);
    EXPECT_EQ(rig.driver.charge_get_data(2, f.data(), 37), 0);
    EXPECT_EQ(by_value(rig.block.chg_module_voltage[2]), 57.5f);
    EXPECT_EQ(by_value(rig.block.chg_module_current[2]), 12.25f);
    EXPECT_EQ(by_value(rig.block.chg_module_capacity[2]), 3.5f);
    EXPECT_EQ(rig.block.chg_module_status[2], 7);
    Rig<ChargerFSBKWI> big(12);
    // The frame is longer than the 37 bytes required, so the refusal can come from the index
    // alone.
    Frame g(45);
    EXPECT_EQ(big.driver.charge_get_data(10, g.data(), g.size()), -3);  // beyond the block's ten slots
}
