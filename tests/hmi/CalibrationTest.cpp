// Page 13, calibration: four point pairs of a channel saved as its record and put into effect at once
// (the next frame is calibrated with them), refused points, channel checks and the reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>

#include "HmiRig.h"
#include "controller/iface_db.h"
#include "plugin/Corvane.h"
#include "workmode/Discharger.h"
#include "workmode/cal_kb_data.h"

namespace {
HmiRig& rig() { return HmiRig::start("calibration"); }

long long bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

// The four points of the current (first) or voltage inputs, and the channel.
void enter(HmiRig& r, bool current, int channel, const float (&shown)[4], const float (&real)[4]) {
    const uint16_t base = current ? 0x5D00 : 0x5D10;
    for (int i = 0; i < 4; ++i) {
        r.touch(static_cast<uint16_t>(base + 4 * i), bits(shown[i]));
        r.touch(static_cast<uint16_t>(base + 4 * i + 2), bits(real[i]));
    }
    r.touch(current ? 0x5D24 : 0x5D26, channel);
}

std::vector<std::string> record(HmiRig& r, int id) {
    const auto rows = r.history_rows("SELECT no1_k, no1_b, no2_k, no3_start, no3_end FROM qnr_cal_event WHERE id = " +
                                     std::to_string(id));
    return rows.empty() ? std::vector<std::string>() : rows[0];
}

void open_page(HmiRig& r) {
    r.show_page(10);
    r.touch(0x5AFF, 4);
    ASSERT_EQ(13, r.page());
}
}  // namespace

TEST(Calibration, SavedPointsBecomeTheChannelsRecordAndCalibrateTheNextFrame) {
    HmiRig& r = rig();
    open_page(r);
    enter(r, true, 3, {1, 2, 3, 4}, {1.5f, 2.5f, 3.5f, 4.5f});
    r.touch(0x5DFF, 17);
    EXPECT_EQ("校准成功", r.window());
    EXPECT_EQ((std::vector<std::string>{"1.0", "0.5", "1.0", "3.5", "4.5"}), record(r, 11)) << "current 3 is record 11";
    cal_kb_data live;
    ASSERT_TRUE(cal_parm_load(10, &live));
    EXPECT_FLOAT_EQ(0.5f, live.b[0]);

    // Voltage channel 1 (board 1): the next board frame is calibrated with the new set.
    enter(r, false, 1, {0, 10, 20, 30}, {0, 15, 30, 45});
    r.touch(0x5DFF, 19);
    EXPECT_EQ("校准成功", r.window());
    EXPECT_EQ("1.5", record(r, 1)[0]);
    Corvane::DeviceDataMessage m;
    m.id = kBoardId;
    m.kind = 2;
    m.data = {0, 0, 0, 0, 0xD0, 0x07, 0, 0, 0, 0, 0, 0};  // 20.00 V
    r.corvane().ProcessDeviceData(m);
    QBMS_F_Data_t b;
    gControlDischarger->copy_work_data(b);
    EXPECT_FLOAT_EQ(30.0f, b.group_voltage[0]);
}

TEST(Calibration, RefusedPointsWrongChannelsAndTheReset) {
    HmiRig& r = rig();
    open_page(r);
    const std::vector<std::string> before = record(r, 3);
    enter(r, false, 3, {1, 2, 2, 3}, {1, 2, 3, 4});  // the shown values must increase
    r.touch(0x5DFF, 19);
    EXPECT_EQ("校准失败", r.window());
    EXPECT_EQ(before, record(r, 3));
    EXPECT_TRUE(r.logged("System calibrate VOL ok")) << "logged whichever way it went";

    enter(r, true, 2, {1, 2, 3, 4}, {2, 3, 4, 5});
    r.touch(0x5DFF, 17);
    ASSERT_EQ("1.0", record(r, 10)[1].substr(0, 3));
    r.touch(0x5DFF, 18);  // reset: identity segments, the eight inputs cleared
    EXPECT_EQ("复位成功", r.window());
    EXPECT_EQ((std::vector<std::string>{"1.0", "0.0", "1.0", "0.0", "0.0"}), record(r, 10));
    EXPECT_EQ(std::vector<uint16_t>(16, 0), r.words(0x5D00, 16));
    r.touch(0x5DFF, 17);  // the points are still held: the same set again
    EXPECT_EQ("1.0", record(r, 10)[1].substr(0, 3));

    r.touch(0x5D24, 0);
    for (unsigned key : {17u, 18u}) {
        r.touch(0x5DFF, key);
        EXPECT_EQ("通道错误", r.window()) << key;
    }
    r.touch(0x5D24, 9);
    r.touch(0x5DFF, 17);
    EXPECT_EQ("通道错误", r.window());
}

// A channel calibrated again and again through the page's store while a work-mode thread applies its
// set: the reader only ever sees one whole set or the other, never half of each.
TEST(Calibration, ASetReplacedWhileAnotherThreadAppliesItIsNeverTorn) {
    HmiRig& r = rig();
    auto set_of = [](float k, float b) {
        cal_kb_data s;
        for (int i = 0; i < 3; ++i) s.start[i] = 100.0f * i, s.end[i] = 100.0f * (i + 1), s.k[i] = k, s.b[i] = b;
        return s;
    };
    const cal_kb_data a = set_of(1.5f, 0.0f), b = set_of(1.25f, 2.0f);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            cal_kb_data s;
            cal_parm_load(6, &s);
            const bool whole_a = std::memcmp(&s, &a, sizeof(s)) == 0, whole_b = std::memcmp(&s, &b, sizeof(s)) == 0;
            const bool initial = s.k[0] == s.k[2] && s.b[0] == s.b[2] && s.k[0] != a.k[0] && s.k[0] != b.k[0];
            if (!whole_a && !whole_b && !initial) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i) iface_db_update_calibrate_param(7, i % 2 == 0 ? &a : &b);
    stop.store(true);
    reader.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_GT(reads.load(), 300);
    (void)r;
}
