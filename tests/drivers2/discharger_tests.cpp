/*
 * Tests four discharge drivers through their shared init, start, change, frame and stop calls, and
 * checks the return code of each step. For the three drivers that talk to a device, the commands
 * go to a recording host, so the tests compare exact writes, tries and busy marks, while
 * hand-built byte frames are fed in and read back from the data block. The fourth driver keeps its
 * values in numbered text files, which the tests read, edit and remove under a redirected root. A
 * two-thread test races its start against its stop. The last test checks which factory keys build
 * which driver.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "Drivers2Fixture.h"
#include "drivers/discharger/DischargerFSBKWI.h"
#include "drivers/discharger/DischargerFactory.h"
#include "drivers/discharger/DischargerLoad.h"
#include "drivers/discharger/DischargerQNR.h"
#include "drivers/discharger/DischargerTest.h"

namespace {
// Common ground for the driver tests. The driver is given the address of `block` and a share of
// `host`, so both must outlive it; they do, because each driver is a local of the test body and is
// gone before the fixture's members are. The ids run from 101 to 132, so the unit at index 0 is
// 101 and the one at index 3 is 104 in the expected writes.
struct UnitFixture : ::testing::Test {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t block;
    uint32_t ids[32];
    uint32_t versions[32];
    LogCapture log;
    UnitFixture() {
        for (uint32_t i = 0; i < 32; ++i) {
            ids[i] = 101 + i;
            versions[i] = 1;
        }
    }
    // Clears the recorded calls after the initialisation, so that the counts and positions checked
    // later start at the first command. The ASSERT ends this helper and not the calling test,
    // which would carry on after a failed init.
    void init(DischargerBase& d, uint8_t units) {
        ASSERT_EQ(d.discharger_init(ids, versions, units, 50.0f, host, &block), 0);
        host->clear_calls();
    }
    // "write <id> <code> <payload>" of every write, busy marks left out.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& c : host->writes())
            out.push_back("write " + std::to_string(c.data_id) + " " + std::to_string(c.code) + " " +
                          RecordingHost::payload_text(c.payload) + " n=" + std::to_string(c.n));
        return out;
    }
    // Every write is bracketed by its busy mark and release.
    void expect_busy_brackets() const {
        // Calls must come in triples of mark, write and release with one id. A retry brings its
        // own triple, so the count stays a multiple of three. An empty list passes too, which is
        // why the callers also compare the writes themselves.
        auto calls = host->calls();
        ASSERT_EQ(calls.size() % 3, 0u);
        for (size_t i = 0; i < calls.size(); i += 3) {
            EXPECT_EQ(calls[i].kind, RecordingHost::Kind::Busy);
            EXPECT_EQ(calls[i].flag, 1);
            EXPECT_EQ(calls[i + 1].kind, RecordingHost::Kind::Write);
            EXPECT_EQ(calls[i + 2].kind, RecordingHost::Kind::Busy);
            EXPECT_EQ(calls[i + 2].flag, 0);
            EXPECT_EQ(calls[i].data_id, calls[i + 1].data_id);
            EXPECT_EQ(calls[i + 2].data_id, calls[i + 1].data_id);
        }
    }
};

// The doubled backslash stands for the two characters backslash and n, the form in which the
// payload text shows a line end. The log checks use a real line end instead.
const std::string kOn = "{\"signal_id\":\"140800280010\"}\\n";
const std::string kOff = "{\"signal_id\":\"140800300010\"}\\n";

// Smallest full frame of this unit: the last float starts at byte 38 and ends at 42, so 42 is the
// least length the driver takes. The status is the byte at 20 and the error code the 32-bit word
// at 22, zero here for no error.
Frame qnr_unit_frame(size_t len = 42) {
    Frame f(len);
    f.f32(4, 48.5f).f32(8, 12.25f).f32(12, 3.5f).f32(16, 12.0f).u8(20, 5).u8(21, 1).u32(22, 0);
    f.f32(26, 50.1f).f32(30, 49.9f).f32(34, 1.5f).f32(38, 2.5f);
    return f;
}
}  // namespace

// ---- QNR discharge unit ----------------------------------------------------------------------------

TEST_F(UnitFixture, QnrStartSendsCurrentThenPowerOnToTheFirstUnit) {
    DischargerQNR d;
    init(d, 2);
    EXPECT_EQ(d.discharger_start_cc(12.5f, 48.0f, 60.0f), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{"write 101 54 {\"discharge_current\":1250}\\n n=5",
                                                  "write 101 56 " + kOn + " n=5"}));
    expect_busy_brackets();
    EXPECT_TRUE(log.has(spdlog::level::debug, "protocol_discharger_qnr 下发cjson:{\"discharge_current\":1250}\n"));
    EXPECT_TRUE(log.has(spdlog::level::info, "放电设备模块,开机成功,返回码为:0"));
}

TEST_F(UnitFixture, QnrStartSharesThreeTriesBetweenItsTwoCommands) {
    // Each try logs its line with the host's result (a result of 0 or more is taken).
    struct Case {
        // The script holds the host's answers in order. With {-1, -1, 0} the current command uses
        // up all three tries, the last one succeeding, so no try is left for the power-on and the
        // start returns 11 without sending it. With {-1, 0, -1} one try remains for the power-on,
        // and its refusal gives 11 as well. A result of 10 means the current itself was never
        // taken.
        std::vector<int> script;
        int result;
        int current_writes;
        int power_writes;
        int set_ok, set_failed, on_ok, on_failed;
    } cases[] = {
        {{0, 0}, 0, 1, 1, 1, 0, 1, 0},        {{-1, -1, 0}, 11, 3, 0, 1, 2, 0, 0},
        {{-1, 0, -1}, 11, 2, 1, 1, 1, 0, 1},  {{-1, -1, -1}, 10, 3, 0, 0, 3, 0, 0},
        {{0, -1, -1}, 11, 1, 2, 1, 0, 0, 2},  {{0, -1, 7}, 0, 1, 2, 1, 0, 1, 1},
    };
    for (const auto& c : cases) {
        DischargerQNR d;
        init(d, 1);
        host->script_writes(c.script);
        // Answers any write past the script with a value that no case expects, so a fourth try
        // would show up in the counts instead of passing as a success.
        host->set_write_default(-9);
        log.clear();
        EXPECT_EQ(d.discharger_start_cc(10.0f, 48.0f, 60.0f), c.result);
        int current = 0, power = 0;
        for (const auto& w : host->writes()) (w.code == 54 ? current : power)++;
        EXPECT_EQ(current, c.current_writes);
        EXPECT_EQ(power, c.power_writes);
        EXPECT_EQ(log.count(spdlog::level::info, "放电设备模块,设置信息成功,返回码为:0"), c.set_ok);
        EXPECT_EQ(log.count(spdlog::level::err, "放电设备模块,设置信息失败,返回码为:-1"), c.set_failed);
        // Matches the line without its code, because the power-on may be taken with 0 or with a
        // positive result such as 7.
        EXPECT_EQ(log.count(spdlog::level::info, "放电设备模块,开机成功,返回码为:"), c.on_ok);
        EXPECT_EQ(log.count(spdlog::level::err, "放电设备模块,开机失败,返回码为:-1"), c.on_failed);
        host->set_write_default(0);
    }
    // The log is cleared at the start of each round, so this looks at the last case, {0, -1, 7}:
    // the positive answer counts as success and is logged as it came.
    EXPECT_TRUE(log.has(spdlog::level::info, "放电设备模块,开机成功,返回码为:7"));
}

// A change of current carries an extra signal id, which the start's current command lacks. Half a
// step is not rounded up: 12.345 A is 1234.5 hundredths and goes out as 1234. A negative current
// is sent as 0, and one too large for 32 bits as 4294967295. The voltage argument leaves no trace
// in the payload, as the 999 V shows.
TEST_F(UnitFixture, QnrPayloadsOfCurrentChangeStopAndConvertedStarts) {
    DischargerQNR d;
    init(d, 2);
    EXPECT_EQ(d.discharger_set_current(12.345f, 999.0f), 0);
    EXPECT_EQ(d.discharger_finish(), 0);
    EXPECT_TRUE(log.has(spdlog::level::info, "放电设备模块,关机成功,返回码为:0"));
    // A resistance start divides voltage by resistance, 48 / 2 = 24 A. The power start below takes
    // kilowatts, 1.2 * 1000 / 48 = 25 A. Both then send the same two commands as a
    // constant-current start.
    EXPECT_EQ(d.discharger_start_cr(2.0f, 48.0f, 60.0f), 0);  // 24 A
    EXPECT_EQ(d.discharger_start_cp(1.2f, 48.0f, 60.0f), 0);  // 25 A
    EXPECT_EQ(d.discharger_set_current(-3.0f, 48.0f), 0);
    EXPECT_EQ(d.discharger_set_current(1e12f, 48.0f), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "write 101 54 {\"discharge_current\":1234,\"signal_id\":\"140800320010\"}\\n n=5",
                            "write 101 52 " + kOff + " n=5",
                            "write 101 54 {\"discharge_current\":2400}\\n n=5",
                            "write 101 56 " + kOn + " n=5",
                            "write 101 54 {\"discharge_current\":2500}\\n n=5",
                            "write 101 56 " + kOn + " n=5",
                            "write 101 54 {\"discharge_current\":0,\"signal_id\":\"140800320010\"}\\n n=5",
                            "write 101 54 {\"discharge_current\":4294967295,\"signal_id\":\"140800320010\"}\\n n=5",
                        }));
    EXPECT_TRUE(log.has(spdlog::level::info, "进入恒阻放电，电阻：2.000000 实际电压:48.000000 V 计算电流:24.000000 A"));
    // The expected text stops after four decimals, so the last digits of the float division cannot
    // decide the test.
    EXPECT_EQ(log.count(spdlog::level::info, "进入恒功率放电，功率：1.200000 KW 实际电压:48.000000 V 计算电流:25.0000"), 1);
}

TEST_F(UnitFixture, QnrRefusals) {
    DischargerQNR d;
    // Before the initialisation nothing reaches the host.
    EXPECT_EQ(d.discharger_start_cc(10.0f, 48.0f, 60.0f), -1);
    EXPECT_EQ(d.discharger_set_current(10.0f, 48.0f), 10);
    EXPECT_EQ(d.discharger_finish(), 8);
    EXPECT_EQ(host->call_count(), 0u);

    init(d, 1);
    // NaN makes every ordered comparison false, so a bare "not above zero is refused" check and a
    // bare "zero or less is refused" check treat it differently. These cases hold the driver to
    // refusing it, and an infinite voltage too.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(d.discharger_start_cr(0.0f, 48.0f, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cr(-1.0f, 48.0f, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cr(nan, 48.0f, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cp(1.0f, 0.0f, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cp(1.0f, inf, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cr(2.0f, 0.0f, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cp(0.0f, 48.0f, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cp(nan, 48.0f, 60.0f), -2);
    EXPECT_EQ(host->call_count(), 0u);
    EXPECT_TRUE(log.has(spdlog::level::err, "discharger_start_cr: 参数无效，电阻：0.000000 实际电压:48.000000 V"));
    EXPECT_TRUE(log.has(spdlog::level::err, "discharger_start_cp: 参数无效，功率：1.000000 KW 实际电压:0.000000 V"));

    host->set_write_default(-1);
    EXPECT_EQ(d.discharger_set_current(10.0f, 48.0f), 10);
    EXPECT_EQ(d.discharger_finish(), 8);
    // Two commands with three tries each. Unlike the two commands inside a start, separate calls
    // do not share their tries.
    EXPECT_EQ(host->writes().size(), 6u);
    EXPECT_EQ(log.count(spdlog::level::err, "放电设备模块,关机失败,返回码为:-1"), 3);
}

TEST_F(UnitFixture, QnrFrames) {
    DischargerQNR d;
    init(d, 2);
    Frame f = qnr_unit_frame();
    const auto before = block_bytes(block);
    // Each bad argument has its own code: -3 for a frame one byte short, -2 for an index equal to
    // the unit count, -1 for a null pointer. The byte copy taken before shows that a refused frame
    // leaves no partial values in the block.
    EXPECT_EQ(d.discharger_get_data(0, f.data(), 41), -3);
    EXPECT_EQ(d.discharger_get_data(2, f.data(), 42), -2);
    EXPECT_EQ(d.discharger_get_data(0, nullptr, 42), -1);
    EXPECT_EQ(block_bytes(block), before);
    EXPECT_TRUE(log.has(spdlog::level::err, "discharger_get_data: data len insufficient (need=42, actual=41)"));
    EXPECT_TRUE(log.has(spdlog::level::err, "discharger_get_data: invalid param (dsg_num_=2, index=2, max=32)"));

    // Index 1 shows that the module values land in the slot of the given unit, while slot 0 stays
    // at zero. The internal and external values have one place in the block, not one per unit, so
    // a frame from another unit overwrites them.
    ASSERT_EQ(d.discharger_get_data(1, f.data(), 42), 0);
    EXPECT_EQ(block.dsg_module_voltage[1], 48.5f);
    EXPECT_EQ(block.dsg_module_current[1], 12.25f);
    EXPECT_EQ(block.dsg_module_capacity[1], 3.5f);
    EXPECT_EQ(block.dsg_module_status[1], 5);
    EXPECT_EQ(block.internal_voltage, 50.1f);
    EXPECT_EQ(block.external_voltage, 49.9f);
    EXPECT_EQ(block.internal_current, 1.5f);
    EXPECT_EQ(block.external_current, 2.5f);
    EXPECT_EQ(block.dsg_module_voltage[0], 0.0f);

    // The unit's error code is returned after the frame has been stored.
    struct Case {
        // Codes are matched as whole numbers and not bit by bit: 3 is reported as unknown, not as
        // 1 and 2 together. The last case sets the top bit.
        uint32_t code;
        const char* line;
    } codes[] = {
        {1, "QNRChargerDSG：配置无效，Flash 无有效记录，或支路/PWM 配置不满足连续覆盖约束"},
        {2, "QNRChargerDSG：ADC异常，采样初始化失败或连续采样异常"},
        {16, "QNRChargerDSG：过流，实测电流超过绝对上限（配置键 0x0012）"},
        {32, "QNRChargerDSG：电流跟踪失败,目标与实测偏差持续超限（配置键 0x0013）"},
        {64, "QNRChargerDSG：输出能力不足,目标电流超过固定支路 + PWM 总容量"},
        {3, "QNRChargerDSG：未知错误码,错误码:00000003"},
        {0x80000001u, "QNRChargerDSG：未知错误码,错误码:80000001"},
    };
    for (const auto& c : codes) {
        log.clear();
        Frame e = qnr_unit_frame(50);
        // The voltage depends on the code, so the check below can tell that this frame was stored
        // although it reports an error: code 32 gives 32 % 7 = 4 and hence 44 V. The 50-byte
        // length also shows that bytes past the needed 42 do no harm.
        e.u32(22, c.code).f32(4, 40.0f + c.code % 7);
        // The cast brings a code with the top bit set back to its unsigned value; returned as a
        // signed int, 0x80000001 is negative. Small negative results are refusals, so callers must
        // keep the two apart.
        EXPECT_EQ(static_cast<uint32_t>(d.discharger_get_data(0, e.data(), e.len())), c.code);
        EXPECT_EQ(block.dsg_module_voltage[0], 40.0f + c.code % 7);
        EXPECT_TRUE(log.has(spdlog::level::err, c.line)) << c.code;
        char head[80];
        std::snprintf(head, sizeof(head), "QNRChargerDSG：设备内部错误，错误码:%08x", c.code);
        EXPECT_TRUE(log.has(spdlog::level::err, head));
    }
}

TEST_F(UnitFixture, QnrFrameBeyondTheBlocksTwentyUnitsIsRefused) {
    DischargerQNR d;
    // The initialisation takes 25 units, more than the block has slots for. The bound is therefore
    // checked per frame: index 19 is the last one stored, and index 20 is refused even though it
    // lies below the unit count.
    init(d, 25);
    Frame f = qnr_unit_frame();
    const auto before = block_bytes(block);
    EXPECT_EQ(d.discharger_get_data(20, f.data(), f.len()), -2);
    EXPECT_EQ(block_bytes(block), before);
    EXPECT_EQ(d.discharger_get_data(19, f.data(), f.len()), 0);
    EXPECT_EQ(block.dsg_module_voltage[19], 48.5f);
}

// ---- electronic load -----------------------------------------------------------------------------

TEST_F(UnitFixture, LoadCommands) {
    DischargerLoad d;
    // The codes before the initialisation differ from the QNR driver's in one place: the stop
    // returns -1 here, not 8.
    EXPECT_EQ(d.discharger_start_cc(12.5f, 48.0f, 60.0f), -1);
    EXPECT_EQ(d.discharger_set_current(12.5f, 48.0f), 10);
    EXPECT_EQ(d.discharger_finish(), -1);
    EXPECT_EQ(host->call_count(), 0u);

    init(d, 3);
    // One write is a whole start here, with no power-on after it, and it has the same form as a
    // change of current. Of the three units only id 101 is addressed. The conversions give 48 / 4
    // = 12 A, sent as 1200, and 500 W / 50 V = 10 A, sent as 1000.
    EXPECT_EQ(d.discharger_start_cc(12.5f, 48.0f, 60.0f), 0);
    EXPECT_EQ(d.discharger_set_current(0.07f, 1.0f), 0);
    EXPECT_EQ(d.discharger_start_cr(4.0f, 48.0f, 60.0f), 0);
    EXPECT_EQ(d.discharger_start_cp(0.5f, 50.0f, 60.0f), 0);
    EXPECT_EQ(d.discharger_finish(), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "write 101 310 {\"SetValue\":1250,\"signal_id\":100}\\n n=5",
                            "write 101 310 {\"SetValue\":7,\"signal_id\":100}\\n n=5",
                            "write 101 310 {\"SetValue\":1200,\"signal_id\":100}\\n n=5",
                            "write 101 310 {\"SetValue\":1000,\"signal_id\":100}\\n n=5",
                            "write 101 320 " + kOff + " n=5",
                        }));
    expect_busy_brackets();
    EXPECT_TRUE(log.has(spdlog::level::debug, "qnr load_set_current 下发cjson:{\"SetValue\":7,\"signal_id\":100}\n"));
    // The resistance and power starts refuse values that give no usable current, be it a zero
    // resistance or a negative voltage.
    EXPECT_EQ(d.discharger_start_cr(0.0f, 48.0f, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cp(1.0f, -48.0f, 60.0f), -2);
}

TEST_F(UnitFixture, LoadRetries) {
    struct Case {
        // One script feeds three commands in turn. In the first case the start takes two writes
        // and the change and the stop one each, four in all. In the second every command spends
        // its own three tries, nine writes, and ends with its own code.
        std::vector<int> script;
        int start, change, stop;
        size_t writes;
    } cases[] = {
        {{-1, 0, 0, 0}, 0, 0, 0, 4},
        {{-1, -1, -1, -1, -1, -1, -1, -1, -1}, 10, 10, 8, 9},
    };
    for (const auto& c : cases) {
        DischargerLoad d;
        init(d, 1);
        log.clear();
        host->script_writes(c.script);
        EXPECT_EQ(d.discharger_start_cc(10.0f, 48.0f, 60.0f), c.start);
        EXPECT_EQ(d.discharger_set_current(10.0f, 48.0f), c.change);
        EXPECT_EQ(d.discharger_finish(), c.stop);
        EXPECT_EQ(host->writes().size(), c.writes);
    }
    DischargerLoad d;
    init(d, 1);
    log.clear();
    // Any result of 0 or more is a success, so the second try ends the command with 3, and the
    // start still returns 0 rather than the host's number.
    host->script_writes({-5, 3});
    EXPECT_EQ(d.discharger_start_cc(10.0f, 48.0f, 60.0f), 0);
    EXPECT_EQ(log.count(spdlog::level::err, "放电设备模块,设置信息失败,返回码为:-5"), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "放电设备模块,设置信息成功,返回码为:3"), 1);
}

TEST_F(UnitFixture, LoadFrames) {
    DischargerLoad d;
    init(d, 2);
    // This frame carries neither capacity nor status. The values set beforehand must therefore
    // survive it, which would fail if the driver cleared the whole slot.
    block.dsg_module_capacity[1] = 7.0f;
    block.dsg_module_status[1] = 9;
    Frame f(8);
    // The raw words are scaled differently: 2500 is in hundredths and becomes 25 A, 48000 is in
    // thousandths and becomes 48 V. The second word ends at byte 8, the least length taken.
    f.u16(4, 2500).u16(6, 48000);
    const auto before = block_bytes(block);
    EXPECT_EQ(d.discharger_get_data(1, f.data(), 7), -3);
    EXPECT_EQ(d.discharger_get_data(2, f.data(), 8), -2);
    EXPECT_EQ(d.discharger_get_data(1, nullptr, 8), -1);
    EXPECT_EQ(block_bytes(block), before);
    ASSERT_EQ(d.discharger_get_data(1, f.data(), 8), 0);
    EXPECT_FLOAT_EQ(block.dsg_module_current[1], 25.0f);
    EXPECT_FLOAT_EQ(block.dsg_module_voltage[1], 48.0f);
    EXPECT_EQ(block.dsg_module_capacity[1], 7.0f);
    EXPECT_EQ(block.dsg_module_status[1], 9);
}

// ---- FSB of the KWI model --------------------------------------------------------------------------

TEST(DischargerFSBKWI, VoltageWordByGroupVoltage) {
    struct Case {
        float v;
        uint16_t word;
    } cases[] = {{0.0f, 1200},  {47.9f, 1200}, {47.999f, 1200}, {48.0f, 800}, {50.99f, 800},
                 {51.0f, 600},  {400.0f, 600}, {-5.0f, 1200},   {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(DischargerFSBKWI::voltage_word(c.v), c.word) << c.v;
}

TEST_F(UnitFixture, FsbKwiStartWithOneWorkingUnit) {
    DischargerFSBKWI d;
    init(d, 4);
    // Below 20 A a single unit carries the load. Words go out low byte first: 1200 is 0x04B0,
    // hence B0 04, and 15 A is 1500 or 0x05DC, hence DC 05. The spare units are switched off
    // before unit 101 is switched on, so no spare can still be running when the discharge begins.
    EXPECT_EQ(d.discharger_start_cc(15.0f, 47.9f, 60.0f), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "write 101 54 [B0 04] n=5",  // 1200
                            "write 101 56 [DC 05] n=5",  // 1500
                            "write 102 50 [00 00] n=5",
                            "write 103 50 [00 00] n=5",
                            "write 104 50 [00 00] n=5",
                            "write 101 52 [00 00] n=5",
                        }));
    expect_busy_brackets();
    EXPECT_TRUE(log.has(spdlog::level::info, "KWI放电设置电压：1200 / 100 ,母线电压:47.900002 V"));
    EXPECT_TRUE(log.has(spdlog::level::info, "KWI放电关闭多余设备(3)成功"));
    EXPECT_TRUE(log.has(spdlog::level::info, "KWI 共1个放电模块开启成功"));
}

TEST_F(UnitFixture, FsbKwiStartWithAllUnits) {
    struct Case {
        // From 20 A on the current is split evenly: 40 A over four units is 10 A each, or 1000,
        // and exactly 20 A is 5 A each, or 500. No unit is spare, so no switch-off is expected.
        float current, voltage;
        std::string voltage_bytes, current_bytes;
    } cases[] = {
        {40.0f, 51.0f, "58 02", "E8 03"},  // 600, 1000
        {20.0f, 48.0f, "20 03", "F4 01"},  // 800, 500: from 20 A on every unit works
    };
    for (const auto& c : cases) {
        DischargerFSBKWI d;
        init(d, 4);
        EXPECT_EQ(d.discharger_start_cc(c.current, c.voltage, 60.0f), 0);
        std::vector<std::string> expected;
        // The commands go out step by step and not unit by unit: every unit gets its voltage, then
        // every unit its current, and only then is the first one switched on.
        for (int u = 0; u < 4; ++u) expected.push_back("write " + std::to_string(101 + u) + " 54 [" + c.voltage_bytes + "] n=5");
        for (int u = 0; u < 4; ++u) expected.push_back("write " + std::to_string(101 + u) + " 56 [" + c.current_bytes + "] n=5");
        for (int u = 0; u < 4; ++u) expected.push_back("write " + std::to_string(101 + u) + " 52 [00 00] n=5");
        EXPECT_EQ(writes(), expected) << c.current;
    }
}

TEST_F(UnitFixture, FsbKwiStartFailureCodes) {
    struct Case {
        // A refused write is tried three times and then ends the start. For id 102 at 10 A, unit
        // 101 takes its voltage and current, two writes, and the spare then refuses three times;
        // the third unit is not reached and the result is 11. For id 103 at 30 A, two units take
        // their voltage before the three refusals.
        uint32_t refusing_id;  // every write to it answers 1
        float current;
        int result;
        // Unlike in the QNR and load drivers, a positive answer is a refusal here; only 0 is a
        // success.
        size_t writes;
    } cases[] = {
        {101, 10.0f, 9, 3},      // voltage word refused by unit 1 (a positive answer refuses)
        {102, 10.0f, 11, 2 + 3}, // spare unit 2 does not switch off
        {103, 30.0f, 9, 1 + 1 + 3},
    };
    for (const auto& c : cases) {
        DischargerFSBKWI d;
        init(d, 3);
        host->set_write_result_for(c.refusing_id, 1);
        EXPECT_EQ(d.discharger_start_cc(c.current, 49.0f, 60.0f), c.result) << c.refusing_id;
        EXPECT_EQ(host->writes().size(), c.writes) << c.refusing_id;
        host->set_write_result_for(c.refusing_id, 0);
    }
    DischargerFSBKWI d;
    init(d, 3);
    // The voltage is taken and the current refused three times, which gives 10. The number in the
    // log line is 1, not the host's -1.
    host->script_writes({0, -1, -1, -1});
    EXPECT_EQ(d.discharger_start_cc(10.0f, 49.0f, 60.0f), 10);
    EXPECT_TRUE(log.has(spdlog::level::err, "KWI放电设置电流失败，错误码:1"));
}

TEST_F(UnitFixture, FsbKwiCurrentChangeStopAndConversions) {
    DischargerFSBKWI d;
    init(d, 3);
    // A change switches the spare units off first and then sets the working unit, whereas a start
    // sets it first. With three units and 12.5 A the spares are 102 and 103.
    EXPECT_EQ(d.discharger_set_current(12.5f, 50.0f), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "write 102 50 [00 00] n=5", "write 103 50 [00 00] n=5",
                            "write 101 54 [20 03] n=5", "write 101 56 [E2 04] n=5",  // 800, 1250
                        }));
    EXPECT_TRUE(log.has(spdlog::level::info, "KWI放电设置电流：12.500000 A"));
    host->clear_calls();
    // Three voltage and three current writes make six. The units are taken to be running already,
    // so code 52 must not appear.
    EXPECT_EQ(d.discharger_set_current(30.0f, 52.0f), 0);  // no switch-on
    EXPECT_EQ(writes().size(), 6u);
    for (const auto& w : host->writes()) EXPECT_NE(w.code, 52);

    host->clear_calls();
    EXPECT_EQ(d.discharger_start_cr(4.0f, 52.0f, 60.0f), 0);  // 13 A: one unit
    // Position 1 is the current word of the single working unit, after its voltage at position 0;
    // 52 / 4 = 13 A is 1300 or 0x0514. With three working units, as in the next start, the
    // voltages fill positions 0 to 2 and the first current is at 3.
    EXPECT_EQ(RecordingHost::hex(host->writes()[1].payload), "14 05");  // 1300
    host->clear_calls();
    EXPECT_EQ(d.discharger_start_cp(1.5f, 50.0f, 60.0f), 0);  // 30 A over three units
    EXPECT_EQ(RecordingHost::hex(host->writes()[3].payload), "E8 03");  // 1000
    host->clear_calls();
    EXPECT_EQ(d.discharger_start_cr(0.0f, 52.0f, 60.0f), -2);
    EXPECT_EQ(d.discharger_start_cp(1.5f, 0.0f, 60.0f), -2);
    EXPECT_EQ(host->call_count(), 0u);

    // A word beyond 16 bits saturates.
    DischargerFSBKWI one;
    init(one, 1);
    // One unit bears the whole 700 A, since there is nothing to split over. That is 70000
    // hundredths, beyond 65535, so the word stays at its top value instead of wrapping round to a
    // small current.
    EXPECT_EQ(one.discharger_start_cc(700.0f, 52.0f, 60.0f), 0);
    EXPECT_EQ(RecordingHost::hex(host->writes()[1].payload), "FF FF");

    host->clear_calls();
    // The stop gives up at the first unit that refuses three times: 103 is sent no switch-off at
    // all. A caller that gets 8 cannot assume that the units after the refusing one are off.
    host->set_write_result_for(102, -1);
    EXPECT_EQ(d.discharger_finish(), 8);
    EXPECT_EQ(writes(), (std::vector<std::string>{"write 101 50 [00 00] n=5", "write 102 50 [00 00] n=5",
                                                  "write 102 50 [00 00] n=5", "write 102 50 [00 00] n=5"}));
    host->set_write_result_for(102, 0);
    EXPECT_EQ(d.discharger_set_current(10.0f, 50.0f), 0);
    host->set_write_result_for(101, -1);
    // At 25 A no unit is spare, so the refusal of 101 meets a set value and gives 10. In the 5 A
    // change further down 103 is a spare that does not switch off, which gives 11.
    EXPECT_EQ(d.discharger_set_current(25.0f, 50.0f), 10);
    EXPECT_EQ(d.discharger_finish(), 8);
    host->set_write_result_for(101, 0);
    host->set_write_result_for(103, -1);
    EXPECT_EQ(d.discharger_set_current(5.0f, 50.0f), 11);
}

TEST_F(UnitFixture, FsbKwiBeforeInitialisation) {
    DischargerFSBKWI d;
    // The start returns 11 here, the code it also uses for a spare unit that does not switch off;
    // the log line is what tells the two apart.
    EXPECT_EQ(d.discharger_start_cc(10.0f, 48.0f, 60.0f), 11);
    EXPECT_TRUE(log.has(spdlog::level::err, "protocol_fsb_discharge_start_cc: dsg_id为空指针"));
    EXPECT_EQ(d.discharger_set_current(10.0f, 48.0f), 10);
    // The stop addresses the units it knows: none.
    EXPECT_EQ(d.discharger_finish(), 0);
    EXPECT_TRUE(log.has(spdlog::level::info, "KWI 共0个放电模块关闭成功"));
    EXPECT_EQ(host->call_count(), 0u);
}

TEST_F(UnitFixture, FsbKwiFrames) {
    DischargerFSBKWI d;
    init(d, 4);
    Frame f(35);
    // The status is the byte at 33. Its neighbour at 34 and the byte at 20, where the QNR frame
    // has its status, hold other values so that a wrong offset would be noticed.
    f.f32(4, 47.5f).f32(8, 9.75f).f32(12, 1.25f).u8(33, 3).u8(34, 0xEE).u8(20, 0xAA);
    const auto before = block_bytes(block);
    EXPECT_EQ(d.discharger_get_data(0, f.data(), 34), -3);
    EXPECT_EQ(d.discharger_get_data(4, f.data(), 35), -2);
    EXPECT_EQ(d.discharger_get_data(0, nullptr, 35), -1);
    EXPECT_EQ(block_bytes(block), before);
    ASSERT_EQ(d.discharger_get_data(3, f.data(), 35), 0);
    EXPECT_EQ(block.dsg_module_voltage[3], 47.5f);
    EXPECT_EQ(block.dsg_module_current[3], 9.75f);
    EXPECT_EQ(block.dsg_module_capacity[3], 1.25f);
    EXPECT_EQ(block.dsg_module_status[3], 3);

    DischargerFSBKWI many;
    // Thirteen units pass the initialisation, but one above the limit of 12 makes the driver
    // refuse frames even for index 0.
    init(many, 13);
    EXPECT_EQ(many.discharger_get_data(0, f.data(), 35), -2);
    EXPECT_TRUE(log.has(spdlog::level::err, "discharger_get_data: invalid param (dsg_num_=13, index=0, max=12)"));
}

// ---- test discharge units ----------------------------------------------------------------------------

namespace {
// Adds a redirected root, so the driver's fixed folder under /tmp lands in the test's own tree.
// File numbers start at 1 while the driver's unit index starts at 0, so index 1 belongs to the
// files ending in _2.
struct TestUnitFixture : UnitFixture {
    BoardRoot root;
    std::string file(const std::string& name, int n) const {
        return root.at("/tmp/corvane/test/dsg/") + name + "_" + std::to_string(n);
    }
};
}  // namespace

TEST_F(TestUnitFixture, InitArgumentsAndFiles) {
    struct Case {
        // Each case spoils one argument and leaves the others good. The codes follow the order of
        // the arguments, from -1 for the ids to -6 for the block, and 33 is one unit more than the
        // driver takes.
        bool ids, versions;
        uint8_t count;
        float rated;
        bool service, blk;
        int result;
    } cases[] = {
        {false, true, 1, 50.0f, true, true, -1}, {true, false, 1, 50.0f, true, true, -2},
        {true, true, 33, 50.0f, true, true, -3}, {true, true, 1, 0.0f, true, true, -4},
        {true, true, 1, std::numeric_limits<float>::infinity(), true, true, -4},
        {true, true, 1, 50.0f, false, true, -5}, {true, true, 1, 50.0f, true, false, -6},
    };
    for (const auto& c : cases) {
        DischargerTest d;
        EXPECT_EQ(d.discharger_init(c.ids ? ids : nullptr, c.versions ? versions : nullptr, c.count, c.rated,
                                    c.service ? host : nullptr, c.blk ? &block : nullptr),
                  c.result);
    }
    EXPECT_EQ(::access(root.at("/tmp/corvane").c_str(), F_OK), -1);  // no file touched

    // A count of 0 is taken as one unit.
    DischargerTest d;
    ASSERT_EQ(d.discharger_init(ids, versions, 0, 50.0f, host, &block), 0);
    for (const char* name : {"voltage", "current", "capacity"}) EXPECT_EQ(read_file(file(name, 1)), "0.00");
    EXPECT_EQ(::access(file("voltage", 2).c_str(), F_OK), -1);
    EXPECT_TRUE(log.has(spdlog::level::info, "dsg test files done"));

    // A later init removes the files of units beyond the count.
    write_file(file("current", 32), "5");
    ASSERT_EQ(d.discharger_init(ids, versions, 2, 50.0f, host, &block), 0);
    EXPECT_EQ(::access(file("current", 32).c_str(), F_OK), -1);
    EXPECT_EQ(read_file(file("capacity", 2)), "0.00");
    EXPECT_EQ(host->call_count(), 0u);
}

TEST_F(TestUnitFixture, StartChangeFrameAndStop) {
    DischargerTest d;
    ASSERT_EQ(d.discharger_init(ids, versions, 3, 50.0f, host, &block), 0);
    // The current is split evenly, 30 / 3 = 10 A for each file. The texts show who wrote a file
    // last: the init writes "0.00", a start plain numbers such as "10" and a stop "0.0".
    EXPECT_EQ(d.discharger_start_cc(30.0f, 48.0f, 60.0f), 0);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(read_file(file("voltage", n)), "48");
        EXPECT_EQ(read_file(file("current", n)), "10");
        EXPECT_EQ(read_file(file("capacity", n)), "0");
    }
    // A second start changes nothing; so does a change of current.
    EXPECT_EQ(d.discharger_start_cc(12.5f, 50.0f, 60.0f), 0);
    EXPECT_EQ(d.discharger_set_current(3.0f, 50.0f), 0);
    EXPECT_EQ(read_file(file("current", 1)), "10");

    write_file(file("current", 2), "7.5");
    ::unlink(file("capacity", 2).c_str());
    write_file(file("voltage", 2), "x");
    block.dsg_module_status[1] = 4;
    // A frame call takes its values from the files, so a null pointer and length 0 are fine here.
    // A missing file and one without a number both read as 0, and the call still succeeds.
    ASSERT_EQ(d.discharger_get_data(1, nullptr, 0), 0);
    EXPECT_FLOAT_EQ(block.dsg_module_current[1], 7.5f);
    EXPECT_FLOAT_EQ(block.dsg_module_capacity[1], 0.0f);
    EXPECT_FLOAT_EQ(block.dsg_module_voltage[1], 0.0f);
    EXPECT_EQ(block.dsg_module_status[1], 4);  // never written
    EXPECT_EQ(d.discharger_get_data(3, nullptr, 0), -1);

    EXPECT_EQ(d.discharger_finish(), 0);
    // A stop resets the current files alone; the voltage keeps the value of the last start. It
    // also ends the run, without which the next start would write nothing.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(read_file(file("current", n)), "0.0");
    EXPECT_EQ(read_file(file("voltage", 1)), "48");

    // After the stop a start writes again: 12.5 A over three units, a resistance and a power start.
    EXPECT_EQ(d.discharger_start_cc(12.5f, 50.0f, 60.0f), 0);
    // 12.5 / 3 is written with six significant digits, hence 4.16667 and not a longer fraction.
    EXPECT_EQ(read_file(file("current", 1)), "4.16667");
    EXPECT_EQ(d.discharger_finish(), 0);
    EXPECT_EQ(d.discharger_start_cr(2.0f, 48.0f, 60.0f), 0);  // 24 A
    EXPECT_EQ(read_file(file("current", 3)), "8");
    EXPECT_EQ(d.discharger_finish(), 0);
    EXPECT_EQ(d.discharger_start_cp(0.0f, 0.0f, 60.0f), -2);
    EXPECT_EQ(read_file(file("current", 3)), "0.0");
    EXPECT_EQ(host->call_count(), 0u);
}

TEST_F(TestUnitFixture, BeforeInitialisationAndFileFaults) {
    DischargerTest d;
    // Before the initialisation only the start refuses; a change of current and a stop have nothing to do.
    EXPECT_EQ(d.discharger_start_cc(10.0f, 48.0f, 60.0f), -1);
    EXPECT_EQ(d.discharger_set_current(10.0f, 48.0f), 0);
    EXPECT_TRUE(log.has(spdlog::level::info, "实时下发电流值：10.000000, 当前电压:48.000000"));
    EXPECT_EQ(d.discharger_get_data(0, nullptr, 0), -1);
    EXPECT_EQ(d.discharger_finish(), 0);
    EXPECT_EQ(::access(root.at("/tmp/corvane").c_str(), F_OK), -1);

    // The folder is a symbolic link: neither removed through nor written.
    TempDir elsewhere;
    write_file(elsewhere.file("current_1"), "5");
    ASSERT_TRUE(SimulationFilesProbe::mkdirs(root.at("/tmp/corvane/test")));
    // The driver's folder now leads to a directory outside it, holding a file named like one of
    // its own. Following the link while clearing would delete that file, so the init has to fail
    // and the 5 must still be there afterwards.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), root.at("/tmp/corvane/test/dsg").c_str()), 0);
    EXPECT_EQ(d.discharger_init(ids, versions, 1, 50.0f, host, &block), -1);
    EXPECT_TRUE(log.has(spdlog::level::err, "removeDsgInitFiles failed"));
    EXPECT_EQ(read_file(elsewhere.file("current_1")), "5");
    EXPECT_EQ(d.discharger_start_cc(10.0f, 48.0f, 60.0f), -1);
    EXPECT_EQ(read_file(elsewhere.file("current_1")), "5");
    // The failed init has still left one unit known, so index 0 is accepted, where it was refused
    // with -1 before. The current reads 0 and not the 5 behind the link, so reading does not
    // follow the link either.
    EXPECT_EQ(d.discharger_get_data(0, nullptr, 0), 0);
    EXPECT_EQ(block.dsg_module_current[0], 0.0f);
}

namespace {
// Two threads meet here, round after round: neither leaves a round's meeting before both came.
class Meeting {
public:
    void meet() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The first to arrive waits for the round number to change, not for the arrival count,
        // which the second arrival has already set back to 0. That also covers a spurious wake-up,
        // and a thread that is back for the next round before the other has woken.
        const unsigned round = round_;
        if (++arrived_ == 2) {
            arrived_ = 0;
            ++round_;
            met_.notify_all();
            return;
        }
        met_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable met_;
    unsigned arrived_ = 0;
    unsigned round_ = 0;
};
}  // namespace

// A start and a stop from two threads at once run one after the other, so afterwards the run mark and
// the current files agree: either the stop came last (every current file "0.0", no run: the next
// start writes its current) or the start did (every file the start's current, a run: the next start
// writes nothing).
TEST_F(TestUnitFixture, AStartAndAStopOnTwoThreadsLeaveTheRunAndTheFilesAgreeing) {
    DischargerTest d;
    const int units = 8;
    const int rounds = 50;
    ASSERT_EQ(d.discharger_init(ids, versions, units, 50.0f, host, &block), 0);
    Meeting meeting;
    std::thread stopper([&] {
        for (int r = 0; r < rounds; ++r) {
            // Three meetings make up a round: one to set off together, one when both calls have
            // returned, and one when the main thread has finished judging. Both loops must meet
            // equally often, or one thread would wait for ever. Between the second and third
            // meeting only the main thread uses the driver.
            meeting.meet();
            d.discharger_finish();
            meeting.meet();
            meeting.meet();  // the round is judged
        }
    });
    auto currents = [&] {
        std::set<std::string> texts;
        // Equal texts fall together in the set, so a single entry means that all eight files
        // agree. A round that mixes the two calls shows up as two entries, such as "0.0" and "2".
        for (int n = 1; n <= units; ++n) texts.insert(read_file(file("current", n)));
        return texts;
    };
    const std::set<std::string> stopped{"0.0"}, first{"2"}, second{"3"};
    int disagreeing = 0;
    for (int r = 0; r < rounds; ++r) {
        meeting.meet();
        d.discharger_start_cc(2.0f * units, 48.0f, 60.0f);  // 2 A a unit
        meeting.meet();
        const std::set<std::string> after_both = currents();
        // The files alone do not reveal the run mark, so a second start probes it: "3" appears if
        // no run was marked, and "2" stays if one was.
        d.discharger_start_cc(3.0f * units, 48.0f, 60.0f);  // 3 A a unit, written only when no run is marked
        const std::set<std::string> after_next = currents();
        const bool stop_last = after_both == stopped && after_next == second;
        const bool start_last = after_both == first && after_next == first;
        // Counted and not asserted: an early return from the test would destroy the still joinable
        // thread, and that ends the whole program.
        if (!stop_last && !start_last) ++disagreeing;
        // Clears the run mark whichever way the round went, so the next round's start has
        // something to write again.
        EXPECT_EQ(d.discharger_finish(), 0);
        meeting.meet();
    }
    stopper.join();
    EXPECT_EQ(disagreeing, 0) << "of " << rounds << " rounds";
}

TEST_F(TestUnitFixture, UnitsBeyondTheBlocksTwentyAreNotRead) {
    DischargerTest d;
    ASSERT_EQ(d.discharger_init(ids, versions, 25, 50.0f, host, &block), 0);
    // Files exist for all 25 units, although the block has room for twenty. The limit applies when
    // values are read into the block, and index 20 is refused there with -1, where the QNR driver
    // returns -2.
    EXPECT_EQ(read_file(file("voltage", 25)), "0.00");
    const auto before = block_bytes(block);
    EXPECT_EQ(d.discharger_get_data(20, nullptr, 0), -1);
    EXPECT_EQ(block_bytes(block), before);
    EXPECT_EQ(d.discharger_get_data(19, nullptr, 0), 0);
}

// The discharge-unit factory builds these drivers by their keys; no key reaches the KWI-model FSB driver.
TEST(DischargerFactoryLinks, KeysOfTheseDrivers) {
    LogCapture log;
    struct Case {
        const char* key;
        const char* model;
    } cases[] = {{"DSG", "QNR-DSG"},       {"dsg", "QNR-DSG"},       {"qnrchargerdsg", "QNR-DSG"},
                 {"LOAD", "QNR-LOAD"},     {"load", "QNR-LOAD"},     {"qnrchargerload", "QNR-LOAD"},
                 {"DSG-TEST", "DSG-TEST"}, {"dsg-test", "DSG-TEST"}};
    for (const auto& c : cases) {
        auto d = DischargerFactory::create_discharger(c.key);
        ASSERT_NE(d, nullptr) << c.key;
        EXPECT_EQ(d->get_model(), c.model) << c.key;
    }
    // A model name is not a key by itself: "QNR-DSG" and "QNR-LOAD" are refused by an exception,
    // not by a null pointer, while "DSG-TEST" works because it is also listed as a key.
    for (const char* key : {"FSBKWI", "fsbkwi", "qnrchargerfsbkwi", "QNR-DSG", "QNR-LOAD", "qnrchargertest"}) {
        EXPECT_THROW(DischargerFactory::create_discharger(key), std::invalid_argument) << key;
    }
    // This driver is still available through its own creating function, without the factory's
    // keys.
    EXPECT_EQ(create_discharger_fsbkwi()->get_model(), "FSBKWI");
}
