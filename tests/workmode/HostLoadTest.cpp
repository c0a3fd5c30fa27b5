// krv-host loads the plug-in with a relay board, a meter board, a cell monitor and QNR discharge units:
// the work thread reports the drivers it runs with and the channel map is read.
#include <gtest/gtest.h>

#include <string>

#include "support/Process.h"
#include "support/TempDir.h"

namespace {
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST(HostLoad, WorkThreadReportsTheDriversOfTheDeviceList) {
    TempDir station;
    write_file(station.file("devices.json"),
               R"([{"data_id": 101, "name": "relay", "protocol": "qnrkd", "params": {"addr": 1}},
                   {"data_id": 102, "name": "meter", "protocol": "qnrvolcur", "params": {"addr": 2, "param1": 1, "param2": 1}},
                   {"data_id": 103, "name": "cells", "protocol": "qnrmcc", "params": {"addr": 1}},
                   {"data_id": 111, "name": "unit 1", "protocol": "qnrchargerdsg", "params": {"addr": 1, "param1": 50, "param2": 0, "param3": 11}},
                   {"data_id": 112, "name": "unit 2", "protocol": "qnrchargerdsg", "params": {"addr": 2, "param1": 50, "param2": 0, "param3": 11}}])");
    write_file(station.file("corvane.conf"), "log_level=6\n");
    const std::string board = station.file("board");
    // The host's output goes to files so that it can be read after the process has ended. The run
    // length is bounded by --run-for, so the test only waits for the end and does not stop the
    // host itself.
    BackgroundProcess host({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                            "--board-root", board, "--run-for", "4"},
                           station.file("out.txt"), station.file("err.txt"));
    const std::string log_path = board + "/tmp/corvane/log/log.log";
    // The log is written by another process, so it is polled. The meter board's line shows that
    // the work thread has got as far as its drivers. On a time-out the host's own output is
    // printed, and the checks below still run.
    EXPECT_TRUE(wait_until(15000, [&] { return has(read_file(log_path), "电压电流模块型号: qnrvolcur 初始化完成"); }))
        << read_file(station.file("out.txt"));
    EXPECT_EQ(host.wait(8000), 0);
    // Read only once the host has ended, so both texts are complete. A line may stand in either of
    // them, and the order of the lines is not checked.
    const std::string out = read_file(station.file("out.txt")) + read_file(log_path);
    // The count of 2 comes from the entries 111 and 112, the two discharge units of the list.
    for (const char* line : {"继电器型号: qnrkd 注册成功", "低压放电仪型号: qnrchargerdsg 注册成功",
                             "DischargerBase::discharger_init: dsg_num is 2", "chl_dsg_vol:", "chl_neg_cur:",
                             "低压放电仪型号: QNR-DSG 初始化完成", "继电器型号: qnrkd 初始化完成",
                             "电池监测模块型号: qnrmcc 初始化完成"})
        EXPECT_TRUE(has(out, line)) << line;
}
