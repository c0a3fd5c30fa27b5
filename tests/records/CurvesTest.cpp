// The history curves of a listed record (pages 34-37) and the real-time curves of page 6 on the
// simulated display, and page 6 following a test that stores rows while the display thread draws.
#include <atomic>
#include <thread>

#include "RecordPagesFixture.h"
#include "app/records/app_manage_continue.h"
#include "app/records/app_manage_curve.h"
#include "app/records/app_manage_widgets.h"
#include "app/dwin_app_main.h"
#include "database/Sqlite_db.h"
#include "support/Process.h"

namespace {
// The channel's points as the display holds them (the newest sample first).
std::vector<uint16_t> points(SimDisplay& sim, int ch) { return sim.curve(ch); }
}  // namespace

TEST_F(RecordPages, AHistoryKeyDrawsTheSelectedRecordsCurveAndLabels) {
    add(1, 0, 2, 5, 120 * 60);
    open_list(1, 1);
    tick(0);
    key(32, 3);
    key(33, 9);
    EXPECT_EQ(34, sim().page());
    EXPECT_EQ("读取数据库完成 共有：5 条数据", window_text());
    // Group voltage 50..54: scale 54 x 1.1 = 59.4 -> 59.5; the newest sample first.
    const std::vector<uint16_t> p = points(sim(), 0);
    ASSERT_EQ(160u, p.size());
    EXPECT_EQ(static_cast<uint16_t>(54.0f / 59.5f * 1000.0f), p[0]);
    EXPECT_EQ(static_cast<uint16_t>(50.0f / 59.5f * 1000.0f), p[159]);
    for (size_t i = 1; i < p.size(); ++i) EXPECT_LE(p[i], p[i - 1]) << i;
    // Labels of page 34: 120 minutes, values in tenths of 59.5.
    EXPECT_EQ((std::vector<uint16_t>{15, 30, 45, 100, 115, 130, 145, 200, 119, 238, 357, 476, 595}),
              sim().read(0x7200, 13));
    EXPECT_EQ(sim().read(0x7200, 13), sim().read(0x5600, 13)) << "page 6's labels follow the last curve drawn";

    // Capacity (0.0..0.4 Ah) on page 36.
    key(34, 0);
    key(33, 12);
    EXPECT_EQ(36, sim().page());
    const std::vector<uint16_t> c = points(sim(), 2);
    ASSERT_EQ(160u, c.size());
    EXPECT_NEAR(800, c[0], 1);
    EXPECT_EQ(0, c[159]);
}

TEST_F(RecordPages, PageThirtySevenDrawsItsFiveCellsAndLeavesCellZeroEmpty) {
    add(1, 0, 2, 4);
    open_list(1, 1);
    tick(0);
    key(32, 13);
    EXPECT_EQ(37, sim().page());
    // Cell 3 of channel 5 off: channels 3, 4, 6 and 7 drawn.
    touch(37, 0x7513, 0);
    for (int ch : {3, 4, 6, 7}) EXPECT_EQ(160u, points(sim(), ch).size()) << ch;
    EXPECT_EQ(0u, points(sim(), 5).size());
    // The cells switch off: the cell channels emptied.
    touch(37, 0x7510, 0);
    for (int ch = 3; ch < 8; ++ch) EXPECT_EQ(0u, points(sim(), ch).size()) << ch;
    // Rows of two cells: a cell they do not hold draws zeros.
    for (int k = 0; k < 3; ++k) folder.add_row(1, history_row(50.0f, 10.0f, 0.1f, {2.0f, 2.1f}), stamp_after(10 + k));
    touch(37, 0x7510, 1);
    const std::vector<uint16_t> held = points(sim(), 3), beyond = points(sim(), 6);
    ASSERT_EQ(160u, held.size());
    ASSERT_EQ(160u, beyond.size());
    EXPECT_GT(held[0], 0) << "cell 1 is in every row";
    EXPECT_EQ(0, beyond[0]) << "the newest rows hold no cell 4";
    EXPECT_GT(beyond[159], 0);
}

TEST_F(RecordPages, TheGroupCurrentOnPageSixDrawsOnlyChannelOne) {
    add(1, 0, 2, 6);
    gDwin->dwin_ui_run(6);
    manage_curve_clear();
    touch(6, 0x5610, 1);  // cells on
    for (int ch : {3, 4, 5, 6, 7}) EXPECT_EQ(160u, points(sim(), ch).size()) << ch;
    touch(6, 0x5617, 1);  // group current on
    EXPECT_EQ(160u, points(sim(), 1).size());
    for (int ch : {0, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(0u, points(sim(), ch).size()) << ch;
    const std::vector<uint16_t> marks = sim().read(0x5620, 9);
    EXPECT_EQ(0, marks[0]);
    EXPECT_EQ(0, marks[6]);
    EXPECT_EQ(1, marks[7]);
    EXPECT_EQ(0, marks[8]);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 1, 0}), (std::vector<uint16_t>{sim().read(0x5610, 1)[0], sim().read(0x5616, 1)[0],
                                                                       sim().read(0x5617, 1)[0], sim().read(0x5618, 1)[0]}))
        << "only input 7 marked";
    EXPECT_EQ(0u, all_dsp[0]);
    EXPECT_EQ(1u, all_dsp[7]);
}

TEST_F(RecordPages, PageSixFollowsATestStoringRowsWhileItDraws) {
    add(1, 0, 0, 1);
    add(2, 0, 0, 1);
    manage_set_continue_test_id(1);  // page 6 follows the continued test, not the newest record
    gDwin->dwin_ui_run(6);
    all_dsp[0] = 0;
    all_dsp[6] = 1;
    // A test stores a row and notices page 6, as fast as it can, while the display thread draws.
    std::atomic<bool> stop{false};
    std::atomic<int> stored{1};
    std::thread engine([&] {
        uint16_t flag = 0;
        while (!stop.load() && stored.load() < 200) {
            std::vector<float> cells(24, 2.0f);
            const std::string row = history_row(60.0f, 10.0f, 0.1f, cells);
            SqliteDbHolder::Instance().HistoryVectorSaveData(0, 1, reinterpret_cast<const unsigned char*>(row.data()),
                                                             static_cast<unsigned>(row.size()));
            ++stored;
            flag ^= 1;
            gDwin->dwin_interface_send(IFACE_ADDR_CURVE, 0x560D, &flag, sizeof(flag));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    size_t peak = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        peak = std::max(peak, link.display().queue_length());
        link.pump();
    }
    stop.store(true);
    engine.join();
    EXPECT_LE(peak, 1u) << "the notices wait merged into one";
    // One more notice: the curve shows every stored row, the newest (60 V) first.
    gDwin->dwin_interface_send(IFACE_ADDR_CURVE, 0x560D, "\0", 2);
    link.pump();
    const std::vector<uint16_t> p = points(sim(), 0);
    ASSERT_EQ(160u, p.size());
    EXPECT_NEAR(60.0f / 66.0f * 1000.0f, p[0], 10.0f);
    EXPECT_EQ(0u, points(sim(), 1).size());
    EXPECT_EQ(static_cast<size_t>(stored.load()), SqliteDbHolder::Instance().HistoryVectorGetWordIdCount(1));
}
