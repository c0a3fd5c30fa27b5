// The operator interface of a station run by krv-host, touched through "krv-host display": the module
// list and the device type changed from the back-end pages (the new type runs at the next start), a
// channel calibrated on the display taking effect on the next frame, the channel limits bounding the
// next start, and the actions that would disturb a running test refused until it has ended.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SimNetBoard.h"
#include "ground/QBMS_F_Data_t.h"
#include "support/SqliteFile.h"
#include "support/Station.h"

namespace {
constexpr size_t kDeviceModel = 4, kGroupVoltage = 32, kDsgStartStatus = 4708, kDeviceState = 5376;

class HmiStation : public Station {
public:
    HmiStation() : Station(false) {
        Json::Value s = example("sim.json");
        s["frame_period_s"] = 0.2;
        write_files(example("devices.json"), "log_level=4\nlog_to_console=0\nlog_to_file=1\n", s);
    }
    void start() {
        start_host("180");
        ASSERT_TRUE(wait_until(20000, [&] { return page() == 1; })) << read_file(dir().file("err.txt"));
    }
    int page() const { return display_page(); }
    void key(unsigned vp, long long value) const {
        ASSERT_EQ(0, display({"key", std::to_string(vp), std::to_string(value)}).exit_code);
    }
    void key_to(unsigned vp, long long value, int page_after) const {
        key(vp, value);
        ASSERT_TRUE(wait_until(15000, [&] { return page() == page_after; }))
            << "0x" << std::hex << vp << " " << std::dec << value << " -> " << page() << " not " << page_after;
    }
    std::vector<unsigned> read(unsigned vp, int n) const { return display_words(std::to_string(vp), n); }
    std::string window() const { return display_window_text(); }
    bool window_says(const std::string& text) const {
        return wait_until(15000, [&] { return window() == text; });
    }
    // From the main page into the back-end menu: the settings, the about page, the hidden keys, the code.
    void enter_backend() const {
        key_to(0x51FF, 3, 10);
        key_to(0x5AFF, 5, 14);
        for (unsigned k : {30u, 31u, 32u, 32u, 32u, 33u, 33u, 33u}) key(0x5EFF, k);
        key_to(0x5EF0, 47102, 21);
    }
    std::vector<std::vector<std::string>> devices(const std::string& where) const {
        return sqlite_rows(dir().file("KRVDevice.db"), "SELECT id, port, model, data_id, device_name FROM device " + where);
    }
    std::vector<std::string> board_call_names() const {
        std::vector<std::string> names;
        for (const auto& c : read_board_calls(dir().file("board"))) names.push_back(c.empty() ? "" : c[0]);
        return names;
    }
    bool ready() const { return modules_reported({"101", "102", "103", "111", "112"}); }
};
}  // namespace

TEST(HmiStationTest, TheBackEndPagesChangeTheModuleListAndTheDeviceTypeForTheNextStart) {
    HmiStation st;
    st.start();
    st.enter_backend();
    EXPECT_EQ(1u, st.read(0x6500, 1)[0]) << "the stored type, discharge";

    // A new module row, from page 24 to the host's device table.
    st.key_to(0x65FF, 2, 22);
    EXPECT_EQ((std::vector<unsigned>{1}), st.read(0x663F, 1)) << "7 modules: one page";
    st.key_to(0x66FF, 6, 24);
    st.key(0x6800, 1);  // RS485-1
    st.key(0x6801, 2);  // voltage/current board
    st.key(0x6802, 3);
    st.key(0x6803, 10);
    st.key_to(0x68FF, 8, 22);
    std::vector<std::vector<std::string>> added;
    ASSERT_TRUE(wait_until(15000, [&] { return !(added = st.devices("WHERE model = 'qnrvolcur' AND port = 1")).empty(); }));
    EXPECT_EQ(added[0][0], added[0][3]) << "its own id as data id";
    EXPECT_EQ("1#3@qnrvolcur", added[0][4]);
    // Chosen (the eighth row of page 1) and deleted.
    st.key(0x6606 + 8 * 7, 1);
    st.key(0x66FF, 7);
    ASSERT_TRUE(wait_until(15000, [&] { return st.devices("WHERE id = " + added[0][0]).empty(); }));
    EXPECT_EQ(7u, st.devices("").size());

    // Device type 2 (charge): stored now, run at the next start.
    st.key_to(0x66FF, 0, 14);
    for (unsigned k : {30u, 31u, 32u, 32u, 32u, 33u, 33u, 33u}) st.key(0x5EFF, k);
    st.key_to(0x5EF0, 47102, 21);
    st.key(0x6522, 1);
    ASSERT_TRUE(wait_until(15000, [&] { return st.read(0x6502, 1) == std::vector<unsigned>{1}; }));
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_u8(kDeviceModel) == 0 && st.ready(); }));
    EXPECT_EQ(0u, st.block_u8(kDeviceModel)) << "the running work mode keeps its type";
    ASSERT_EQ(0, st.stop_host(10000));
    st.start();
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_u8(kDeviceModel) == 2; })) << st.controller_log();
    st.key_to(0x51FF, 1, 60) ;  // the charge templates of the new type
}

TEST(HmiStationTest, ACalibratedChannelTakesEffectOnTheNextFrame) {
    HmiStation st;
    st.start();
    ASSERT_TRUE(wait_until(15000, [&] { return st.ready() && st.block_f32(kGroupVoltage) > 10.0f; }));
    st.key_to(0x51FF, 3, 10);
    st.key_to(0x5AFF, 4, 13);
    // Voltage channel 1 (board 1): shown 0, 40, 60, 80 V are 0, 50, 75, 100 V in truth.
    const float shown[4] = {0, 40, 60, 80}, real[4] = {0, 50, 75, 100};
    for (int i = 0; i < 4; ++i) {
        uint32_t a, b;
        std::memcpy(&a, &shown[i], 4);
        std::memcpy(&b, &real[i], 4);
        st.key(0x5D10 + 4 * i, a);
        st.key(0x5D12 + 4 * i, b);
    }
    st.key(0x5D26, 1);
    const float before = st.block_f32(kGroupVoltage);
    st.key(0x5DFF, 19);
    ASSERT_TRUE(st.window_says("校准成功")) << st.window();
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_f32(kGroupVoltage) > before * 1.2f; }));
    EXPECT_NEAR(before * 1.25f, st.block_f32(kGroupVoltage), before * 0.02f);
    const auto rec = sqlite_rows(st.dir().file("KRVDevice_history.db"), "SELECT no2_k FROM qnr_cal_event WHERE id = 1");
    ASSERT_EQ(1u, rec.size());
    EXPECT_EQ("1.25", rec[0][0]);
}

TEST(HmiStationTest, ChannelLimitsBoundTheNextStartAndARunningTestKeepsItsRelaysAndData) {
    HmiStation st;
    st.start();
    ASSERT_TRUE(wait_until(15000, [&] { return st.ready() && st.block_f32(kGroupVoltage) > 45.0f; }));
    ASSERT_TRUE(st.ready_for_start()) << st.controller_log();
    // Group 1's upper voltage below the battery's: the start is refused.
    st.enter_backend();
    st.key_to(0x65FF, 3, 23);
    st.key(0x6700, 45);
    ASSERT_TRUE(wait_until(15000, [&] { return st.read(0x6740, 1) == std::vector<unsigned>{45}; }));
    ASSERT_EQ("0\n", st.run_ctl(201, R"({"dsg_template_id":1})").out);
    ASSERT_TRUE(wait_until(15000, [&] { return (st.block_u32(kDsgStartStatus) & 0xFFFF) == 256; })) << st.controller_log();
    EXPECT_EQ(STANDBY, st.block_u32(kDeviceState));
    st.key(0x6700, 60);
    ASSERT_TRUE(wait_until(15000, [&] { return st.read(0x6740, 1) == std::vector<unsigned>{60}; }));
    ASSERT_TRUE(wait_until(15000, [&] { return st.run_ctl(201, R"({"dsg_template_id":1})").out == "0\n"; }));
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_u32(kDeviceState) == DSG_RUN; })) << st.controller_log();

    st.key_to(0x67FF, 0, 14);
    for (unsigned k : {30u, 31u, 32u, 32u, 32u, 33u, 33u, 33u}) st.key(0x5EFF, k);
    st.key_to(0x5EF0, 47102, 21);
    st.key_to(0x65FF, 9, 25);
    st.key(0x6915, 1);  // output 4, the air-switch trip
    ASSERT_TRUE(st.window_says("测试运行中，不能手动切换继电器"));
    st.key_to(0x69FF, 0, 14);
    st.key_to(0x5EFF, 36, 16);
    st.key(0x60FF, 1);
    ASSERT_TRUE(st.window_says("测试运行中，不能清除数据"));
    EXPECT_TRUE(st.board_call_names().empty());
    EXPECT_EQ(DSG_RUN, st.block_u32(kDeviceState)) << "the test runs on";

    // Restart and reboot run at the first press, a test running or not (the board's stand-ins of the
    // two programs only record their calls).
    st.key(0x60FF, 3);
    ASSERT_TRUE(st.window_says("系统正在硬重启..."));
    ASSERT_TRUE(wait_until(15000, [&] { return st.board_call_names() == std::vector<std::string>{"reboot"}; }));
    st.key_to(0x60FF, 0, 14);
    st.key(0x5EF0, 86);
    ASSERT_TRUE(st.window_says("系统正在软重启..."));
    ASSERT_TRUE(wait_until(15000, [&] {
        return st.board_call_names() == std::vector<std::string>{"reboot", "kill-krv.sh"};
    }));
    EXPECT_EQ(DSG_RUN, st.block_u32(kDeviceState));
}
