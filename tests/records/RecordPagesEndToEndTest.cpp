// The record pages of a station run by krv-host, played on its simulated display: a discharge on the
// simulated instrument leaves a record that is listed, protected while its test runs, drawn, exported
// to the simulated USB disk and validated, continued by the next start and at last deleted with its
// curve rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/BatteryTestFileFormat.h"
#include "ground/QBMS_F_Data_t.h"
#include "support/ExportTestUtil.h"
#include "support/RecordStation.h"

namespace {
constexpr size_t kDeviceState = 5376;

// The station with the operator's touches on its display.
class PagesStation : public RecordStation {
public:
    PagesStation() : RecordStation(0.3, "240") {}
    // A touch of a key or an input on the display.
    bool press(const std::string& vp, unsigned value) const {
        return display({"key", vp, std::to_string(value)}).exit_code == 0;
    }
    bool page_is(int id) const {
        return wait_until(8000, [&] { return display_page() == id; });
    }
    bool window_is(const std::string& text) const {
        return wait_until(15000, [&] { return display_window_text() == text; });
    }
    unsigned word(const std::string& vp) const {
        const std::vector<unsigned> w = display_words(vp, 1);
        return w.empty() ? 0xFFFFFFFFu : w[0];
    }
    size_t count(const std::string& sql) const {
        const auto rows = history_rows(sql);
        return rows.empty() ? 0 : std::stoul(rows[0][0]);
    }
    size_t curve_rows() const { return count("SELECT COUNT(*) FROM qnr_device_history_vector WHERE work_id = 1"); }
    size_t records() const { return count("SELECT COUNT(*) FROM qnr_data_management"); }
    uint64_t test_time() const { return count("SELECT test_time FROM qnr_data_management WHERE work_id = 1"); }
    bool running() const {
        const uint32_t s = block_u32(kDeviceState);
        return s == DSG_RUN || s == DSG_PAUSE;
    }
    // The list of template 1's discharge records, from page 32 by its key to page 30.
    bool open_list() const {
        return display({"goto", "32"}).exit_code == 0 && press("0x70FF", 1) && page_is(30) && press("0x6EFF", 3) &&
               page_is(32);
    }
    bool tick_first_row() const {
        return press("0x7000", 1) && wait_until(5000, [&] { return word("0x7010") == 1; });
    }
};
}  // namespace

TEST(RecordPagesEndToEnd, ADischargesRecordIsListedDrawnExportedContinuedAndDeleted) {
    PagesStation st;
    ASSERT_TRUE(st.ready()) << read_file(st.dir().file("err.txt")) << st.controller_log();
    ASSERT_EQ("0\n", st.run_ctl(201, R"({"dsg_template_id":1})").out);
    ASSERT_TRUE(wait_until(20000, [&] { return st.curve_rows() >= 3; })) << st.controller_log();

    // The choice on page 30 and the list on page 32, while the test runs.
    ASSERT_EQ(0, st.display({"goto", "32"}).exit_code);
    ASSERT_TRUE(st.press("0x70FF", 1) && st.page_is(30));
    ASSERT_TRUE(st.press("0x6E00", 1) && st.press("0x6E08", 1));
    ASSERT_TRUE(wait_until(15000, [&] { return st.word("0x6E10") == 1 && st.word("0x6E18") == 1; }));
    ASSERT_TRUE(st.press("0x6EFF", 3) && st.page_is(32));
    const std::string row = st.display_text("0x7020", 12);
    EXPECT_EQ('F', row.front()) << row;
    EXPECT_EQ("FDY", row.substr(row.size() - 3)) << row;
    EXPECT_EQ(1u, st.word("0x70E1"));
    EXPECT_EQ(1u, st.word("0x70E2"));

    // The running test's record can be neither continued nor deleted.
    ASSERT_TRUE(st.tick_first_row());
    ASSERT_TRUE(st.press("0x70FF", 8));
    EXPECT_TRUE(st.window_is("测试运行中,不能接续测试")) << st.display_window_text();
    ASSERT_TRUE(st.press("0x70FF", 5));
    EXPECT_TRUE(st.window_is("删除完成:0 条数据,未删除1条")) << st.display_window_text();
    EXPECT_EQ(1u, st.records());

    // The operator ends the test; its record opens on page 33 and its voltage curve on page 34.
    ASSERT_EQ("0\n", st.run_ctl(204, R"({"dsg_template_id":1})").out);
    ASSERT_TRUE(wait_until(20000, [&] { return !st.running(); })) << st.controller_log();
    ASSERT_TRUE(wait_until(15000, [&] { return st.count("SELECT COUNT(*) FROM qnr_data_management WHERE over_time > begin_time") == 1; }));
    const size_t rows = st.curve_rows();
    ASSERT_TRUE(st.tick_first_row());
    ASSERT_TRUE(st.press("0x70FF", 3) && st.page_is(33));
    EXPECT_EQ("放电数据", st.display_text("0x7100", 16));
    EXPECT_EQ("手动退出", st.display_text("0x7160", 16));
    ASSERT_TRUE(st.press("0x71FF", 9) && st.page_is(34));
    EXPECT_TRUE(st.window_is("读取数据库完成 共有：" + std::to_string(rows) + " 条数据")) << st.display_window_text();
    const std::vector<unsigned> points = st.display_curve(0);
    ASSERT_EQ(160u, points.size());
    EXPECT_GT(points[0], 500u) << "the group voltage near the top of its scale";

    // Exported to the simulated USB disk, and valid.
    ASSERT_TRUE(st.press("0x72FF", 0) && st.page_is(33));
    ASSERT_TRUE(st.press("0x71FF", 4));
    EXPECT_TRUE(st.window_is("转存成功")) << st.display_window_text() << st.controller_log();
    const std::vector<std::string> files = folder_names(st.dir().file("board/mnt/usbdisk/data"));
    ASSERT_EQ(1u, files.size());
    BatteryTestFileFormat format;
    std::string error;
    EXPECT_TRUE(format.validateFile(st.dir().file("board/mnt/usbdisk/data/" + files[0]), &error)) << error;
    EXPECT_EQ(2 * rows + 4, read_packets(st.dir().file("board/mnt/usbdisk/data/" + files[0])).size())
        << "a PACK and a CELL packet for every curve row";

    // Continued: the discharge main page opens and the next start writes on into the record.
    const uint64_t before = st.test_time();
    ASSERT_TRUE(st.press("0x71FF", 8) && st.page_is(54)) << st.display_window_text();
    ASSERT_EQ("0\n", st.run_ctl(201, R"({"dsg_template_id":1})").out);
    ASSERT_TRUE(wait_until(20000, [&] { return st.running() && st.curve_rows() >= rows + 3; })) << st.controller_log();
    EXPECT_TRUE(contains(st.controller_log(), "接续放电")) << "a resume, not a new test";
    ASSERT_EQ("0\n", st.run_ctl(204, R"({"dsg_template_id":1})").out);
    ASSERT_TRUE(wait_until(20000, [&] { return !st.running(); }));
    ASSERT_TRUE(wait_until(15000, [&] { return st.test_time() > before; })) << st.test_time() << " " << before;
    EXPECT_EQ(1u, st.records());

    // Deleted from the list with its curve rows.
    ASSERT_TRUE(st.open_list());
    ASSERT_TRUE(st.tick_first_row());
    ASSERT_TRUE(st.press("0x70FF", 5));
    EXPECT_TRUE(st.window_is("删除完成:1 条数据")) << st.display_window_text();
    EXPECT_EQ(0u, st.records());
    EXPECT_EQ(0u, st.curve_rows());
    EXPECT_EQ(0u, st.word("0x70E2")) << "the list is empty";
}
