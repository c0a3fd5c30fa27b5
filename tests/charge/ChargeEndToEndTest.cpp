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
    ASSERT_TRUE(wait_until(5000, [&] { return st.device_state() == 6; })) << st.log();
    EXPECT_EQ(4, st.block_u8(5));  // work kind: charge running

    ASSERT_TRUE(wait_until(15000, [&] { return !st.events("进入浮充模式").empty(); })) << st.log();
    const std::vector<std::string> trims = st.events("微调均充电压");
    ASSERT_EQ(7u, trims.size());
    const char* const set[7] = {"设置电压:60.2", "设置电压:60.4", "设置电压:60.6", "设置电压:60.8",
                                "设置电压:61",   "设置电压:61.2", "设置电压:61.4"};
    for (size_t k = 0; k < 7; ++k) EXPECT_TRUE(contains(trims[k], set[k])) << k << ": " << trims[k];
    EXPECT_TRUE(contains(st.log(), "警告：设置充电电压超出最大电压范围:614"));
    EXPECT_TRUE(wait_until(3000, [&] { return contains(st.log(), "StartCharge:开始充电：浮充模式成功---"); }))
        << st.log().substr(st.log().size() > 6000 ? st.log().size() - 6000 : 0);
    // The float start commands the chargers again and the charge runs on.
    EXPECT_EQ(6u, st.device_state());
    EXPECT_EQ(255u, st.chg_stop_reason());

    ASSERT_EQ(0, st.remote(214, "{\"chg_template_id\":1}"));
    ASSERT_TRUE(wait_until(8000, [&] { return st.device_state() == 0; })) << st.log();
    EXPECT_EQ(0u, st.chg_stop_reason());
}
