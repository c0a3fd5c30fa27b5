// FSB command helpers and the KWI-bus command helpers against the recording host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DriverTestUtil.h"
#include "drivers/DriverUtil.h"
#include "drivers/fsb/FsbCommand.h"
#include "drivers/fsb/FsbKwiCommand.h"
#include "support/RecordingHost.h"

using Lines = std::vector<std::string>;

namespace {

// The three host calls of one accepted or refused try.
Lines try_lines(uint32_t id, int code, const std::string& payload) {
    // Each try is bracketed: busy goes on before the write and off after it, whatever the write
    // returned, so a refused try leaves the same three lines as an accepted one. The payload is
    // the hex text of the two data bytes, low byte first.
    return {"busy " + std::to_string(id) + " 1", "write " + std::to_string(id) + " " + std::to_string(code) + " [" +
                                                     payload + "] n=5",
            "busy " + std::to_string(id) + " 0"};
}

// Joins the tries in the order given. The tests compare the result with the whole host trace, so a
// missing, extra or reordered call fails them.
Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// The helper truncates toward zero and then clamps to the target's range, with NaN giving 0. A
// plain cast of an out-of-range double to an integer is undefined behaviour, so callers rely on
// these edges.
TEST(SaturatingCast, EdgesOfTheHelper) {
    EXPECT_EQ(saturating_cast<uint16_t>(std::nan("")), 0);
    EXPECT_EQ(saturating_cast<uint16_t>(-0.5), 0);
    EXPECT_EQ(saturating_cast<uint16_t>(-1e30), 0);
    EXPECT_EQ(saturating_cast<uint16_t>(399.99), 399);
    // 65535.9 still truncates to a value that fits, while 65536.0 in the next check is the first
    // one that has to be clamped.
    EXPECT_EQ(saturating_cast<uint16_t>(65535.9), 65535);
    EXPECT_EQ(saturating_cast<uint16_t>(65536.0), 65535);
    EXPECT_EQ(saturating_cast<uint16_t>(std::numeric_limits<double>::infinity()), 65535);
    EXPECT_EQ(saturating_cast<uint32_t>(4294967296.0), 4294967295u);
    EXPECT_EQ(saturating_cast<uint32_t>(3050.0), 3050u);
    EXPECT_EQ(saturating_cast<uint8_t>(300.0), 255);
}

// The setpoint is current / modules used / rating x 1000, truncated: 19.99 A on one 50 A module is
// 399.8, so 399, and 20 A over four modules is 5 A each, so 100. The switch to all modules happens
// at exactly 20 A.
TEST(FsbCurrentCal, SplitTable) {
    struct Case {
        uint8_t modules;
        float current;
        uint16_t rating;
        int ret;
        uint8_t used;
        uint16_t setpoint;
    } cases[] = {
        {4, 19.99f, 50, 1, 1, 399},  // below 20 A: one module
        {4, 20.0f, 50, 1, 4, 100},   // from 20 A: all modules
        {4, 0.0f, 50, 1, 1, 0},
        {3, 45.0f, 30, 1, 3, 500},
        {4, -5.0f, 50, 1, 1, 0},                                              // negative saturates to 0
        {4, std::numeric_limits<float>::infinity(), 50, 1, 4, 65535},         // saturates, not wraps
        {1, 100.0f, 1, 1, 1, 65535},                                          // 100000 per mille saturates
        {4, std::numeric_limits<float>::quiet_NaN(), 50, 1, 4, 0},            // NaN is not below 20
        {0, 10.0f, 50, 0, 7, 77},                                             // results untouched
        {4, 10.0f, 0, 0, 7, 77},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // 7 and 77 are markers: the refused rows expect them back, which proves that a failed call
        // writes neither output.
        uint8_t used = 7;
        uint16_t setpoint = 77;
        EXPECT_EQ(fsb_current_cal(c.modules, c.current, c.rating, &used, &setpoint), c.ret) << c.current;
        EXPECT_EQ(used, c.used) << c.current;
        EXPECT_EQ(setpoint, c.setpoint) << c.current;
        // Here 1 means success and 0 refusal, the opposite of fsb_issue_cmd, where 0 is success.
        if (c.ret == 0) {
            EXPECT_TRUE(log.has("fsb_current_cal: 无效参数", "error"));
        }
    }
    LogCapture log;
    uint16_t sp = 0;
    EXPECT_EQ(fsb_current_cal(4, 10.0f, 50, nullptr, &sp), 0);
    EXPECT_TRUE(log.has("fsb_current_cal: 输出参数为空指针", "error"));
    log.clear();
    uint8_t used = 0;
    // The logged percentage is the truncated setpoint divided by ten, 399 / 10, and not the exact
    // 39.98. The trailing 0002 is float rounding.
    fsb_current_cal(4, 19.99f, 50, &used, &sp);
    EXPECT_TRUE(log.has("当前模块数量:4 使用模块数:1 模块电流为:19.990000 A, 设置百分比为：39.900002‰", "info"));
}

// Commands 0 to 2 share code 60 and send their own number, 5 and 6 share code 58 and send 1 and 0,
// and only 3 and 4 send the parameter: 500 is 0x01F4, hence "F4 01". The 1234 in the other rows
// would show up as "D2 04" if it leaked into the payload.
TEST(FsbIssueCmd, CommandTable) {
    struct Case {
        uint8_t cmd;
        uint32_t param;
        int code;
        std::string payload;
    } cases[] = {
        {0, 1234, 60, "00 00"}, {1, 1234, 60, "01 00"}, {2, 1234, 60, "02 00"}, {3, 500, 50, "F4 01"},
        {4, 1000, 52, "E8 03"}, {5, 1234, 58, "01 00"}, {6, 1234, 58, "00 00"},
        {4, 70000, 52, "FF FF"},  // a word beyond 16 bits saturates
    };
    // There is one id more than the module count of 2, so any call for id 13 would break the trace
    // comparison.
    uint32_t ids[3] = {11, 12, 13};
    for (const auto& c : cases) {
        auto host = std::make_shared<RecordingHost>();
        EXPECT_EQ(fsb_issue_cmd(host, ids, c.cmd, 2, c.param), 0);
        EXPECT_EQ(host->trace(), concat({try_lines(11, c.code, c.payload), try_lines(12, c.code, c.payload)}))
            << int(c.cmd);
    }
}

TEST(FsbIssueCmd, SecondModuleRefusingStopsTheCommand) {
    LogCapture log;
    auto host = std::make_shared<RecordingHost>();
    // The refusal is tied to id 12, so module 1 succeeds at its first try, module 2 uses up its
    // three tries and module 3 is never addressed.
    host->set_write_result_for(12, -7);
    uint32_t ids[3] = {11, 12, 13};
    EXPECT_EQ(fsb_issue_cmd(host, ids, 4, 3, 200), 1);
    Lines tries = try_lines(12, 52, "C8 00");
    EXPECT_EQ(host->trace(), concat({try_lines(11, 52, "C8 00"), tries, tries, tries}));
    EXPECT_EQ(log.count("模块2 命令下发失败，错误码:-7，当前重试第", "error"), 3u);
    EXPECT_TRUE(log.has("模块2 命令下发失败，错误码:-7，当前重试第3次", "error"));
    EXPECT_TRUE(log.has("模块2 命令下发失败（已重试3次）", "error"));
    // The module number in the log counts from 1, so ids[1] is reported as module 2.
    EXPECT_TRUE(log.has("下发命令：command=4, 模块序号=2, 设备ID=12, 参数=200, 重试次数=3", "info"));
    EXPECT_FALSE(log.has("所有"));
}

TEST(FsbIssueCmd, RetryAfterRefusalAndAnyNonZeroRefuses) {
    auto host = std::make_shared<RecordingHost>();
    host->script_writes({1, 0});  // a positive result is a refusal too
    uint32_t ids[1] = {11};
    EXPECT_EQ(fsb_issue_cmd(host, ids, 6, 1, 0), 0);
    // Two writes show that the loop stops at the first accepted try.
    EXPECT_EQ(host->writes().size(), 2u);
}

TEST(FsbIssueCmd, RefusedArguments) {
    uint32_t ids[2] = {11, 12};
    {
        LogCapture log;
        auto host = std::make_shared<RecordingHost>();
        // 7 is the first number past the command table, and it is refused before any host call.
        EXPECT_EQ(fsb_issue_cmd(host, ids, 7, 2, 0), 1);
        EXPECT_EQ(host->call_count(), 0u);
        EXPECT_TRUE(log.has("fsb_issue_cmd: 未知命令 CMD:7", "error"));
    }
    {
        LogCapture log;
        auto host = std::make_shared<RecordingHost>();
        EXPECT_EQ(fsb_issue_cmd(host, ids, 3, 0, 560), 1);
        EXPECT_EQ(host->call_count(), 0u);
        EXPECT_TRUE(log.has("fsb_issue_cmd: 无效模块数 CMD:3, ModuleNum:0, Param:560", "error"));
    }
    {
        LogCapture log;
        auto host = std::make_shared<RecordingHost>();
        EXPECT_EQ(fsb_issue_cmd(host, nullptr, 3, 2, 560), 1);
        EXPECT_EQ(fsb_issue_specific_cmd(host, nullptr, 3, 1, 2, 560), 1);
        EXPECT_EQ(host->call_count(), 0u);
        // Both entry points report a null id array under the name fsb_issue_cmd, so two calls give
        // two equal messages.
        EXPECT_EQ(log.count("fsb_issue_cmd: device_id为空指针", "error"), 2u);
    }
}

TEST(FsbIssueSpecificCmd, Ranges) {
    uint32_t ids[4] = {11, 12, 13, 14};
    {
        LogCapture log;
        auto host = std::make_shared<RecordingHost>();
        // First and last count from 1 and are both included: 2 to 4 picks ids[1] to ids[3].
        EXPECT_EQ(fsb_issue_specific_cmd(host, ids, 5, 2, 4, 0), 0);
        EXPECT_EQ(host->trace(), concat({try_lines(12, 58, "01 00"), try_lines(13, 58, "01 00"),
                                         try_lines(14, 58, "01 00")}));
        EXPECT_TRUE(log.has("fsb_issue_cmd: 开始下发命令 CMD:5, BeginAddr:2, EndAddr:4, Param:0", "info"));
        EXPECT_TRUE(log.has("所有3个模块命令下发成功", "info"));
    }
    {
        LogCapture log;
        auto host = std::make_shared<RecordingHost>();
        EXPECT_EQ(fsb_issue_specific_cmd(host, ids, 5, 2, 1, 0), 0);  // one-module driver
        EXPECT_EQ(host->call_count(), 0u);
        EXPECT_TRUE(log.has("所有0个模块命令下发成功", "info"));
    }
    {
        auto host = std::make_shared<RecordingHost>();
        EXPECT_EQ(fsb_issue_specific_cmd(host, ids, 5, 0, 3, 0), 0);  // first 0 addresses nobody
        EXPECT_EQ(host->call_count(), 0u);
    }
    {
        LogCapture log;
        auto host = std::make_shared<RecordingHost>();
        // A last module of 0 is an error, although 1 to 0 is also an empty range like 2 to 1
        // above, which succeeds.
        EXPECT_EQ(fsb_issue_specific_cmd(host, ids, 5, 1, 0, 0), 1);
        EXPECT_EQ(host->call_count(), 0u);
        EXPECT_TRUE(log.has("fsb_issue_cmd: 无效模块数 CMD:0,", "error"));
    }
}

TEST(KwiCommand, EmptyRangesSendNothing) {
    uint32_t ids[1] = {21};
    auto host = std::make_shared<RecordingHost>();
    // Unlike fsb_issue_cmd, a module count of 0 is a success here that sends nothing.
    EXPECT_EQ(send_cmd_to_module(host, ids, 70, 0, 0), 0);
    EXPECT_EQ(send_cmd_to_specific_module(host, ids, 70, 2, 1, 0), 0);
    EXPECT_EQ(send_cmd_to_specific_module(host, ids, 70, 0, 1, 0), 0);
    EXPECT_EQ(host->call_count(), 0u);
}

TEST(KwiCommand, SecondOfFourModulesRefusing) {
    LogCapture log;
    auto host = std::make_shared<RecordingHost>();
    host->set_write_result_for(22, 1);  // a positive result is a refusal
    uint32_t ids[4] = {21, 22, 23, 24};
    // The command number goes to the host unchanged as the code, without a table as in
    // fsb_issue_cmd. 5760 is 0x1680, hence "80 16".
    EXPECT_EQ(send_cmd_to_module(host, ids, 74, 4, 5760), 1);
    Lines tries = try_lines(22, 74, "80 16");
    EXPECT_EQ(host->trace(), concat({try_lines(21, 74, "80 16"), tries, tries, tries}));
    EXPECT_TRUE(log.has("下发命令：command=74, 模块序号=2, 设备ID=22, 参数=5760, 重试次数=3", "info"));
    EXPECT_TRUE(log.has("模块2 命令下发失败，错误码:1，当前重试第3次", "error"));
    EXPECT_TRUE(log.has("模块2 命令下发失败（已重试3次）", "error"));
}

TEST(KwiCommand, SpecificRangeAndWordSaturation) {
    LogCapture log;
    auto host = std::make_shared<RecordingHost>();
    uint32_t ids[4] = {21, 22, 23, 24};
    EXPECT_EQ(send_cmd_to_specific_module(host, ids, 70, 2, 4, 0), 0);
    EXPECT_EQ(host->trace(),
              concat({try_lines(22, 70, "00 00"), try_lines(23, 70, "00 00"), try_lines(24, 70, "00 00")}));
    EXPECT_TRUE(log.has("所有3个模块命令下发成功", "info"));
    // Drops the three earlier modules' calls so that the next trace holds the saturated command
    // alone.
    host->clear_calls();
    // A parameter beyond 16 bits is sent as the largest word, not as its low 16 bits.
    EXPECT_EQ(send_cmd_to_module(host, ids, 76, 1, 70000), 0);
    EXPECT_EQ(host->trace(), try_lines(21, 76, "FF FF"));
    // The log keeps the parameter as the caller gave it; only the word that is sent is limited.
    EXPECT_TRUE(log.has("参数=70000", "info"));
}
