// The back-end service pages: the device type (used at the next start), the channel-group limits, the
// relay outputs switched by hand with the live readings, and the measurement-channel sources reaching
// the work-data block.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "HmiRig.h"
#include "app/settings/app_setting.h"
#include "app/dwin_app_main.h"
#include "controller/iface_db.h"
#include "database/Sqlite_db.h"
#include "plugin/Corvane.h"
#include "workmode/Discharger.h"

namespace {
HmiRig& rig() {
    return HmiRig::start("backend", [](HmiRig&) {
        HmiRig::store_backend([](set_backend_param& b) {
            b.dev_type = 0;
            b.ch1_vol_max = 60, b.ch1_vol_min = 40, b.ch1_max_chg = 20, b.ch1_max_dis = 30, b.ch1_dis_ctl = 0x00F5;
            b.ch2_dis_ctl = 0xFF08;
        });
    });
}

set_backend_param stored() {
    set_backend_param b;
    iface_db_read_backend(&b);
    return b;
}

// Into the back-end menu as the service staff do: the hidden keys, then the back-end code on page 14.
void enter_backend(HmiRig& r) {
    r.hidden_sequence();
    r.show_page(14);
    r.touch(0x5EF0, 47102);
    ASSERT_EQ(21, r.page());
}

void feed(HmiRig& r, uint32_t id, const std::vector<uint8_t>& bytes) {
    Corvane::DeviceDataMessage m;
    m.id = id;
    m.kind = 2;
    m.data = bytes;
    r.corvane().ProcessDeviceData(m);
}

void heard_now(HmiRig& r, uint32_t id) { r.host().set_cache(std::to_string(id) + ":time", std::to_string(std::time(nullptr))); }
}  // namespace

TEST(Backend, DeviceTypeIsStoredForTheNextStartAndUnsupportedTypesAreRefused) {
    HmiRig& r = rig();
    enter_backend(r);
    EXPECT_EQ(1, r.word(0x6500)) << "the stored type is marked";
    r.touch(0x6525, 1);
    EXPECT_EQ(5, stored().dev_type);
    std::vector<uint16_t> only5(12, 0);
    only5[5] = 1;
    EXPECT_EQ(only5, r.words(0x6500, 12));
    r.touch(0x6527, 1);  // type 7 is not run by this code
    EXPECT_EQ("此代码不支持该仪表类型", r.window());
    EXPECT_EQ(std::vector<uint16_t>(12, 0), r.words(0x6500, 12));
    EXPECT_EQ(5, stored().dev_type);
    r.touch(0x6522, 0);  // 0 clears every mark and stores nothing
    EXPECT_EQ(5, stored().dev_type);
    r.touch(0x6522, 3);  // not 0 or 1: nothing
    EXPECT_EQ(5, stored().dev_type);
    // The running work mode keeps its type until the next start.
    EXPECT_EQ(0, device_model);
    EXPECT_EQ(0, gControlDischarger->GetDeviceModel());
    r.touch(0x65FF, 1);
    EXPECT_EQ(only5, r.words(0x6500, 12));
}

TEST(Backend, ChannelLimitsAreStoredFieldByField) {
    HmiRig& r = rig();
    enter_backend(r);
    r.touch(0x65FF, 3);
    ASSERT_EQ(23, r.page());
    EXPECT_EQ((std::vector<uint16_t>{60, 40, 20, 30, 1, 0, 1, 0}), r.words(0x6740, 8));
    struct Case {
        uint16_t input;
        long long value;
        uint16_t ch1_max_chg, ch2_dis_ctl;
    } cases[] = {
        {0x670E, 1, 20, 0x0009},     // group 2, bit 0 set; bits 4-15 go at the first change
        {0x6711, 1, 20, 0x0009},     // bit 3 set (it was)
        {0x6711, 0, 20, 0x0001},     // bit 3 cleared
        {0x6713, 5, 20, 0x0001},     // position 9 stores nothing
        {0x6702, 70000, 4464, 0x0001},  // 16 bits of the value
    };
    for (const Case& c : cases) {
        r.touch(c.input, c.value);
        const set_backend_param b = stored();
        EXPECT_EQ(c.ch1_max_chg, b.ch1_max_chg) << std::hex << c.input;
        EXPECT_EQ(c.ch2_dis_ctl, b.ch2_dis_ctl) << std::hex << c.input;
    }
    EXPECT_EQ(4464, r.word(0x6742));
    EXPECT_EQ(1, r.word(0x6740 + 14));
    // No input sits beyond the six groups; a call from there is refused.
    num_input_vol_callback(0x673C, 9);
    EXPECT_TRUE(r.logged("num_input_vol_callback tmp:60"));
    EXPECT_EQ(4464, stored().ch1_max_chg);
}

TEST(Backend, RelayOutputsSwitchByHandAndTheBoardsShowLive) {
    HmiRig& r = rig();
    enter_backend(r);
    r.touch(0x65FF, 9);
    ASSERT_EQ(25, r.page());
    r.host().clear_calls();
    r.touch(0x6913, 1);  // output 2 on
    const auto writes = r.host().writes_to(kRelayId);
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(310, writes[0].code);
    EXPECT_NE(std::string::npos, writes[0].payload.find("\"SetValue\":4")) << writes[0].payload;
    EXPECT_EQ(1, r.word(0x6903));
    EXPECT_EQ("已开启", r.text(0x6920 + 16, 4));
    // A refused write: the pop-up, and the input back to off.
    r.host().set_write_result_for(kRelayId, -1);
    r.touch(0x6914, 1);
    EXPECT_EQ("控制继电器通道：4 失败", r.window());
    EXPECT_EQ((std::vector<uint16_t>{0, 0}), r.words(0x6914, 2));
    r.host().set_write_result_for(kRelayId, 0);
    const size_t m = r.mark();
    num_input_relay_ctrl_callback(0x6919, 1);
    EXPECT_TRUE(r.logged("继电器通道：9 输入错误", m));

    // The tick redraws the page: the outputs from the relay board's frame, the boards' readings.
    feed(r, kRelayId, {0, 0, 0, 0, 0x05, 0x00, 0, 0});
    feed(r, kBoardId, {0, 0, 0, 0, 0xC0, 0x12, 0x10, 0x27, 0, 0, 0, 0});  // 48.00 V, 10.000 A
    heard_now(r, kRelayId);
    heard_now(r, kBoardId);
    iface_tick tick;
    std::memset(&tick, 0, sizeof(tick));
    r.post_tick(tick);
    EXPECT_EQ((std::vector<uint16_t>{1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0}), r.words(0x6900, 11));
    EXPECT_EQ("已关闭", r.text(0x6920 + 8, 4));
    const auto v = r.words(0x6960, 4);
    EXPECT_EQ(48000u, static_cast<uint32_t>(v[0]) << 16 | v[1]);
    EXPECT_EQ(10000u, static_cast<uint32_t>(v[2]) << 16 | v[3]);
}

TEST(Backend, MeasurementChannelSourcesReachTheBlock) {
    HmiRig& r = rig();
    enter_backend(r);
    r.touch(0x65FF, 10);
    ASSERT_EQ(26, r.page());
    r.touch(0x6A01, 12);  // the discharge current from source 12
    EXPECT_EQ("12", SqliteDbHolder::Instance().DsgConfigGetKey("chl_dsg_cur"));
    EXPECT_EQ("其他4", r.text(0x6A30, 8));
    r.touch(0x6A00, 1);  // the discharge voltage from board 1
    QBMS_F_Data_t b;
    gControlDischarger->copy_work_data(b);
    EXPECT_EQ(12, b.current_channel_select[0]);
    EXPECT_EQ(1, b.voltage_channel_select[0]);
    size_t m = r.mark();
    r.touch(0x6A01, 13);
    EXPECT_TRUE(r.logged("data channel value is invalid, key:1 value:13", m));
    EXPECT_EQ("12", SqliteDbHolder::Instance().DsgConfigGetKey("chl_dsg_cur"));
    m = r.mark();
    num_input_data_channel_callback(0x6A08, 1);
    EXPECT_TRUE(r.logged("data channel key is invalid, key:8", m));

    // The live value of the chosen source, times ten; a stored source out of range shows no name.
    feed(r, kBoardId, {0, 0, 0, 0, 0xC0, 0x12, 0x10, 0x27, 0, 0, 0, 0});
    ASSERT_TRUE(SqliteDbHolder::Instance().DsgConfigSetKey("chl_chg_vol", "40"));
    iface_tick tick;
    std::memset(&tick, 0, sizeof(tick));
    r.post_tick(tick);
    EXPECT_EQ(480, r.word(0x6A10));
    EXPECT_EQ("压流板1", r.text(0x6A20, 8));
    EXPECT_EQ("", r.text(0x6A40, 8));
    EXPECT_EQ(0, r.word(0x6A12));
}
