// The system utilities, with the board's files under a temporary board root.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "SimNetBoard.h"
#include "controller/util.h"
#include "ground/BoardPath.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"

namespace {

// Board root for one test; the files are written below it.
class BoardRoot {
public:
    // The variable must be set before a utility is called, because it is what redirects board
    // paths into this folder. dir_ is a member, so it already exists when the constructor body
    // runs.
    BoardRoot() { setenv(kBoardRootEnv, dir_.path().c_str(), 1); }
    // The variable goes first: a destructor body runs before the members are destroyed, so it
    // never names a folder whose TempDir is gone. An earlier value is not restored.
    ~BoardRoot() { unsetenv(kBoardRootEnv); }
    // The path is appended to the root as it stands, so it must begin with a slash.
    void write(const std::string& path, const std::string& content) {
        std::string full = dir_.path() + path;
        // Creates the parent folders from the top down. The search starts past the slash that
        // joins root and path, so "/etc/os-release" makes only "etc"; the last component has no
        // slash after it and stays a file. mkdir's result is ignored because an earlier write may
        // have made the folder.
        for (size_t p = full.find('/', dir_.path().size() + 1); p != std::string::npos; p = full.find('/', p + 1))
            mkdir(full.substr(0, p).c_str(), 0755);
        write_file(full, content);
    }

    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace

// Each text goes through both parsers. The rows fix the range at 2000 to 2100, the zero-padded
// width and the Gregorian leap rule: 2000 divides by 400 and has a 29 February, 2100 does not.
TEST(Util, DateParsers) {
    struct Case {
        const char* text;
        int ok;
    } cases[] = {
        {"2024.02.29", 1}, {"2023.02.29", 0}, {"2000.02.29", 1}, {"2100.02.29", 0}, {"2100.12.31", 1},
        {"2101.01.01", 0}, {"1999.12.31", 0}, {"2024.2.29", 0},  {"2024.04.31", 0}, {"2024.04.30", 1},
        {"2024.13.01", 0}, {"2024.00.10", 0}, {"2024.01.00", 0}, {"2024-01-10", 0}, {"2024.01.1a", 0},
        {"2024.01.100", 0}, {"", 0},
    };
    for (const Case& k : cases) {
        // Month and day sit at fixed offsets 5 and 8 in an accepted text. They are read only for
        // accepted rows, since a refused one may be shorter than the offset, such as the empty
        // text.
        const int y = std::atoi(k.text), m = k.ok ? std::atoi(k.text + 5) : 0, d = k.ok ? std::atoi(k.text + 8) : 0;
        dwin_rtc rtc;
        // A recognisable fill shows what the parser wrote: an untouched year reads 0x7777 after a
        // refusal, and the zero hour and weekday of an accepted date must have been stored by the
        // parser.
        std::memset(&rtc, 0x77, sizeof(rtc));
        EXPECT_EQ(util_parse_date_to_rtc(k.text, &rtc), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(rtc.year, y);
            EXPECT_EQ(rtc.month, m);
            EXPECT_EQ(rtc.day, d);
            EXPECT_EQ(rtc.hour, 0);
            EXPECT_EQ(rtc.weekday, 0);
        } else {
            EXPECT_EQ(rtc.year, 0x7777) << k.text;
        }
        // util_date_parse normalises through the local-time conversion, which on a board with a 32-bit
        // time_t cannot hold a date from 2038 on: there such a date is refused.
        const int converts = k.ok && (sizeof(std::time_t) >= 8 || y < 2038);
        struct tm t;
        std::memset(&t, 0, sizeof(t));
        EXPECT_EQ(util_date_parse(k.text, &t), converts) << k.text;
        if (converts) {
            // struct tm counts years from 1900 and months from 0, so 2024.02.29 gives 124, 1 and
            // 29.
            EXPECT_EQ(t.tm_year, y - 1900);
            EXPECT_EQ(t.tm_mon, m - 1);
            EXPECT_EQ(t.tm_mday, d);
            EXPECT_EQ(t.tm_isdst, -1);
        }
    }
    // With both pointers null, the text has to be refused before anything is stored.
    EXPECT_EQ(util_parse_date_to_rtc(nullptr, nullptr), 0);
}

TEST(Util, TimeParsers) {
    struct Case {
        const char* text;
        int ok;
    } cases[] = {{"23;59;59", 1}, {"00;00;00", 1}, {"24;00;00", 0}, {"12;60;00", 0}, {"12;00;60", 0},
                 {"12:30:00", 0}, {"1;30;00", 0},  {"12;30;0a", 0}, {"12;30;000", 0}};
    for (const Case& k : cases) {
        dwin_rtc rtc;
        std::memset(&rtc, 0, sizeof(rtc));
        // Marks the date part, so that a parser which cleared the whole structure would be noticed
        // below.
        rtc.year = 2024;
        EXPECT_EQ(util_parse_time_to_rtc(k.text, &rtc), k.ok) << k.text;
        struct tm t;
        std::memset(&t, 0, sizeof(t));
        EXPECT_EQ(util_time_parse(k.text, &t), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(rtc.hour, std::atoi(k.text));
            EXPECT_EQ(rtc.minute, std::atoi(k.text + 3));
            EXPECT_EQ(rtc.second, std::atoi(k.text + 6));
            EXPECT_EQ(rtc.year, 2024);  // the date is kept
            EXPECT_EQ(t.tm_hour, std::atoi(k.text));
            // t was zeroed, so a year above 100 (after 2000) can only have been filled in by the
            // parser.
            EXPECT_GT(t.tm_year, 100);  // today's date
            EXPECT_EQ(t.tm_isdst, -1);
        }
    }
}

// An accepted address needs a host, a port and a non-empty path. The path comes back without its
// leading slash but with its query mark, and text ahead of the scheme is skipped.
TEST(Util, UrlSplit) {
    struct Case {
        const char* url;
        bool ok;
        const char *host, *port, *path;
    } cases[] = {
        {"http://10.0.0.5:8080/discharge/chgdsg?", true, "10.0.0.5", "8080", "discharge/chgdsg?"},
        {"https://example.local:443/a", true, "example.local", "443", "a"},
        {"see http://h:1/p", true, "h", "1", "p"},
        {"http://10.0.0.5/discharge", false, "", "", ""},
        {"http://10.0.0.5:8080/", false, "10.0.0.5", "8080", ""},
        {"http://10.0.0.5:8080", false, "10.0.0.5", "8080", ""},
        {"http://:80/p", false, "", "80", "p"},
        {"ftp://h:1/p", false, "", "", ""},
        {"http://", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& k : cases) {
        // The outputs start non-empty, so a successful split must replace their content, not
        // append to it. After a refusal only the return value is checked.
        std::string host = "x", port = "x", path = "x";
        EXPECT_EQ(util_split_url(k.url, host, port, path), k.ok) << k.url;
        if (k.ok) {
            EXPECT_EQ(host, k.host);
            EXPECT_EQ(port, k.port);
            EXPECT_EQ(path, k.path);
        }
    }
}

// The cache holds the last contact of a device under "<id>:time" in Unix seconds. The answer is 1
// when the age exceeds the limit, 0 when it does not, and 5 when no usable time exists. An age of
// 20 s is late for a limit of 15 but not for 20, and a time in the future counts as fresh.
TEST(Util, DeviceCommunicationAge) {
    auto host = std::make_shared<RecordingHost>();
    const long long now = static_cast<long long>(std::time(nullptr));
    host->set_cache("11:time", std::to_string(now - 20));
    host->set_cache("12:time", std::to_string(now + 100));
    host->set_cache("13:time", "yesterday");
    // Too large for a 64-bit integer: the overflow has to end as 5, like text that is no number.
    host->set_cache("14:time", "99999999999999999999999");
    struct Case {
        int id;
        uint32_t limit;
        int expected;
    } cases[] = {{11, 15, 1}, {11, 20, 0}, {11, 60, 0}, {12, 15, 0}, {13, 15, 5}, {14, 15, 5}, {99, 15, 5}};
    for (const Case& k : cases)
        EXPECT_EQ(util_get_device_comm_status(host, k.id, k.limit), k.expected) << k.id << " " << k.limit;
    EXPECT_EQ(util_get_device_comm_status(nullptr, 11, 15), 5);
}

// Files are rewritten between calls within the one root, so each utility must read its file anew
// and not keep an earlier answer.
TEST(Util, BoardFiles) {
    BoardRoot board;
    board.write("/etc/os-release", "NAME=\"Board OS\"\nID=board\nVERSION=\"2.1\"\n");
    EXPECT_EQ(util_get_os_info(), "board 2.1");
    board.write("/etc/os-release", "ID='x'\n");
    EXPECT_EQ(util_get_os_info(), "Error: Could not find ID or VERSION in /etc/os-release");
    board.write("/etc/hostname", "  station-7 \t\n");
    EXPECT_EQ(util_get_hostname(), "station-7");
    board.write("/proc/version", "Linux version 5.10.110-rt #1 SMP\n");
    EXPECT_EQ(util_get_kernel_version(), "5.10.110-rt");
    // 7384 s is 2 h (7200 s) and 184 s, which gives 3 whole minutes; the remaining seconds are
    // dropped.
    board.write("/proc/uptime", "7384.50 100.00\n");
    int h = -1, m = -1;
    util_get_system_uptime(&h, &m);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(m, 3);
    // Free memory, buffers and cache all count as available: 1000 - (200 + 100 + 200) leaves 500
    // kB used, 50 %.
    board.write("/proc/meminfo", "MemTotal: 1000 kB\nMemFree: 200 kB\nBuffers: 100 kB\nCached: 200 kB\n");
    EXPECT_DOUBLE_EQ(util_get_ram_usage(), 50.0);
    // The pair is idle time and total time. Idle includes the I/O wait, 70 + 10 = 80, and the
    // total is 10 + 0 + 10 + 70 + 10 = 100. The per-core line is not added.
    board.write("/proc/stat", "cpu 10 0 10 70 10 0 0 0\ncpu0 1 2 3\n");
    EXPECT_EQ(util_read_cpu_times(), (std::pair<uint64_t, uint64_t>(80, 100)));
    // The file does not change between the two samples, so the total advances by 0 and the usage
    // must be 0 instead of a division by zero.
    EXPECT_EQ(util_get_cpu_usage(1), 0.0);  // equal samples
    board.write("/proc/mounts", "/dev/mmcblk0p1 / ext4 rw 0 0\n/dev/sda1 /mnt/usbdisk vfat rw 0 0\n");
    EXPECT_TRUE(util_get_usb_mount_status("/mnt/usbdisk", "sd"));
    EXPECT_FALSE(util_get_usb_mount_status("/mnt/other", "sd"));
    // The mount point matches but the device does not, so both are needed. The line with too few
    // fields must be passed over.
    board.write("/proc/mounts", "tmpfs /mnt/usbdisk tmpfs rw 0 0\nshort line\n");
    EXPECT_FALSE(util_get_usb_mount_status("/mnt/usbdisk", "sd"));
    // The default route is the row whose destination is all zeros, here the second, so taking the
    // first interface listed would fail.
    board.write("/proc/net/route",
                "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
                "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
    char name[8];
    EXPECT_EQ(util_get_default_net_interface(name, sizeof(name)), 0);
    EXPECT_STREQ(name, "wlan0");
    // A buffer that is too short still counts as success: it receives two characters and the
    // terminator.
    char tiny[3];
    EXPECT_EQ(util_get_default_net_interface(tiny, sizeof(tiny)), 0);
    EXPECT_STREQ(tiny, "wl");
    board.write("/sys/class/net/eth0/carrier", "1\n");
    EXPECT_EQ(util_get_eth_carrier("eth0"), 1);
    board.write("/sys/class/net/eth0/carrier", "0\n");
    EXPECT_EQ(util_get_eth_carrier("eth0"), 0);
    EXPECT_EQ(util_get_eth_carrier("eth1"), -1);
    // This name would resolve to the existing carrier file, so the -1 shows that the name itself
    // is refused before a path is built from it.
    EXPECT_EQ(util_get_eth_carrier("eth0/../eth0"), -1);
    EXPECT_EQ(util_get_eth_carrier(".."), -1);
    // Linux interface names hold at most 15 characters plus the terminator. This one has 16; the
    // name below has exactly 15.
    EXPECT_EQ(util_get_eth_carrier("a23456789012345x"), -1);
    EXPECT_TRUE(util_net_interface_name_ok("a23456789012345"));
}

TEST(Util, MissingBoardFiles) {
    BoardRoot board;
    EXPECT_EQ(util_get_os_info(), "Error: Could not open /etc/os-release");
    EXPECT_EQ(util_get_hostname(), "");
    EXPECT_EQ(util_get_kernel_version(), "");
    EXPECT_EQ(util_get_ram_usage(), -1.0);
    EXPECT_EQ(util_read_cpu_times(), (std::pair<uint64_t, uint64_t>(0, 0)));
    // Values that no reading produced: without an uptime file the outputs must stay as the caller
    // set them.
    int h = 5, m = 6;
    util_get_system_uptime(&h, &m);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(m, 6);
    char name[16];
    EXPECT_EQ(util_get_default_net_interface(name, sizeof(name)), -1);
    EXPECT_EQ(util_get_default_net_interface(nullptr, 4), -1);
    EXPECT_FALSE(util_get_usb_mount_status("/mnt/usbdisk", "sd"));
}

// Each of these Chinese characters takes three bytes in UTF-8 and two in GBK. The sized variant
// returns the number of GBK bytes written, or -1.
TEST(Util, GbkConversion) {
    char out[64];
    ASSERT_EQ(util_utf8_to_gbk("中文", out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), std::string("\xD6\xD0\xCE\xC4"));
    // With a limit of 5 bytes only two whole characters fit.
    EXPECT_EQ(util_utf8_to_gbk_size("中文字符", out, sizeof(out), 5), 4);
    EXPECT_EQ(std::strlen(out), 4u);
    EXPECT_EQ(util_utf8_to_gbk_size("ab", out, sizeof(out), 32), 2);
    EXPECT_STREQ(out, "ab");
    // The limit must stay below the buffer size: 32 bytes of text in a 32-byte buffer leave no
    // room for the terminator.
    EXPECT_EQ(util_utf8_to_gbk_size("ab", out, 32, 32), -1);
    EXPECT_EQ(util_utf8_to_gbk_size("ab", out, 32, 0), -1);
    EXPECT_EQ(util_utf8_to_gbk_size(nullptr, out, 32, 8), -1);
    // Room for one two-byte character and the terminator; the second character makes the call
    // fail.
    char small[3];
    EXPECT_EQ(util_utf8_to_gbk("中文", small, sizeof(small)), -1);
    EXPECT_EQ(std::strlen(small), 2u);  // what fitted, terminated
    EXPECT_EQ(util_utf8_to_gbk("\xff\xfe", out, sizeof(out)), -1);
}

TEST(Util, VersionsTimeAndStorage) {
    EXPECT_EQ(util_get_krvdevice_version(), "1.0.0");
    EXPECT_TRUE(std::regex_match(util_get_so_version(), std::regex("20[0-9]{6}-[0-9]{6}"))) << util_get_so_version();
    char now[32];
    // 19 is the length of the text without its terminator: 10 for the date, a space and 8 for the
    // time.
    EXPECT_EQ(util_get_system_time(now), 19);
    EXPECT_TRUE(std::regex_match(std::string(now), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
    TempDir dir;
    const double used = util_get_rom_usage(dir.path());
    EXPECT_GE(used, 0.0);
    EXPECT_LE(used, 100.0);
    // The board-path figure is the one df prints for the path (other tests write meanwhile).
    FILE* df = popen(("df -P " + dir.path() + " | awk 'NR==2 {print $5}'").c_str(), "r");
    ASSERT_NE(df, nullptr);
    char line[64] = {0};
    ASSERT_NE(fgets(line, sizeof(line), df), nullptr);
    pclose(df);
    // atof stops at the percent sign that df prints after the number.
    EXPECT_NEAR(util_get_rom_usage_shell(dir.path()), std::atof(line), 1.0) << line;
    EXPECT_LE(util_get_rom_usage_shell(dir.path()), used + 1.0) << "the reserve is left out";
    EXPECT_EQ(util_get_rom_usage(dir.file("missing")), -1.0);
    // A path with shell syntax is only a path.
    EXPECT_EQ(util_get_rom_usage_shell("/nonexistent; touch " + dir.file("x")), -1.0);
    EXPECT_EQ(read_file(dir.file("x")), "");
    // No board root is set in this test, so the null time has to be refused before any clock is
    // touched.
    EXPECT_EQ(util_set_system_time(nullptr), 0);
}

// Restart, reboot and the clock go through the board root: under one, only its stand-ins run and the
// requested time is recorded, so that a station never restarts, reboots or re-clocks the machine.
TEST(Util, RestartRebootAndClockStayUnderTheBoardRoot) {
    BoardRoot root;
    // Without the stand-ins nothing can run: nothing on the search path is ever used.
    EXPECT_EQ(util_restart_hardware_reboot(), 127);
    EXPECT_EQ(util_restart_software_krvk(), 127);
    std::string error;
    ASSERT_TRUE(prepare_board_programs(root.path(), error)) << error;
    EXPECT_EQ(util_restart_software_krvk(), 0);
    EXPECT_EQ(util_restart_hardware_reboot(), 0);
    const auto calls = read_board_calls(root.path());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"kill-krv.sh"});
    EXPECT_EQ(calls[1], std::vector<std::string>{"reboot"});
    root.write("/run/sim/fail-reboot", "");
    EXPECT_EQ(util_restart_hardware_reboot(), 1);

    const std::time_t before = std::time(nullptr);
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_year = 2031 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 28;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 30;
    EXPECT_EQ(util_set_system_time(&t), 1);
    t.tm_sec = 95;  // normalised before it is recorded
    EXPECT_EQ(util_set_system_time(&t), 1);
    // The record grows by one line per call. Second 95 of 23:59 is 35 s past midnight, and 2031 is
    // no leap year, so 28 February rolls over to 1 March.
    EXPECT_EQ(read_file(root.path() + kClockRecordPath), "2031-02-28 23:59:30\n2031-03-01 00:00:35\n");
    EXPECT_LT(std::time(nullptr) - before, 60) << "the machine's clock is left alone";
}

namespace {

// From here on this process can create no process (nor thread): every clone and fork fails with EAGAIN,
// as when the board has no room for one more process.
bool forbid_new_processes() {
    // The C library may create a process through any of these calls, so blocking one would not be
    // enough. Which numbers exist depends on the architecture, hence the conditional entries.
    const unsigned nrs[] = {
        SYS_clone,
#ifdef SYS_clone3
        SYS_clone3,
#endif
#ifdef SYS_fork
        SYS_fork,
#endif
#ifdef SYS_vfork
        SYS_vfork,
#endif
    };
    const unsigned n = sizeof(nrs) / sizeof(nrs[0]);
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // A match skips n - k instructions: the remaining comparisons and the allow, landing on the
    // error return. With n = 4, k = 0 skips three comparisons and the allow, while k = 3 skips
    // only the allow. No match falls through, so the two returns must stay in this order behind
    // the comparisons.
    for (unsigned k = 0; k < n; ++k)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nrs[k], static_cast<uint8_t>(n - k), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)));
    sock_fprog prog;
    prog.len = static_cast<unsigned short>(program.size());
    // Only a pointer is stored here, so the vector must outlive the prctl call and must not grow
    // after this line.
    prog.filter = program.data();
    // The no-new-privileges flag comes first, because without it the kernel refuses a filter from
    // an unprivileged process. An installed filter cannot be removed again.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

// When no child process can be created, restart and reboot answer -1 with their line on standard error;
// nothing is thrown.
TEST(Util, RestartAndRebootWithoutAChildProcess) {
    BoardRoot root;
    std::string error;
    ASSERT_TRUE(prepare_board_programs(root.path(), error)) << error;
    const std::string err_file = root.path() + "/stderr.txt";
    const std::string out_file = root.path() + "/results.txt";
    // The filter lasts as long as its process, so it goes into a child and the test process can
    // still fork. The child reports through its exit code and two files, since a failed
    // expectation there would not reach this process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Standard error is redirected before the utilities run, so their messages land in the
        // file. Every way out of the child is _exit, which skips the test framework's shutdown and
        // the destructors of the copied objects.
        if (!std::freopen(err_file.c_str(), "w", stderr) || !forbid_new_processes()) _exit(2);
        int restart = 0, reboot = 0;
        try {
            restart = util_restart_software_krvk();
            reboot = util_restart_hardware_reboot();
        } catch (...) {
            _exit(3);
        }
        // _exit does not flush stdio buffers, so standard error is flushed here and the result
        // file is closed before leaving.
        std::fflush(stderr);
        FILE* out = std::fopen(out_file.c_str(), "w");
        if (out == nullptr) _exit(4);
        std::fprintf(out, "%d %d", restart, reboot);
        std::fclose(out);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: no filter, 3: an exception, 4: no result file";
    EXPECT_EQ(read_file(out_file), "-1 -1");
    // The order of the lines follows the calls in the child: restart first, then reboot.
    EXPECT_EQ(read_file(err_file), "执行脚本失败: 无法启动子进程\n执行重启命令失败: 无法启动子进程\n");
    EXPECT_TRUE(read_board_calls(root.path()).empty());
}
