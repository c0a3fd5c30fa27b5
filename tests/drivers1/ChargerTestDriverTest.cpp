// The file-backed test charger against a temporary board root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "DriverTestUtil.h"
#include "drivers/charger/ChargerTest.h"
#include "ground/BoardPath.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "support/Packed.h"

namespace {

class ChargerTestFiles : public testing::Test {
protected:
    void SetUp() override {
        setenv(kBoardRootEnv, root.path().c_str(), 1);
        host = std::make_shared<RecordingHost>();
    }
    void TearDown() override { unsetenv(kBoardRootEnv); }

    std::string dir() const { return root.path() + "/tmp/corvane/test/chg/"; }
    std::string file(const std::string& name) const { return dir() + name; }
    bool exists(const std::string& path) const {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    int init(uint8_t n) { return driver.charge_init(ids, n, 30.0f, host, &block); }

    TempDir root;
    uint32_t ids[4] = {1, 2, 3, 4};
    QBMS_F_Data_t block;
    std::shared_ptr<RecordingHost> host;
    ChargerTest driver;
};

}  // namespace

TEST_F(ChargerTestFiles, InitOnAnEmptyRootCreatesTheFolders) {
    LogCapture log;
    EXPECT_EQ(init(0), 0);  // a count of 0 is taken as 1
    EXPECT_TRUE(exists(root.path() + "/tmp/corvane/test"));
    EXPECT_EQ(read_file(file("voltage_1")), "0.00");
    EXPECT_EQ(read_file(file("current_1")), "0.00");
    EXPECT_EQ(read_file(file("capacity_1")), "0.00");
    EXPECT_FALSE(exists(file("voltage_2")));
    EXPECT_TRUE(log.has("ChargerBase::charge_init: chg_num=0 max_cur=30.000000", "info"));
    EXPECT_TRUE(log.has("chg test files done", "info"));
    EXPECT_EQ(host->call_count(), 0u);
    // chg_num_ is 1: index 0 reads, index 1 is refused.
    EXPECT_EQ(driver.charge_get_data(0, nullptr, 0), 0);
    EXPECT_EQ(driver.charge_get_data(1, nullptr, 0), -1);
    EXPECT_TRUE(log.has("charge_get_data: invalid param (index=1, chg_num_=1)", "error"));
    EXPECT_EQ(ChargerTest::folder(), dir());
}

TEST_F(ChargerTestFiles, InitRemovesLeftoversOfEarlierRuns) {
    ASSERT_EQ(init(3), 0);
    write_file(file("capacity_200"), "5");
    write_file(file("current_3"), "9");
    ASSERT_EQ(init(2), 0);
    EXPECT_FALSE(exists(file("capacity_200")));
    EXPECT_FALSE(exists(file("current_3")));
    EXPECT_EQ(read_file(file("current_2")), "0.00");
}

TEST_F(ChargerTestFiles, InitArgumentChecks) {
    LogCapture log;
    EXPECT_EQ(driver.charge_init(nullptr, 1, 30.0f, host, nullptr), -1);
    EXPECT_TRUE(log.has("charge_init error: chg_id is null pointer!", "error"));
    EXPECT_FALSE(log.has("cData is null"));
    EXPECT_EQ(driver.charge_init(ids, 1, 30.0f, host, nullptr), -1);
    EXPECT_TRUE(log.has("charge_init error: cData is null pointer!", "error"));
    EXPECT_EQ(driver.charge_init(ids, 1, 0.0f, host, &block), -1);
    EXPECT_EQ(driver.charge_init(ids, 1, 30.0f, nullptr, &block), -1);
    EXPECT_TRUE(log.has("charge_init: param error!", "error"));
    EXPECT_FALSE(exists(dir()));
    EXPECT_EQ(driver.charge_start_eq(1.0f, 1.0f), -1);
    EXPECT_EQ(driver.charge_finish(), -1);
}

TEST_F(ChargerTestFiles, StartFinishAndReadBack) {
    ASSERT_EQ(init(2), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(driver.charge_start_eq(30.0f, 57.6f), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TEST] 启动均充（自定义逻辑）：电流=30.00A, 电压=57.60V\n");
    for (const char* n : {"1", "2"}) {
        EXPECT_EQ(read_file(file(std::string("voltage_") + n)), "57.6");
        EXPECT_EQ(read_file(file(std::string("current_") + n)), "15");
        EXPECT_EQ(read_file(file(std::string("capacity_") + n)), "0");
    }
    // A second start while running changes nothing.
    EXPECT_EQ(driver.charge_start_fl(40.0f, 58.0f), 0);
    EXPECT_EQ(driver.charge_start_dc(40.0f, 58.0f), 0);
    EXPECT_EQ(read_file(file("current_1")), "15");
    EXPECT_EQ(driver.charge_set_voltage(60.0f, 10.0f), 0);
    EXPECT_EQ(read_file(file("voltage_1")), "57.6");

    EXPECT_EQ(driver.charge_get_data(1, nullptr, 0), 0);
    EXPECT_FLOAT_EQ(block.chg_module_voltage[1], 57.6f);
    EXPECT_FLOAT_EQ(block.chg_module_current[1], 15.0f);

    testing::internal::CaptureStdout();
    EXPECT_EQ(driver.charge_finish(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TEST] 结束充电（自定义逻辑）：通道数=2\n");
    EXPECT_EQ(read_file(file("current_1")), "0.0");
    EXPECT_EQ(read_file(file("voltage_1")), "57.6");
    EXPECT_EQ(driver.charge_get_data(0, nullptr, 0), 0);
    EXPECT_FLOAT_EQ(block.chg_module_voltage[0], 57.6f);
    EXPECT_EQ(by_value(block.chg_module_current[0]), 0.0f);

    // After the finish a start writes again.
    EXPECT_EQ(driver.charge_start_eq(40.0f, 58.0f), 0);
    EXPECT_EQ(read_file(file("current_2")), "20");
    EXPECT_EQ(host->call_count(), 0u);
}

TEST_F(ChargerTestFiles, UnreadableValuesReadAsZero) {
    ASSERT_EQ(init(1), 0);
    write_file(file("voltage_1"), "  51.25\n");
    write_file(file("current_1"), "abc");
    ::unlink(file("capacity_1").c_str());
    block.chg_module_capacity[0] = 9.0f;
    EXPECT_EQ(driver.charge_get_data(0, nullptr, 0), 0);
    EXPECT_EQ(by_value(block.chg_module_voltage[0]), 51.25f);
    EXPECT_EQ(by_value(block.chg_module_current[0]), 0.0f);
    EXPECT_EQ(by_value(block.chg_module_capacity[0]), 0.0f);
    EXPECT_EQ(block.chg_module_status[0], 0);
}

TEST_F(ChargerTestFiles, FolderThatIsAFileOrALinkIsRefused) {
    LogCapture log;
    ::mkdir((root.path() + "/tmp").c_str(), 0755);
    ::mkdir((root.path() + "/tmp/corvane").c_str(), 0755);
    ::mkdir((root.path() + "/tmp/corvane/test").c_str(), 0755);
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root.path() + "/tmp/corvane/test/chg").c_str()), 0);
    write_file(elsewhere.file("voltage_1"), "7");
    EXPECT_EQ(init(1), -1);
    EXPECT_TRUE(log.has("remove chg test file failed: " + dir() + ", errno=20", "error"));
    EXPECT_TRUE(log.has("removeChgInitFiles failed", "error"));
    EXPECT_EQ(read_file(elsewhere.file("voltage_1")), "7");  // neither removed nor rewritten

    // A plain file where the folder should be: its entries cannot be removed (not a directory).
    ::unlink((root.path() + "/tmp/corvane/test/chg").c_str());
    write_file(root.path() + "/tmp/corvane/test/chg", "x");
    log.clear();
    EXPECT_EQ(init(1), -1);
    EXPECT_TRUE(log.has("removeChgInitFiles failed", "error"));
    EXPECT_EQ(read_file(root.path() + "/tmp/corvane/test/chg"), "x");

    // A link higher up the chain is refused the same way.
    ::unlink((root.path() + "/tmp/corvane/test/chg").c_str());
    ::rmdir((root.path() + "/tmp/corvane/test").c_str());
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root.path() + "/tmp/corvane/test").c_str()), 0);
    log.clear();
    EXPECT_EQ(init(1), -1);
    EXPECT_TRUE(log.has("removeChgInitFiles failed", "error"));
    struct stat st;
    EXPECT_NE(::lstat(elsewhere.file("chg").c_str(), &st), 0);
}

TEST_F(ChargerTestFiles, LinkedValueFilesAreNotFollowed) {
    LogCapture log;
    ASSERT_EQ(init(1), 0);
    TempDir elsewhere;
    write_file(elsewhere.file("target"), "42");
    ::unlink(file("current_1").c_str());
    ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), file("current_1").c_str()), 0);
    // Reading: the link is not followed and reads as 0.
    EXPECT_EQ(driver.charge_get_data(0, nullptr, 0), 0);
    EXPECT_EQ(by_value(block.chg_module_current[0]), 0.0f);
    // Writing: the start refuses to write through it.
    EXPECT_EQ(driver.charge_start_eq(10.0f, 50.0f), -1);
    EXPECT_TRUE(log.has("open chg test file failed: " + file("current_1"), "error"));
    EXPECT_EQ(read_file(elsewhere.file("target")), "42");
    // The finish too.
    EXPECT_EQ(driver.charge_finish(), -1);
    EXPECT_TRUE(log.has("open chg current test file failed: " + file("current_1"), "error"));
    EXPECT_EQ(read_file(elsewhere.file("target")), "42");
    // A new init removes the link itself, not its target.
    EXPECT_EQ(init(1), 0);
    EXPECT_EQ(read_file(elsewhere.file("target")), "42");
    EXPECT_EQ(read_file(file("current_1")), "0.00");
}

TEST_F(ChargerTestFiles, IndexBeyondTheBlock) {
    uint32_t many[12] = {};
    ASSERT_EQ(driver.charge_init(many, 12, 30.0f, host, &block), 0);
    EXPECT_EQ(driver.charge_get_data(10, nullptr, 0), -1);
    EXPECT_EQ(driver.charge_get_data(9, nullptr, 0), 0);
}

// A named pipe at a value path (a tester's script, a stray mkfifo) is no value file: reading it
// returns at once with 0, and a start refuses to write into it, instead of waiting for good for the
// pipe's other end on the frame or the command thread.
TEST_F(ChargerTestFiles, ANamedPipeAtAValuePathBlocksNothing) {
    LogCapture log;
    ASSERT_EQ(init(1), 0);
    write_file(file("voltage_1"), "52.5");
    ::unlink(file("current_1").c_str());
    ASSERT_EQ(::mkfifo(file("current_1").c_str(), 0644), 0);
    block.chg_module_current[0] = 9.0f;

    // Each call on a thread of its own; should it wait on the pipe, the pipe's other end is opened
    // once the bound has passed, so that the test ends (a reader finds the pipe closed at once; a
    // writer's end stays read until it is done, so that its write does not raise SIGPIPE).
    const auto bounded = [this](std::function<int()> call, int other_end) {
        std::future<int> done = std::async(std::launch::async, call);
        int fd = -1;
        if (done.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on the named pipe";
            fd = ::open(file("current_1").c_str(), other_end | O_NONBLOCK);
            if (fd >= 0 && other_end == O_WRONLY) {
                ::close(fd);
                fd = -1;
            }
        }
        const int result = done.get();
        if (fd >= 0) ::close(fd);
        return result;
    };
    EXPECT_EQ(bounded([this] { return driver.charge_get_data(0, nullptr, 0); }, O_WRONLY), 0);
    EXPECT_EQ(by_value(block.chg_module_voltage[0]), 52.5f);
    EXPECT_EQ(by_value(block.chg_module_current[0]), 0.0f);
    EXPECT_EQ(bounded([this] { return driver.charge_start_eq(10.0f, 50.0f); }, O_RDONLY), -1);
    EXPECT_TRUE(log.has("open chg test file failed: " + file("current_1"), "error"));
    struct stat st;
    ASSERT_EQ(::lstat(file("current_1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
