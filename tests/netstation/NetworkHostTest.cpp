// krv-host starts the simulated network peers for a station that asks for them, before the plug-in.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Process.h"
#include "support/TempDir.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void write_station(const TempDir& station) {
    write_file(station.file("devices.json"), R"([{"data_id": 101, "name": "relay", "protocol": "qnrkd", "params": {"addr": 1}}])");
    write_file(station.file("corvane.conf"), "log_max_size=512\n");
}

}  // namespace

TEST(NetworkHost, PeersComeUpForAStationThatAsksForThem) {
    TempDir station;
    write_station(station);
    write_file(station.file("network.json"),
               R"({"wifi": {"access_points": [{"ssid": "plant-floor", "psk": "Tr0ub4dor&3"}]},
                   "modem": {"variant": "no-sim"}, "eth": {"cable": false}})");
    const std::string board = station.file("board");
    BackgroundProcess host({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                            "--board-root", board, "--run-for", "3"},
                           station.file("out.txt"), station.file("err.txt"));
    const std::string log_path = board + "/tmp/corvane/log/log.log";
    ASSERT_TRUE(wait_until(15000, [&] { return has(read_file(log_path), "Thread_Process_Func start ..."); }))
        << read_file(station.file("err.txt"));
    // The modem's port is a pseudo-terminal, the supplicant's control socket is bound, the stand-ins
    // and the board image's templates are in place, and the wired port has no cable.
    char target[128] = {0};
    ASSERT_GT(::readlink((board + "/dev/ttyEC800M").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(std::string(target).compare(0, 9, "/dev/pts/"), 0) << target;
    struct stat st;
    ASSERT_EQ(::stat((board + "/var/run/wpa_supplicant/wlan0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    for (const char* program : {"/sbin/udhcpc", "/sbin/ip", "/sbin/ifconfig", "/etc/init.d/S40network"})
        EXPECT_EQ(::access((board + program).c_str(), X_OK), 0) << program;
    EXPECT_TRUE(has(read_file(board + "/opt/config/network/network_interfaces_static.tpl"), "#ip#"));
    EXPECT_EQ(read_file(board + "/sys/class/net/eth0/carrier"), "0\n");
    EXPECT_EQ(host.wait(8000), 0);
    // The Wi-Fi manager found the control socket when the controller was built.
    EXPECT_FALSE(has(read_file(station.file("err.txt")), "Failed to connect to wpa_supplicant control interface."));
}

TEST(NetworkHost, WithoutPeersTheBoardRootStillHoldsEveryPath) {
    // No board root named: the station's own "board" folder; no network.json: no control socket there.
    TempDir station;
    write_station(station);
    ProcessResult r = run_process({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                   "--run-for", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Failed to connect to wpa_supplicant control interface.")) << r.err;
    EXPECT_TRUE(has(read_file(station.file("board/tmp/corvane/log/log.log")), "Thread_Process_Func start ..."));
}

TEST(NetworkHost, AMalformedNetworkFileIsRefused) {
    TempDir station;
    write_station(station);
    write_file(station.file("network.json"), R"({"modem": {"variant": "sleepy"}})");
    ProcessResult r = run_process({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                   "--board-root", station.file("board"), "--run-for", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "unknown modem variant \"sleepy\"")) << r.err;
}
