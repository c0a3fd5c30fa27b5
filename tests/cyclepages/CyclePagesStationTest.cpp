// The cycle pages of a cycle instrument run by krv-host, touched through "krv-host display": the cycle
// settings checked and stored from pages 70 and 71, and a whole cycle started from page 70 whose pages
// follow its phases from the discharge main page to the charge main page until it has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ground/QBMS_F_Data_t.h"
#include "support/Process.h"
#include "support/Station.h"

namespace {
constexpr size_t kDeviceState = 5376;

class CyclePagesStation : public Station {
public:
    CyclePagesStation() : Station(false) {
        Json::Value s = example("sim.json");
        s["frame_period_s"] = 0.25;
        s["initial_soc"] = 0.6;
        write_files(example("devices.json"), "log_level=4\nlog_max_size=4096\nlog_to_console=0\n", s);
        EXPECT_TRUE(make_databases());
        // Discharge 0.1 Ah at 40 A, charge 0.1 Ah at 20 A, no cell checks: each phase ends in seconds.
        EXPECT_TRUE(history_exec(
            "update qnr_backend_event set dev_type=1;"
            "update qnr_dsg_event set pre_cur=400, pre_size=1, pre_time=10, hour_rate=0 where id=1;"
            "update qnr_chg_event set cha_cur=200, cha_size=1, cha_time=10 where id=1;"
            "update qnr_cycle set work_mode=1, work_transition_time=30, loop_count=3;"));
        start_host("240");
        EXPECT_TRUE(wait_until(20000, [&] { return display_page() == 1; })) << read_file(dir().file("err.txt"));
    }
    ~CyclePagesStation() override { stop_host(15000); }

    void key(unsigned vp, long long value) const {
        ASSERT_EQ(0, display({"key", std::to_string(vp), std::to_string(value)}).exit_code);
    }
    bool shows(int page_id) const {
        return wait_until(8000, [&] { return display_page() == page_id; });
    }
    unsigned word(unsigned vp) const {
        const std::vector<unsigned> w = display_words(std::to_string(vp), 1);
        return w.empty() ? 0xFFFFFFFFu : w[0];
    }
    std::vector<std::string> cycle_row() const {
        const auto rows = history_rows("select work_mode, work_transition_time, loop_count from qnr_cycle");
        return rows.empty() ? std::vector<std::string>() : rows[0];
    }
    bool window_says(const std::string& text) const {
        return wait_until(5000, [&] { return display_window_text() == text; });
    }
    uint32_t state() const { return block_u32(kDeviceState); }
    bool ready() const { return modules_reported({"101", "102", "103", "111", "112", "121", "122"}); }
};

}  // namespace

TEST(CyclePagesStation, TheSettingsAreCheckedThenStoredAndAWholeCycleIsFollowedAcrossItsPhases) {
    CyclePagesStation st;
    st.key(0x51FF, 1);
    ASSERT_TRUE(st.shows(70));
    EXPECT_EQ(0u, st.word(0x9620)) << "the stored order 1 shows as icon 0";

    // Page 71: a value outside its range is refused with its pop-up and kept out of the copy; the save
    // stores what was taken.
    st.key(0x96FF, 3);
    ASSERT_TRUE(st.shows(71));
    EXPECT_EQ(30u, st.word(0x9710));
    EXPECT_EQ(3u, st.word(0x9711));
    struct Entry {
        unsigned vp;
        int value;
        const char* popup;  // null: taken
        unsigned shown;
    };
    const Entry entries[] = {
        {0x9700, 31, "设置值:31超范围 应为:0-30", 30}, {0x9700, 0, nullptr, 0},
        {0x9701, 0, "设置值:0超范围 应为:1-30", 3},   {0x9701, 31, "设置值:31超范围 应为:1-30", 3},
        {0x9701, 1, nullptr, 1},
    };
    for (const Entry& e : entries) {
        st.key(e.vp, e.value);
        if (e.popup != nullptr) {
            EXPECT_TRUE(st.window_says(e.popup)) << e.value << ": " << st.display_window_text();
        }
        EXPECT_TRUE(wait_until(3000, [&] { return st.word(e.vp + 0x10) == e.shown; })) << std::hex << e.vp << " " << e.value;
    }
    EXPECT_EQ((std::vector<std::string>{"1", "30", "3"}), st.cycle_row()) << "nothing stored before the save";
    st.key(0x97FF, 1);
    ASSERT_TRUE(st.shows(70));
    EXPECT_TRUE(wait_until(3000, [&] { return st.cycle_row() == std::vector<std::string>{"1", "0", "1"}; }));

    // The order: an input of 3 changes nothing, 1 stores order 2 (discharge, then charge).
    st.key(0x9600, 3);
    st.key(0x9600, 1);
    EXPECT_TRUE(wait_until(3000, [&] { return st.cycle_row() == std::vector<std::string>{"2", "0", "1"}; }));
    EXPECT_TRUE(wait_until(3000, [&] { return st.word(0x9620) == 1u; }));

    // Before a cycle runs, keys 1 and 2 lead to the template pages.
    st.key(0x96FF, 1);
    ASSERT_TRUE(st.shows(50));
    ASSERT_EQ(0, st.display({"goto", "70"}).exit_code);
    ASSERT_TRUE(st.shows(70));

    // The start: the discharge main page with its phase pop-up, then the charge main page, then the end.
    ASSERT_TRUE(wait_until(20000, [&] { return st.ready(); })) << st.controller_log();
    std::vector<int> pages;
    for (int attempt = 0; attempt < 20 && st.state() == STANDBY; ++attempt) {
        st.key(0x96FF, 4);
        wait_until(1500, [&] { return st.state() != STANDBY; });
    }
    ASSERT_NE(STANDBY, st.state()) << st.controller_log();
    ASSERT_TRUE(wait_until(60000, [&] {
        const int p = st.display_page();
        if (pages.empty() || pages.back() != p) pages.push_back(p);
        return st.state() == ALL_DONE;
    })) << st.controller_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_FALSE(pages.empty());
    std::vector<int> phases;
    for (int p : pages)
        if ((p == 54 || p == 63) && (phases.empty() || phases.back() != p)) phases.push_back(p);
    EXPECT_EQ((std::vector<int>{54, 63}), phases) << "the pages followed the discharge, then the charge";
    const std::string log = st.controller_log();
    EXPECT_TRUE(contains(log, "popup: 循环-放电，总共:1轮,现在第:1轮")) << log;
    EXPECT_TRUE(contains(log, "popup: 循环-充电，总共:1轮,现在第:1轮"));
    EXPECT_TRUE(contains(log, "popup: 设备启动完成，正在循环中！！"));

    // The cycle over: the lamps dark, key 4 while the finished test stands refuses a second start.
    ASSERT_EQ(0, st.display({"goto", "70"}).exit_code);
    ASSERT_TRUE(st.shows(70));
    EXPECT_TRUE(wait_until(5000, [&] { return st.word(0x9610) == 0u && st.word(0x9611) == 0u && st.word(0x9612) == 0u; }));
    st.key(0x96FF, 4);
    EXPECT_TRUE(st.window_says("当前循环已经启动..."));
    // The exit from page 70 ends it.
    st.key(0x96FF, 0);
    EXPECT_TRUE(wait_until(10000, [&] { return st.state() == STANDBY; })) << st.controller_log();
    EXPECT_TRUE(wait_until(5000, [&] { return contains(st.controller_log(), "popup: 退出循环完成，风扇稍后关闭"); }));
}
