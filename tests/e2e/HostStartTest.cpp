// krv-host loads the built plug-in into a temporary station and runs it.
#include <gtest/gtest.h>

#include <string>

#include "support/Process.h"
#include "support/TempDir.h"

namespace {
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST(HostStart, LoadsThePluginAndRunsItsThreads) {
    TempDir station;
    write_file(station.file("devices.json"),
               R"([{"data_id": 101, "name": "relay", "protocol": "qnrkd", "params": {"addr": 1}},
                   {"data_id": 102, "name": "meter", "protocol": "qnrvolcur", "params": {"addr": 1}}])");
    // Only the size is set. The line checked below shows 512 as 0 MB, together with the path,
    // level and file count that hold when the file does not name them.
    write_file(station.file("corvane.conf"), "log_max_size=512\n");
    const std::string board = station.file("board");
    BackgroundProcess host({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                            "--board-root", board, "--run-for", "4"},
                           station.file("out.txt"), station.file("err.txt"));

    // The host puts the board root in front of the plug-in's absolute path: the configuration line
    // below still says /tmp/corvane/log/log.log.
    const std::string log_path = board + "/tmp/corvane/log/log.log";
    // An ASSERT, because the remote call below needs a running command thread. The call must also
    // fall within the 4 seconds the host runs.
    ASSERT_TRUE(wait_until(15000, [&] { return has(read_file(log_path), "Thread_Cmd_Func start ..."); }))
        << read_file(station.file("err.txt"));

    // A remote call through the control socket reaches the controller and returns its result.
    ProcessResult unknown = run_process({KRV_HOST_PATH, "ctl", "--station", station.path(), "7", "201", "{}"});
    // The controller's result 2 is printed, not turned into an exit status: ctl ends with 0 once
    // it has an answer.
    EXPECT_EQ(unknown.exit_code, 0) << unknown.err;
    EXPECT_EQ(unknown.out, "2\n");

    // Output, log and journal are read only after the host has ended, so that nothing is still
    // being written.
    EXPECT_EQ(host.wait(8000), 0);
    const std::string out = read_file(station.file("out.txt"));
    const std::string dashes(85, '-');
    EXPECT_TRUE(has(out, "create " + dashes + "111\r\n")) << out;
    EXPECT_TRUE(has(out, "create " + dashes + "222\r\n"));
    EXPECT_TRUE(has(out, "device_name:relay data_id:101\n"));
    EXPECT_TRUE(has(out, "device_name:meter data_id:102\n"));
    // With the line below, this shows that the devices are created between the 111 and 222 marks.
    EXPECT_LT(out.find("111\r\n"), out.find("device_name:relay"));
    EXPECT_LT(out.find("device_name:meter"), out.find("222\r\n"));
    EXPECT_TRUE(has(out, "Log config file corvane.conf parsed, log_file_path=/tmp/corvane/log/log.log "
                         "log_level=trace log_file_size=0 MB log_file_count=5"))
        << out;

    const std::string log = read_file(log_path);
    for (const char* line :
         {"[info] === CC Logger initialized ===", "[critical] ------------------------- system reboot",
          "Corvane - Version HW-V01 SW-V02", "  └─ Architecture: ARM", "Thread_DGUS_Function start ...",
          "Thread_Tick_Func start ...", "Thread_Process_Func start ...", "Thread_DeviceData_Func start ...",
          "Thread_Cmd_Func start ..."})
        EXPECT_TRUE(has(log, line)) << line;

    const std::string journal = read_file(station.file("host-journal.jsonl"));
    EXPECT_TRUE(has(journal, R"("call":"DeviceIoControl")")) << journal;
}

TEST(HostStart, RefusesAStationWithoutDeviceList) {
    TempDir station;
    // No plug-in is named either, but the message must speak of the missing devices.json.
    ProcessResult r = run_process({KRV_HOST_PATH, "--station", station.path(), "--run-for", "1"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(has(r.err, "devices.json")) << r.err;
}
