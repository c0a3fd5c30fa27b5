// Remote commands through the host stand-in: `krv-host ctl` answers with the controller's result code
// and the command thread's handling reaches the log.
#include <gtest/gtest.h>

#include <string>

#include "support/Process.h"
#include "support/TempDir.h"

namespace {
// Starts a `krv-host` process on a temporary station, sends it requests from separate `krv-host
// ctl` processes and compares the printed result codes with a table. Both kinds of process are
// given the same station directory, and the handling is then read back from the log file under the
// board root. The order matters: requests go out after the log shows the command thread has
// started, and the log is searched after the last request is reported complete.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST(HostRemote, CtlGivesTheResultCodes) {
    TempDir station;
    write_file(station.file("devices.json"), "[]");
    write_file(station.file("corvane.conf"), "log_level=5\n");
    const std::string board = station.file("board");
    BackgroundProcess host({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                            "--board-root", board, "--run-for", "6"},
                           station.file("out.txt"), station.file("err.txt"));
    const std::string log_path = board + "/tmp/corvane/log/log.log";
    ASSERT_TRUE(wait_until(15000, [&] { return has(read_file(log_path), "Thread_Cmd_Func start ..."); }))
        << read_file(station.file("err.txt"));

    struct Case {
        const char* data_id;
        const char* action;
        const char* text;
        const char* result;
    } cases[] = {
        {"0", "201", "{}", "3\n"},
        {"0", "201", R"({"dsg_template_id":9})", "2\n"},
        {"5", "201", R"({"dsg_template_id":1})", "2\n"},
        {"0", "207", R"({"dsg_template_id":1})", "1\n"},
        {"0", "211", R"({"chg_template_id":2,"device_id":31,"station_id":7})", "0\n"},
    };
    for (const Case& k : cases) {
        // The result code is the text printed on stdout; the process itself exits with 0 even when
        // that code is not 0.
        ProcessResult r = run_process({KRV_HOST_PATH, "ctl", "--station", station.path(), k.data_id, k.action, k.text});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, k.result) << k.action << " " << k.text;
    }
    // The row sent as data_id 0, action 211 appears in the log as data_id=2001 action=11.
    ASSERT_TRUE(wait_until(15000, [&] { return has(read_file(log_path), "控制命令运行完成: data_id=2001 action=11"); }));
    const std::string log = read_file(log_path);
    EXPECT_TRUE(has(log, "[info] 控制命令正在运行: data_id=2001 action=11"));
    EXPECT_TRUE(has(log, "[info] device_id:31 station_id:7"));
    EXPECT_TRUE(has(log, "[error] 下发的设备ID:5"));
    host.terminate();
    host.wait(3000);
}
