// The display of a station run by krv-host: the controller opens the simulated display's port, writes
// its start-up and shows the main page; a discharge started remotely ends with its stop notice in the
// message window, which the operator closes with its OK key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controller/util.h"
#include "ground/QBMS_F_Data_t.h"
#include "support/Station.h"

namespace {
constexpr size_t kBlockTag = 0, kDeviceState = 5376, kStopReason = 5360;

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \n");
    const size_t b = s.find_last_not_of(" \n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

class DisplayStation : public Station {
public:
    explicit DisplayStation(bool display = true) : Station(false) {
        Json::Value s = example("sim.json");
        s["capacity_ah"] = 0.02;
        s["frame_period_s"] = 0.2;
        if (!display) s["display"] = false;
        write_files(example("devices.json"), "log_level=4\nlog_to_console=0\nlog_to_file=1\n", s);
        start_host("120");
    }
    std::vector<unsigned> read(const std::string& vp, int n) const { return display_words(vp, n); }
    std::string window_text() const { return display_window_text(); }
    Json::Value show() const { return parse_json(display({"show"}).out); }
    bool ready() const {
        return block_u32(kBlockTag) == 1000 && modules_reported({"101", "102", "103", "111", "112"});
    }
};
}  // namespace

TEST(DisplayEndToEnd, StartUpWritesShowTheMainPageAndAStopNoticePopsUp) {
    DisplayStation st;
    ASSERT_TRUE(wait_until(15000, [&] { return trim(st.display({"page"}).out) == "1"; }))
        << read_file(st.dir().file("err.txt")) << st.controller_log();
    const Json::Value start = st.show();
    EXPECT_EQ(1u, start["page"].asUInt());
    // The start-up's only pop-up is the storage warning, shown when the disk under the board root (this
    // machine's disk) is over 90 % used: then the operator closes it before the discharge.
    const bool disk_full = util_get_rom_usage_shell(st.dir().file("board") + "/opt") > 90.0;
    EXPECT_EQ(disk_full ? "open" : "closed", start["window"].asString());
    if (disk_full) {
        ASSERT_EQ(0, st.display({"key", "0x7DFF", "1"}).exit_code);
        ASSERT_TRUE(wait_until(15000, [&] { return st.show()["window"].asString() == "closed"; }));
    }
    std::vector<std::string> vps;
    for (const auto& w : start["written"]) vps.push_back(w["vp"].asString());
    for (const char* vp : {"0x0084", "0x00E8", "0x7D00"})
        EXPECT_NE(vps.end(), std::find(vps.begin(), vps.end(), vp)) << vp << " " << start.toStyledString();
    const std::string out = read_file(st.dir().file("out.txt"));
    EXPECT_TRUE(contains(out, "The dwin jump 1 page.")) << out;
    EXPECT_FALSE(contains(out, "in SPDev open dc failed"));
    EXPECT_GT(start["link"]["to_display_bytes"].asUInt(), 0u);

    // A discharge started remotely runs to its end voltage; its stop notice is the window's message.
    ASSERT_TRUE(wait_until(15000, [&] { return st.ready(); }));
    ASSERT_TRUE(st.ready_for_start()) << st.controller_log();
    ASSERT_EQ("0\n", st.run_ctl(201, R"({"dsg_template_id":1})").out);
    ASSERT_TRUE(wait_until(60000, [&] { return st.block_u32(kDeviceState) == DSG_DONE; })) << st.controller_log();
    EXPECT_EQ(2u, st.block_u32(kStopReason));
    ASSERT_TRUE(wait_until(15000, [&] { return st.window_text() == "组电压下限到终止"; }))
        << st.window_text() << "\n" << st.controller_log();
    EXPECT_EQ("open", st.show()["window"].asString());
    EXPECT_EQ((std::vector<unsigned>{1}), st.read("0x7D02", 1)) << "the OK key is offered";
    EXPECT_TRUE(contains(st.controller_log(), "popup: ")) << "the messages are logged as well";

    // The operator touches OK: the window closes and its keys go.
    ASSERT_EQ(0, st.display({"key", "0x7DFF", "1"}).exit_code);
    ASSERT_TRUE(wait_until(15000, [&] { return st.show()["window"].asString() == "closed"; }));
    EXPECT_EQ((std::vector<unsigned>{0, 0, 0}), st.read("0x7D01", 3));
}

TEST(DisplayEndToEnd, AStationCanRunWithoutTheDisplay) {
    DisplayStation st(false);
    ASSERT_TRUE(wait_until(15000, [&] { return st.ready(); })) << st.controller_log();
    const ProcessResult r = st.display({"page"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_TRUE(contains(r.err, "no simulated display")) << r.err;
    EXPECT_TRUE(contains(read_file(st.dir().file("out.txt")), "in SPDev open dc failed"));
    // Bad requests are refused before they reach the host.
    EXPECT_EQ(2, st.display({"read", "0x10000", "1"}).exit_code);
    EXPECT_EQ(2, st.display({"key", "12"}).exit_code);
}
