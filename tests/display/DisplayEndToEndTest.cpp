// The display of a station run by krv-host: the controller opens the simulated display's port, writes
// its start-up and shows the main page; a discharge started remotely ends with its stop notice in the
// message window, which the operator closes with its OK key. A display that ends, or the link of a
// killed run, never leads the controller to another process's terminal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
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

namespace {
// A pseudo-terminal that another process holds (here: the test): whatever a controller writes to it
// can be read on its master side.
class ForeignTerminal {
public:
    ForeignTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        char name[128] = {0};
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
            ::ptsname_r(master_, name, sizeof(name)) == 0)
            name_ = name;
        // The side a peer's link would name, held open as the simulated peers hold theirs.
        if (!name_.empty()) slave_ = ::open(name, O_RDWR | O_NOCTTY);
    }
    ~ForeignTerminal() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    const std::string& name() const { return name_; }
    // The bytes written to the terminal so far.
    size_t received() {
        char buf[4096];
        for (ssize_t n; (n = ::read(master_, buf, sizeof(buf))) > 0;) received_ += static_cast<size_t>(n);
        return received_;
    }

private:
    int master_ = -1, slave_ = -1;
    std::string name_;
    size_t received_ = 0;
};

// The terminals a process holds open.
std::vector<std::string> terminals_of(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
        char target[256] = {0};
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).compare(0, 9, "/dev/pts/") == 0)
            out.emplace_back(target, static_cast<size_t>(n));
    }
    ::closedir(d);
    return out;
}

std::string link_target(const std::string& path) {
    char target[256] = {0};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

bool has_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

TEST(DisplayEndToEnd, ALinkLeftByAKilledRunNeverLeadsToAnotherProcesssTerminal) {
    // A run killed before it could remove its display link: the link names a terminal that the system
    // has since handed to another process.
    ForeignTerminal foreign;
    ASSERT_FALSE(foreign.name().empty());
    Station st(false);
    const std::string link = st.dir().file("board/dev/unicomSP005");
    ASSERT_EQ(0, ::mkdir(st.dir().file("board").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(st.dir().file("board/dev").c_str(), 0755));
    ASSERT_EQ(0, ::symlink(foreign.name().c_str(), link.c_str()));
    Json::Value s = Station::example("sim.json");
    s["display"] = false;  // this run has no display of its own
    st.write_files(Station::example("devices.json"), "log_level=4\nlog_to_console=0\nlog_to_file=1\n", s);
    st.start_host("60");
    // The controller opens its display port, then sets the display up (its first page, the
    // pop-up window): by the end of the set-up it has written to whatever port it opened.
    ASSERT_TRUE(wait_until(15000, [&] { return contains(st.controller_log(), "dwin_app_main init over"); }))
        << read_file(st.dir().file("err.txt"));
    EXPECT_EQ(0u, foreign.received()) << "the controller wrote to another process's terminal";
    EXPECT_FALSE(has_link(link)) << "the earlier run's link is removed";
}

TEST(DisplayEndToEnd, AnEndedDisplayTakesItsLinkAndTheControllerOpensNoOtherTerminal) {
    DisplayStation st;
    ASSERT_TRUE(wait_until(15000, [&] { return trim(st.display({"page"}).out) == "1"; }))
        << read_file(st.dir().file("err.txt")) << st.controller_log();
    const std::string link = st.dir().file("board/dev/unicomSP005");
    const std::string pts = link_target(link);
    ASSERT_EQ(0u, pts.find("/dev/pts/")) << pts;

    // The display is taken away while the controller runs on.
    ASSERT_EQ(0, st.display({"end"}).exit_code);
    EXPECT_FALSE(has_link(link)) << "the link goes with the display";
    EXPECT_EQ(1, st.display({"page"}).exit_code) << "an ended display answers nothing";
    // The controller lets its terminal go once it sees the display gone.
    const pid_t host = st.host_pid();
    ASSERT_TRUE(wait_until(15000, [&] {
        const std::vector<std::string> held = terminals_of(host);
        return std::find(held.begin(), held.end(), pts) == held.end();
    })) << "krv-host still holds " << pts;

    // Another process gets the freed terminal (the system hands out the lowest free number: take
    // terminals until it comes, or a few dozen).
    std::vector<std::unique_ptr<ForeignTerminal>> taken;
    ForeignTerminal* same = nullptr;
    for (int k = 0; k < 48 && same == nullptr; ++k) {
        taken.emplace_back(new ForeignTerminal());
        if (taken.back()->name() == pts) same = taken.back().get();
    }
    // The controller tries its port again every second: over a few of its tries nothing reaches any
    // of these terminals, and no link names one of them.
    const bool wrote = wait_until(3500, [&] {
        for (auto& t : taken)
            if (t->received() > 0) return true;
        return has_link(link);
    });
    EXPECT_FALSE(wrote) << "the controller reached another terminal" << (same ? " (the freed one)" : "");
    EXPECT_TRUE(st.ready()) << "the station runs on";
}
