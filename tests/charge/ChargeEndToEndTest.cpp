// Charges through krv-host, the simulated instrument and the station's real databases: the remote
// charge commands start template 1, the chargers and the relay board are driven as the charge mode
// says, and every stop leaves its host event, its end-of-test notice and its test record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charge/ChargeStation.h"

namespace {

// Template 1 of the tests: 2.0 A, ratio 110 % (the transfer current is above the charge current, so
// every check transfers or trims), 600 min, 100 Ah, 54.0 V float, cell checks off.
std::string template_sql(int cha_val, int work_mode, int cha_time, int cha_cur = 20) {
    return "UPDATE qnr_chg_event SET cha_val = " + std::to_string(cha_val) + ", cha_cur = " +
           std::to_string(cha_cur) + ", char_ratio = 110, cha_time = " + std::to_string(cha_time) +
           ", cha_size = 1000, equ_cha_val = 540, work_mode = " + std::to_string(work_mode) +
           ", bat_check = 1, bat_to_cn = 1 WHERE id = 1;";
}

const char* const kStartTemplate1 = R"({"chg_template_id":1,"device_id":7,"station_id":9})";


}  // namespace

TEST(ChargeEndToEnd, EqualisingChargeTrimsUpSixTimesThenTurnsToFloat) {
    ChargeStation st;
    // 60.0 V is above what the chargers can reach on this string, so every check trims once more.
    st.history_sql(template_sql(600, 0, 600));
    st.start(400);
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    ASSERT_EQ(0, st.remote(211, kStartTemplate1));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 6; })) << st.log();
    EXPECT_EQ(4, st.block_u8(5));  // work kind: charge running

    ASSERT_TRUE(wait_until(15000, [&] { return !st.events("进入浮充模式").empty(); })) << st.log();
    const std::vector<std::string> trims = st.events("微调均充电压");
    ASSERT_EQ(7u, trims.size());
    const char* const set[7] = {"设置电压:60.2", "设置电压:60.4", "设置电压:60.6", "设置电压:60.8",
                                "设置电压:61",   "设置电压:61.2", "设置电压:61.4"};
    for (size_t k = 0; k < 7; ++k) EXPECT_TRUE(contains(trims[k], set[k])) << k << ": " << trims[k];
    EXPECT_TRUE(contains(st.log(), "警告：设置充电电压超出最大电压范围:614"));
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.log(), "StartCharge:开始充电：浮充模式成功---"); }))
        << st.log().substr(st.log().size() > 6000 ? st.log().size() - 6000 : 0);
    // The float start commands the chargers again and the charge runs on.
    EXPECT_EQ(6u, st.device_state());
    EXPECT_EQ(255u, st.chg_stop_reason());

    ASSERT_EQ(0, st.remote(214, "{\"chg_template_id\":1}"));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 0; })) << st.log();
    EXPECT_EQ(0u, st.chg_stop_reason());
}

namespace {
// Commands written to the first charger (the QNR driver addresses the first unit of a kind).
int charger_commands(ChargeStation& st, int code) {
    int n = 0;
    for (const Json::Value& rec : st.journal("WriteDeviceCommand"))
        if (rec["data_id"].asUInt() == 121 && rec["code"].asInt() == code && rec["result"].asInt() == 0) ++n;
    return n;
}

std::string notice_of(int work_id, int device_id, int station_id) {
    return "/discharge/chgdsg?&work_id=" + std::to_string(work_id) + "&device_id=" + std::to_string(device_id) +
           "&station_id=" + std::to_string(station_id) + "&mode=1&cycle_over=1";
}

constexpr unsigned kAirSwitch = 1u << 4;
constexpr unsigned kChargerRelay = 1u << 6;
}  // namespace

TEST(ChargeEndToEnd, EqualisingStartCommandsTheChargersAndAnExitSwitchesOff) {
    ChargeStation st;
    st.history_sql(template_sql(600, 0, 600));
    st.start(400);
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    ASSERT_EQ(0, st.remote(211, kStartTemplate1));
    ASSERT_TRUE(wait_until(15000, [&] { return !st.events("进入浮充模式").empty(); })) << st.log();
    // The equalising start and the float start each set the current (54) and switch on (58).
    ASSERT_TRUE(wait_until(15000, [&] { return charger_commands(st, 58) == 2; }));
    EXPECT_EQ(2, charger_commands(st, 54));
    ASSERT_EQ(1u, st.events("启动充电机").size());
    EXPECT_EQ("启动充电成功, 充电中", st.events("启动充电机")[0]);
    // The start closed the charger relay and released the air switch; the discharge contactor stays open.
    const std::vector<unsigned> on = st.relay_words();
    ASSERT_FALSE(on.empty());
    EXPECT_TRUE(on.back() & kChargerRelay);
    EXPECT_FALSE(on.back() & kAirSwitch);
    EXPECT_FALSE(on.back() & 0x0Fu);
    // The test record of the charge (kind 1) is open.
    EXPECT_EQ("1", st.history_value("SELECT data_type FROM qnr_data_management WHERE work_id = 1"));

    ASSERT_EQ(0, st.remote(214, "{\"chg_template_id\":1}"));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 0; })) << st.log();
    EXPECT_EQ(1, charger_commands(st, 52));  // switched off
    // The charger relay opened and the air switch was pulsed (on, then off).
    const std::vector<unsigned> words = st.relay_words();
    ASSERT_GE(words.size(), on.size() + 3);
    EXPECT_FALSE(words[on.size()] & kChargerRelay);
    EXPECT_TRUE(words[on.size() + 1] & kAirSwitch);
    EXPECT_FALSE(words.back() & kAirSwitch);
    EXPECT_FALSE(words.back() & kChargerRelay);
    // The exit command carried no remote ids, so the notice names none.
    ASSERT_TRUE(wait_until(15000, [&] { return !st.web().targets().empty(); }));
    EXPECT_EQ(notice_of(1, 0, 0), st.web().targets().back());
    EXPECT_EQ("0", st.history_value("SELECT stop_reason FROM qnr_data_management WHERE work_id = 1"));
}

TEST(ChargeEndToEnd, DcSupplyRunsWithoutLimitsOrTrimUntilPausedAndExited) {
    ChargeStation st;
    // A time limit of 0 would end an equalising charge at the first frame; the DC supply has none.
    st.history_sql(template_sql(500, 1, 0));
    st.start(300);
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    ASSERT_EQ(0, st.remote(211, kStartTemplate1));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 6; })) << st.log();
    // The state is published before its event and log line may have been written.
    ASSERT_TRUE(wait_until(15000, [&] { return st.events("启动充电机成功").size() == 1u; }));
    EXPECT_EQ("启动充电成功, 直流模式", st.events("启动充电机成功")[0]);
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.log(), "StartCharge:开始充电：直流模式成功---"); }));
    // Several check periods and many frames: the run lasts three seconds of its own.
    EXPECT_TRUE(wait_until(15000, [&] { return st.block_u32(5132) >= 3u && st.block_f32(5138) > 0.0f; }));
    EXPECT_EQ(6u, st.device_state());
    EXPECT_TRUE(st.events("微调均充电压").empty());
    EXPECT_TRUE(st.events("进入浮充模式").empty());
    EXPECT_TRUE(st.events("自动停止充电").empty());
    EXPECT_GT(st.block_u32(5132), 1u);  // run time
    EXPECT_GT(st.block_f32(5138), 0.0f);  // run capacity
    // The DC supply keeps its own test record.
    EXPECT_EQ("1", st.history_value("SELECT COUNT(*) FROM qnr_data_management WHERE work_id = 1"));

    // A pause stops the chargers but leaves the charger relay closed; it still sends the notice.
    ASSERT_EQ(0, st.remote(212, "{\"chg_template_id\":1,\"device_id\":3,\"station_id\":4}"));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 7; })) << st.log();
    EXPECT_EQ(1u, st.chg_stop_reason());
    EXPECT_EQ(5, st.block_u8(5));
    EXPECT_TRUE(st.relay_words().back() & kChargerRelay);
    ASSERT_TRUE(wait_until(15000, [&] { return !st.web().targets().empty(); }));
    EXPECT_EQ(notice_of(1, 3, 4), st.web().targets().back());
    EXPECT_GT(st.block_u32(5154), 1u);  // the run went into the saved time

    ASSERT_EQ(0, st.remote(214, "{\"chg_template_id\":1}"));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 0; })) << st.log();
    EXPECT_FALSE(st.relay_words().back() & kChargerRelay);
    EXPECT_EQ(2u, st.web().targets().size());
}

TEST(ChargeEndToEnd, TimeLimitEndsTheChargeWithItsNotice) {
    ChargeStation st;
    st.history_sql(template_sql(600, 0, 1));  // one minute
    st.start();
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    ASSERT_EQ(0, st.remote(211, kStartTemplate1));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 6; })) << st.log();
    ASSERT_TRUE(wait_until(75000, [&] { return st.device_state() == 9; })) << st.log();
    EXPECT_EQ(4u, st.chg_stop_reason());
    const std::vector<std::string> stops = st.events("自动停止充电");
    ASSERT_EQ(1u, stops.size());
    EXPECT_EQ("已充时间:1 高于设置值:1", stops[0]);
    ASSERT_TRUE(wait_until(15000, [&] { return !st.web().targets().empty(); }));
    EXPECT_EQ(notice_of(1, 7, 9), st.web().targets().back());
    EXPECT_EQ("4", st.history_value("SELECT stop_reason FROM qnr_data_management WHERE work_id = 1"));
    const long long seconds = std::atoll(st.history_value("SELECT test_time FROM qnr_data_management WHERE work_id = 1").c_str());
    EXPECT_GE(seconds, 60);
    EXPECT_LE(seconds, 63);
    EXPECT_FALSE(st.relay_words().back() & kChargerRelay);
    // The chargers were told to stop once; no float transfer check had come due.
    EXPECT_EQ(1, charger_commands(st, 52));
    EXPECT_TRUE(st.events("进入浮充模式").empty());
}

namespace {
struct GroupLimitCase {
    const char* name;
    int vol_protect;
    int cur_protect;
    uint32_t reason;
    std::vector<std::string> details;  // the stop reports, in order
};
}  // namespace

class ChargeGroupLimit : public ::testing::TestWithParam<GroupLimitCase> {};

TEST_P(ChargeGroupLimit, StopsAtTheFirstChargerFrameAboveTheLimit) {
    const GroupLimitCase& c = GetParam();
    ChargeStation st;
    st.history_sql(template_sql(600, 0, 600));
    st.history_sql("UPDATE qnr_setting SET vol_protect = " + std::to_string(c.vol_protect) +
                   ", cur_protect = " + std::to_string(c.cur_protect) + ";");
    st.start();
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    ASSERT_EQ(0, st.remote(211, kStartTemplate1));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 9; })) << st.log();
    EXPECT_EQ(c.reason, st.chg_stop_reason());
    std::vector<std::string> stops;
    ASSERT_TRUE(wait_until(15000, [&] {
        stops = st.events("自动停止充电");
        return stops.size() >= c.details.size();
    }));
    ASSERT_EQ(c.details.size(), stops.size());
    for (size_t k = 0; k < stops.size(); ++k) EXPECT_TRUE(contains(stops[k], c.details[k])) << stops[k];
    ASSERT_TRUE(wait_until(15000, [&] { return !st.web().targets().empty(); }));
    EXPECT_EQ(notice_of(1, 7, 9), st.web().targets().back());
    EXPECT_EQ(std::to_string(c.reason),
              st.history_value("SELECT stop_reason FROM qnr_data_management WHERE work_id = 1"));
    EXPECT_FALSE(st.relay_words().back() & kChargerRelay);
    EXPECT_EQ(1, charger_commands(st, 52));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ChargeGroupLimit,
    ::testing::Values(GroupLimitCase{"OverVoltage", 40, 120, 12, {" 高于保护值:40"}},
                      GroupLimitCase{"OverCurrent", 60, 1, 13, {" 高于充电保护值:1"}}),
    [](const ::testing::TestParamInfo<GroupLimitCase>& i) { return std::string(i.param.name); });

TEST(ChargeEndToEnd, SilentChargerEndsTheChargeAsAModuleLoss) {
    ChargeStation st;
    st.history_sql(template_sql(600, 0, 600));
    st.start();
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    ASSERT_EQ(0, st.remote(211, kStartTemplate1));
    ASSERT_TRUE(wait_until(15000, [&] { return st.device_state() == 6; })) << st.log();
    ASSERT_EQ(0, st.sim({"121", "silent"}));
    // Thirty seconds without a frame: the supervision queues the charge exit (family 2001, action 14)
    // with the charger's reason 15, and the charge ends in its fault state.
    ASSERT_TRUE(wait_until(45000, [&] { return st.device_state() == 8; })) << st.log();
    EXPECT_EQ(15u, st.chg_stop_reason());
    EXPECT_TRUE(contains(st.log(), "DeviceCommCheck : 第1充电模块离线"));
    EXPECT_EQ(1, charger_commands(st, 52));  // a silent module still takes commands
    ASSERT_TRUE(wait_until(15000, [&] { return !st.web().targets().empty(); }));
    EXPECT_EQ(notice_of(1, 7, 9), st.web().targets().back());
    EXPECT_EQ("15", st.history_value("SELECT stop_reason FROM qnr_data_management WHERE work_id = 1"));
    // A new start is refused while the charger stays silent.
    ASSERT_EQ(0, st.remote(211, kStartTemplate1));
    ASSERT_TRUE(wait_until(15000, [&] { return !st.events("启动充电失败").empty(); }));
    EXPECT_EQ("通讯错误:充电模块通讯错误", st.events("启动充电失败").back());
    EXPECT_EQ(8u, st.device_state());
}
