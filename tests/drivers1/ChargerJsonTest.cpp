// YFY, electronic-load and QNR chargers: JSON commands to the first data id.
#include <gtest/gtest.h>

#include <limits>

#include "DriverTestUtil.h"
#include "drivers/charger/ChargerLoad.h"
#include "drivers/charger/ChargerQNR.h"
#include "drivers/charger/ChargerYFY.h"
#include "support/RecordingHost.h"
#include "support/Packed.h"

using Lines = std::vector<std::string>;

namespace {

// Sets up one initialised driver with its host and data block. The driver works on ids and block
// through pointers, so both live in the rig beside it, and the driver, declared last, is destroyed
// first.
template <typename Driver>
struct Rig {
    // Two chargers are the default although the commands go to ids[0], which is 7; the second one
    // gives the frame tests an index 1 to decode into.
    explicit Rig(uint8_t n = 2) : host(std::make_shared<RecordingHost>()) {
        EXPECT_EQ(driver.charge_init(ids, n, 60.0f, host, &block), 0);
        // Removes the calls made during initialisation, so that call counts of 0 in the tests
        // refer to the driver call alone.
        host->clear_calls();
    }
    // More ids than the block has slots, for the tests that pass index 10 with 12 chargers.
    uint32_t ids[12] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    QBMS_F_Data_t block;
    std::shared_ptr<RecordingHost> host;
    Driver driver;
};

// Gives the busy mark, the write and the end of the busy mark for one command. The text is
// inserted as it stands because the trace shows JSON as plain text and binary payloads as hex in
// brackets; callers add the brackets themselves.
Lines busy_write(uint32_t id, int code, const std::string& text) {
    return {"busy " + std::to_string(id) + " 1", "write " + std::to_string(id) + " " + std::to_string(code) + " " +
                                                     text + " n=5",
            "busy " + std::to_string(id) + " 0"};
}

// Keeps the order of the parts, so a comparison with the trace also checks the order of the
// commands and of repeated tries.
Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------- YFY

TEST(ChargerYFY, StartSendsSetpointThenOutputOnWithoutBusyMarks) {
    LogCapture log;
    Rig<ChargerYFY> rig;
    // Both values are sent in tenths: 30.5 A becomes 305 and 576 V becomes 5760. The setpoint goes
    // out first, and the output is switched on with command 53 and "01 00" after it was accepted.
    EXPECT_EQ(rig.driver.charge_start_eq(30.5f, 576.0f), 0);
    EXPECT_EQ(rig.host->trace(),
              (Lines{"write 7 51 {\"current\":305,\"voltage\":5760}\\n n=5", "write 7 53 [01 00] n=5"}));
    // The trace shows the newline escaped as two characters, so the raw payload is checked too: it
    // ends in one real newline byte.
    EXPECT_EQ(rig.host->writes()[0].payload, "{\"current\":305,\"voltage\":5760}\n");
    EXPECT_TRUE(log.has("protocol_yfy_charge_start_eq 下发cjson:{\"current\":305,\"voltage\":5760}", "debug"));
    EXPECT_TRUE(log.has("充电模块,设置信息成功,返回码为:0", "info"));
    EXPECT_TRUE(log.has("充电模块,开机成功,返回码为:0", "info"));
    EXPECT_EQ(rig.driver.get_model(), "YFY");
}

TEST(ChargerYFY, RetriesOfEachCommand) {
    struct Case {
        // Results the host gives to the writes, one after another. Three refusals of the setpoint
        // end the start with 10 and no switch-on is sent; three refusals of the switch-on give 13.
        // Two refusals followed by a success still count as success.
        std::vector<int> script;
        int result;
        size_t writes;
    } cases[] = {
        {{-1, -1, 0, -1, -1, 0}, 0, 6},   // the switch-on has three tries of its own
        {{-1, -1, 0, -1, -1, -1}, 13, 6},
        {{-1, -1, -1}, 10, 3},
        {{5, 3}, 0, 2},                   // positive results are accepted
    };
    for (const auto& c : cases) {
        Rig<ChargerYFY> rig;
        rig.host->script_writes(c.script);
        EXPECT_EQ(rig.driver.charge_start_eq(30.5f, 576.0f), c.result);
        EXPECT_EQ(rig.host->writes().size(), c.writes);
    }
}

TEST(ChargerYFY, RangeRule) {
    struct Case {
        // The rows list the voltage first, while charge_start_eq takes the current first.
        float voltage;
        float current;
        bool ok;
        // May be a part of the logged line. It is null for accepted rows, which is why it is
        // looked at just when ok is false.
        const char* warning;
    } cases[] = {
        {576.0f, 30.5f, true, nullptr},
        {585.0f, 133.0f, true, nullptr},
        {40.0f, 0.0f, true, nullptr},
        {1000.0f, 68.4f, true, nullptr},
        {600.0f, 140.0f, false, "Volt(600.000000V) out of [40.000000,1000.000000], Curr(140.000000A) out of "
                                "[0.000000,133.000000]"},
        {1100.0f, 70.0f, false, "Volt(1100.000000V) out of [40.000000,1000.000000], Curr(70.000000A) out of "
                                "[0.000000,68.400002]"},
        {600.0f, 100.0f, false, "[0.000000,68.400002]"},
        {30.0f, 10.0f, false, "Volt(30.000000V)"},
        {500.0f, -1.0f, false, "Curr(-1.000000A)"},
        {500.0f, std::numeric_limits<float>::quiet_NaN(), false, "Curr(nanA)"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Rig<ChargerYFY> rig;
        // The accepted rows sit on the limits and show that they are inclusive: 40 V, 0 A, 133 A
        // at 585 V and 68.4 A at 1000 V. The upper current limit in the warning depends on the
        // current as well: at 600 V it reads 133 for 140 A but 68.400002 for 100 A. The latter is
        // 68.4 as a float printed with six decimals. A NaN current is refused as well.
        EXPECT_EQ(rig.driver.charge_start_eq(c.current, c.voltage), c.ok ? 0 : 10) << c.voltage << " " << c.current;
        if (!c.ok) {
            // A refused range returns 10, the same as a setpoint the host turned down three times.
            // The absence of host calls is what shows that the check comes before any sending.
            EXPECT_EQ(rig.host->call_count(), 0u);
            EXPECT_TRUE(log.has(c.warning, "warning")) << c.warning;
        }
    }
}

TEST(ChargerYFY, FloatDcAndVoltage) {
    LogCapture log;
    Rig<ChargerYFY> a, b, c;
    EXPECT_EQ(a.driver.charge_start_eq(20.0f, 560.0f), 0);
    EXPECT_EQ(b.driver.charge_start_fl(20.0f, 560.0f), 0);
    EXPECT_EQ(c.driver.charge_start_dc(20.0f, 560.0f), 0);
    // Float and DC starts send the same commands as the equalising start; their own mark is the
    // mode line in the log.
    EXPECT_EQ(a.host->trace(), b.host->trace());
    EXPECT_EQ(a.host->trace(), c.host->trace());
    EXPECT_TRUE(log.has("进入浮充模式......", "info"));
    EXPECT_TRUE(log.has("进入直流屏模式......", "info"));

    a.host->clear_calls();
    EXPECT_EQ(a.driver.charge_set_voltage(1200.0f, 5.5f), 0);  // no range check for the voltage change
    // A voltage change sends just the setpoint, with the current included, and does not repeat the
    // switch-on.
    EXPECT_EQ(a.host->trace(), (Lines{"write 7 51 {\"current\":55,\"voltage\":12000}\\n n=5"}));
    EXPECT_TRUE(log.has("protocol_yfy_charge_set_voltage 下发cjson:", "debug"));
    a.host->set_write_default(-1);
    // The same setpoint command that gives 10 when it fails in a start gives 9 when it fails in a
    // voltage change.
    EXPECT_EQ(a.driver.charge_set_voltage(560.0f, 5.0f), 9);

    ChargerYFY none;
    EXPECT_EQ(none.charge_start_fl(1.0f, 50.0f), -1);
    EXPECT_EQ(none.charge_start_dc(1.0f, 50.0f), -1);
    EXPECT_EQ(none.charge_set_voltage(50.0f, 1.0f), -1);
    EXPECT_EQ(none.charge_finish(), -1);
}

TEST(ChargerYFY, PayloadNumbersSaturate) {
    // The first argument is the current. NaN and negative values both become 0, so neither reaches
    // the payload as text that is not a plain unsigned number.
    EXPECT_EQ(ChargerYFY::setpoint_payload(std::numeric_limits<float>::quiet_NaN(), -5.0f),
              "{\"current\":0,\"voltage\":0}\n");
    // The upper end is the largest 32-bit unsigned value; 1e30 A is held there instead of
    // overflowing in the conversion.
    EXPECT_EQ(ChargerYFY::setpoint_payload(1e30f, 57.5f), "{\"current\":4294967295,\"voltage\":575}\n");
    // The float is widened to double and truncated: 57.6 f is 57.5999985 and gives 575.
    EXPECT_EQ(ChargerYFY::setpoint_payload(30.5f, 57.6f), "{\"current\":305,\"voltage\":575}\n");
}

TEST(ChargerYFY, Finish) {
    LogCapture log;
    Rig<ChargerYFY> rig;
    rig.host->set_write_default(-2);
    // The stop gives up after three tries and returns 13, the same code as a failed switch-on.
    EXPECT_EQ(rig.driver.charge_finish(), 13);
    Lines one = busy_write(7, 53, "[00 00]");
    // Unlike the start, the stop sets the busy mark, and it does so around each try separately
    // instead of once around all three.
    EXPECT_EQ(rig.host->trace(), concat({one, one, one}));
    EXPECT_EQ(log.count("充电模块,关机失败,返回码为:-2", "error"), 3u);
    rig.host->set_write_default(0);
    EXPECT_EQ(rig.driver.charge_finish(), 0);
    EXPECT_TRUE(log.has("充电模块,关机成功,返回码为:0", "info"));
}

TEST(ChargerYFY, FrameChannels) {
    Rig<ChargerYFY> rig(2);
    Frame f(202);
    // Three value pairs lie 64 bytes apart, at 8, 72 and 136. The second float of each pair is the
    // one stored: voltage from 12, current from 76 and capacity from 140. The 1.0, 2.0 and 3.0 in
    // front of them must not end up in the block.
    f.f32(8, 1.0f).f32(12, 551.5f).f32(72, 2.0f).f32(76, 12.5f).f32(136, 3.0f).f32(140, 7.75f);
    QBMS_F_Data_t before = rig.block;
    // One byte less than 202 is refused although the last value read ends at byte 144, so the
    // check is on the whole frame and not on the fields used.
    EXPECT_EQ(rig.driver.charge_get_data(1, f.data(), 201), -4);
    EXPECT_TRUE(same_block(before, rig.block));
    EXPECT_EQ(rig.driver.charge_get_data(2, f.data(), 202), -3);
    EXPECT_EQ(rig.driver.charge_get_data(1, nullptr, 202), -1);
    EXPECT_EQ(rig.driver.charge_get_data(1, f.data(), 202), 0);
    EXPECT_EQ(by_value(rig.block.chg_module_voltage[1]), 551.5f);
    EXPECT_EQ(by_value(rig.block.chg_module_current[1]), 12.5f);
    EXPECT_EQ(by_value(rig.block.chg_module_capacity[1]), 7.75f);
    // The status stays 0 after a successful decode.
    EXPECT_EQ(rig.block.chg_module_status[1], 0);
    EXPECT_EQ(by_value(rig.block.chg_module_voltage[0]), 0.0f);

    Rig<ChargerYFY> big(12);
    Frame g(212);
    // The frame is long enough and the index is below the charger count, which leaves the number
    // of slots in the block as the reason for the refusal.
    EXPECT_EQ(big.driver.charge_get_data(10, g.data(), g.size()), -3);
}

// --------------------------------------------------------------------------------------- LOAD

TEST(ChargerLoad, StartAndFinish) {
    LogCapture log;
    Rig<ChargerLoad> rig;
    // The current is sent in hundredths, 30.5 A as 3050. The voltage has no place in the command,
    // so 999 V leaves no mark in the trace.
    EXPECT_EQ(rig.driver.charge_start_eq(30.5f, 999.0f), 0);
    EXPECT_EQ(rig.host->trace(), busy_write(7, 310, "{\"SetValue\":3050,\"signal_id\":100}\\n"));
    EXPECT_TRUE(log.has("protocol_charger_load 下发cjson:{\"SetValue\":3050,\"signal_id\":100}", "debug"));
    EXPECT_TRUE(log.has("充电设备模块,设置信息成功,返回码为:0", "info"));
    rig.host->clear_calls();
    EXPECT_EQ(rig.driver.charge_finish(), 0);
    // Stopping uses the same command and signal as the start, with a setpoint of 0.
    EXPECT_EQ(rig.host->trace(), busy_write(7, 310, "{\"SetValue\":0,\"signal_id\":100}\\n"));
    EXPECT_TRUE(log.has("充电设备模块,关闭充电成功,返回码为:0", "info"));
    EXPECT_EQ(rig.driver.get_model(), "QNR-LOAD");
}

TEST(ChargerLoad, Refusals) {
    LogCapture log;
    Rig<ChargerLoad> rig;
    rig.host->set_write_default(-1);
    EXPECT_EQ(rig.driver.charge_start_eq(30.5f, 50.0f), 10);
    EXPECT_EQ(rig.host->writes().size(), 3u);
    EXPECT_EQ(log.count("充电设备模块,设置信息失败,返回码为:-1", "error"), 3u);
    // A failed stop returns 10 just as a failed start does; the two are told apart by their log
    // lines.
    EXPECT_EQ(rig.driver.charge_finish(), 10);
    EXPECT_EQ(log.count("充电设备模块,关闭充电失败,返回码为:-1", "error"), 3u);
    rig.host->set_write_default(0);
    rig.host->clear_calls();
    EXPECT_EQ(rig.driver.charge_start_fl(1.0f, 50.0f), 0);
    EXPECT_EQ(rig.driver.charge_start_dc(1.0f, 50.0f), 0);
    // Each start is a single write, as there is no separate switch-on command for this device.
    EXPECT_EQ(rig.host->writes().size(), 2u);
    rig.host->clear_calls();
    // The voltage change reports success without calling the host at all. An uninitialised driver
    // still returns -1 for it, as checked below.
    EXPECT_EQ(rig.driver.charge_set_voltage(56.0f, 10.0f), 0);
    EXPECT_EQ(rig.host->call_count(), 0u);
    ChargerLoad none;
    EXPECT_EQ(none.charge_start_fl(1.0f, 50.0f), -1);
    EXPECT_EQ(none.charge_finish(), -1);
    EXPECT_EQ(none.charge_set_voltage(1.0f, 1.0f), -1);
}

TEST(ChargerLoad, FrameDecoding) {
    Rig<ChargerLoad> rig;
    // Capacity and status are filled in beforehand to show that decoding leaves them alone; this
    // frame supplies just current and voltage.
    rig.block.chg_module_capacity[1] = 9.0f;
    rig.block.chg_module_status[1] = 4;
    Frame f(8);
    // Two 16-bit words, low byte first. E8 03 is 0x03E8 = 1000, in hundredths of an ampere 10 A;
    // 10 27 is 0x2710 = 10000, in thousandths of a volt 10 V.
    f.u8(4, 0xE8).u8(5, 0x03).u8(6, 0x10).u8(7, 0x27);
    QBMS_F_Data_t before = rig.block;
    EXPECT_EQ(rig.driver.charge_get_data(1, f.data(), 7), -3);
    EXPECT_EQ(rig.driver.charge_get_data(2, f.data(), 8), -2);
    EXPECT_EQ(rig.driver.charge_get_data(1, nullptr, 8), -1);
    EXPECT_TRUE(same_block(before, rig.block));
    // Capturing starts after the refused calls because the whole output is compared below, and it
    // has to be exactly the one line of the successful decode.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.driver.charge_get_data(1, f.data(), 8), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "qnr_load_get_data: index=1,vol=10000V/1000,cur=1000,A/100\n");
    EXPECT_FLOAT_EQ(rig.block.chg_module_current[1], 10.0f);
    EXPECT_FLOAT_EQ(rig.block.chg_module_voltage[1], 10.0f);
    EXPECT_EQ(by_value(rig.block.chg_module_capacity[1]), 9.0f);
    EXPECT_EQ(rig.block.chg_module_status[1], 4);
    Rig<ChargerLoad> big(12);
    EXPECT_EQ(big.driver.charge_get_data(10, f.data(), 8), -2);
}

// ---------------------------------------------------------------------------------------- QNR

TEST(ChargerQNR, StartAndFinish) {
    LogCapture log;
    Rig<ChargerQNR> rig;
    // The current goes out in hundredths, 25.5 A as 2550, followed by a separate switch-on
    // command. The voltage argument does not appear in either payload.
    EXPECT_EQ(rig.driver.charge_start_eq(25.5f, 57.6f), 0);
    EXPECT_EQ(rig.host->trace(), concat({busy_write(7, 54, "{\"discharge_current\":2550}\\n"),
                                         busy_write(7, 58, "{\"signal_id\":\"140800280010\"}\\n")}));
    EXPECT_TRUE(log.has("protocol_discharger_qnr 下发cjson:{\"discharge_current\":2550}", "debug"));
    rig.host->clear_calls();
    EXPECT_EQ(rig.driver.charge_finish(), 0);
    // The stop has its own command code and signal id, and the current is not set back to 0 first.
    EXPECT_EQ(rig.host->trace(), busy_write(7, 52, "{\"signal_id\":\"140800300010\"}\\n"));
    EXPECT_TRUE(log.has("QNRCJG充电设备模块,关机成功,返回码为:0", "info"));
    EXPECT_EQ(rig.driver.get_model(), "QNR-DSG");
}

TEST(ChargerQNR, RetriesOfEachCommand) {
    // Each try logs its line with the host's result: the current, then the switch-on with three tries
    // of its own; a result of 0 or more is taken.
    struct Case {
        std::vector<int> script;
        int result;
        size_t writes;
        const char* set_ok;  // the current's success line, "" for none
        size_t set_failed;
        const char* on_ok;
        size_t on_failed;
    } cases[] = {
        {{-1, -1, 0, -1, -1, 0}, 0, 6, "充电设备模块,设置信息成功,返回码为:0", 2, "充电设备模块,开机成功,返回码为:0", 2},
        {{-1, -1, 0, -1, -1, -1}, 11, 6, "充电设备模块,设置信息成功,返回码为:0", 2, "", 3},
        {{-1, -1, -1}, 10, 3, "", 3, "", 0},
        {{4, 2}, 0, 2, "充电设备模块,设置信息成功,返回码为:4", 0, "充电设备模块,开机成功,返回码为:2", 0},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Rig<ChargerQNR> rig;
        rig.host->script_writes(c.script);
        // Applies once the script is used up. A try beyond the expected number would therefore be
        // refused and would show in the write count and in the number of failure lines.
        rig.host->set_write_default(-1);
        EXPECT_EQ(rig.driver.charge_start_eq(25.5f, 57.6f), c.result);
        EXPECT_EQ(rig.host->writes().size(), c.writes);
        // An empty string starts with the terminating zero, so *c.set_ok is false and no success
        // line is expected. The counted text stops before the return code, so it matches a success
        // with any code.
        EXPECT_EQ(log.count("充电设备模块,设置信息成功,返回码为:", "info"), *c.set_ok ? 1u : 0u);
        if (*c.set_ok) {
            EXPECT_TRUE(log.has(c.set_ok, "info"));
        }
        EXPECT_EQ(log.count("充电设备模块,设置信息失败,返回码为:-1", "error"), c.set_failed);
        // For the row where all three current writes fail, both switch-on counts are 0: the second
        // command is not tried after the first has failed.
        EXPECT_EQ(log.count("充电设备模块,开机成功,返回码为:", "info"), *c.on_ok ? 1u : 0u);
        if (*c.on_ok) {
            EXPECT_TRUE(log.has(c.on_ok, "info"));
        }
        EXPECT_EQ(log.count("充电设备模块,开机失败,返回码为:-1", "error"), c.on_failed);
    }
    LogCapture log;
    Rig<ChargerQNR> rig;
    rig.host->set_write_default(-1);
    // A failed stop returns 8 after three tries, whereas a failed start gives 10 or 11 depending
    // on the command.
    EXPECT_EQ(rig.driver.charge_finish(), 8);
    EXPECT_EQ(rig.host->writes().size(), 3u);
    EXPECT_EQ(log.count("QNRCJG充电设备模块,关机失败,返回码为:-1", "error"), 3u);
}

TEST(ChargerQNR, FloatDcVoltageAndUninitialised) {
    LogCapture log;
    Rig<ChargerQNR> rig;
    EXPECT_EQ(rig.driver.charge_start_fl(5.0f, 57.6f), 0);
    EXPECT_EQ(rig.driver.charge_start_dc(5.0f, 57.6f), 0);
    EXPECT_TRUE(log.has("QNRDSG进入浮充模式......", "info"));
    EXPECT_TRUE(log.has("QNRDSG进入直流屏模式......", "info"));
    rig.host->clear_calls();
    testing::internal::CaptureStdout();
    // The voltage change just prints the requested values and returns 0; nothing is sent to the
    // host.
    EXPECT_EQ(rig.driver.charge_set_voltage(57.6f, 5.0f), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "QNRDSG设置电压：电压=57.60V, 限流=5.00A\n");
    EXPECT_EQ(rig.host->call_count(), 0u);

    // Without this the mode lines logged above would make the check for an empty log fail.
    log.clear();
    ChargerQNR none;
    // Has to run before charge_start_eq, which writes an error line; the float start returns
    // without logging anything.
    EXPECT_EQ(none.charge_start_fl(1.0f, 1.0f), -1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(none.charge_start_eq(1.0f, 1.0f), -1);
    EXPECT_TRUE(log.has("charge_start_eq ID NUM error", "error"));
    // A failed init leaves the driver unusable: the finish sends nothing.
    auto host = std::make_shared<RecordingHost>();
    uint32_t ids[1] = {7};
    // The count of 0 is passed together with a valid host, so a command sent by mistake afterwards
    // would be recorded and seen in the call count.
    EXPECT_EQ(none.charge_init(ids, 0, 10.0f, host, nullptr), -1);
    EXPECT_EQ(none.charge_finish(), -1);
    EXPECT_EQ(host->call_count(), 0u);
}

TEST(ChargerQNR, FrameDecodingAndErrorWords) {
    struct Case {
        // The error word of the device, which charge_get_data returns as its result. A combined
        // value is not split into bits: 3 is reported as unknown and not as 1 plus 2. With the top
        // bit set the result is negative, so a negative result does not always mean that the frame
        // was refused.
        uint32_t word;
        int result;
        const char* text;
    } cases[] = {
        {0, 0, nullptr},
        {1, 1, "QNRChargerDSG：配置无效，Flash 无有效记录，或支路/PWM 配置不满足连续覆盖约束"},
        {2, 2, "QNRChargerDSG：ADC异常，采样初始化失败或连续采样异常"},
        {16, 16, "QNRChargerDSG：过流，实测电流超过绝对上限（配置键 0x0012）"},
        {32, 32, "QNRChargerDSG：电流跟踪失败,目标与实测偏差持续超限（配置键 0x0013）"},
        {64, 64, "QNRChargerDSG：输出能力不足,目标电流超过固定支路 + PWM 总容量"},
        {3, 3, "QNRChargerDSG：未知错误码,错误码:00000003"},
        {0x80000000u, static_cast<int>(0x80000000u), "QNRChargerDSG：未知错误码,错误码:80000000"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Rig<ChargerQNR> rig;
        Frame f(42);
        // The error word takes the bytes 22 to 25, between the fan byte at 21 and the internal
        // voltage at 26. The set current at 16 and the fan state appear in the debug line and are
        // not looked up in the block here.
        f.f32(4, 55.5f).f32(8, 12.5f).f32(12, 3.25f).f32(16, 12.0f).u8(20, 2).u8(21, 1).u32(22, c.word);
        f.f32(26, 54.0f).f32(30, 53.0f).f32(34, 11.0f).f32(38, 10.0f);
        // The values below are stored for every row, so an error word in the frame does not stop
        // the decoding.
        EXPECT_EQ(rig.driver.charge_get_data(1, f.data(), 42), c.result);
        EXPECT_EQ(by_value(rig.block.chg_module_voltage[1]), 55.5f);
        EXPECT_EQ(by_value(rig.block.chg_module_current[1]), 12.5f);
        EXPECT_EQ(by_value(rig.block.chg_module_capacity[1]), 3.25f);
        EXPECT_EQ(rig.block.chg_module_status[1], 2);
        // These four belong to the block as a whole and have no module index, unlike the fields
        // above.
        EXPECT_EQ(rig.block.internal_voltage, 54.0f);
        EXPECT_EQ(rig.block.external_voltage, 53.0f);
        EXPECT_EQ(rig.block.internal_current, 11.0f);
        EXPECT_EQ(rig.block.external_current, 10.0f);
        EXPECT_TRUE(log.has("QNRChargerDSG：充电功能 当前获取QNR充电状态:2，电压:55.500000 V，电流:12.500000 A，容量:"
                            "3.250000 Ah 设置电流:12.000000 A 风扇状态:1",
                            "debug"));
        if (c.text) {
            char head[80];
            // The word is logged as eight hex digits, so 16 is expected as 00000010 and not as its
            // decimal value.
            std::snprintf(head, sizeof(head), "QNRChargerDSG：设备内部错误，错误码:%08x", c.word);
            EXPECT_TRUE(log.has(head, "error"));
            EXPECT_TRUE(log.has(c.text, "error")) << c.word;
        } else {
            // A word of 0 means no error, and then no error line may appear.
            EXPECT_FALSE(log.has("设备内部错误"));
        }
    }
}

TEST(ChargerQNR, ShortFrameAndIndex) {
    LogCapture log;
    Rig<ChargerQNR> rig;
    Frame f(42);
    f.f32(4, 55.5f);
    QBMS_F_Data_t before = rig.block;
    // The last float starts at 38 and ends at 42, so 41 bytes cut it short. The log names both the
    // required and the actual length.
    EXPECT_EQ(rig.driver.charge_get_data(0, f.data(), 41), -3);
    EXPECT_TRUE(log.has("charge_get_data: data len insufficient (need=42, actual=41)", "error"));
    EXPECT_EQ(rig.driver.charge_get_data(2, f.data(), 42), -2);
    EXPECT_EQ(rig.driver.charge_get_data(0, nullptr, 42), -1);
    // One comparison covers all three refusals: the 55.5 V in the frame must not have reached the
    // block through any of them.
    EXPECT_TRUE(same_block(before, rig.block));
    Rig<ChargerQNR> big(12);
    // The index fits the 12 chargers but not the block, and gives the same -2 as an index past the
    // charger count.
    EXPECT_EQ(big.driver.charge_get_data(10, f.data(), 42), -2);
}
