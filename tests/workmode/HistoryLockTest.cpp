// Test data while another process holds the history file for seconds: curve rows wait and are
// written in their order once the file is free, the closing record is retried until it is written,
// and what cannot be written in the retry time is reported as a failure.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <sqlite3.h>

#include "WorkmodeFixture.h"
#include "app/records/app_manage_continue.h"
#include "workmode/WorkModeServices.h"

namespace {

using Clock = std::chrono::steady_clock;

// A second process that holds the file with an exclusive lock (readers kept out too) until it is
// released, or for `hold_ms` (a time-out the test needs: the file is freed while a call retries it).
class LockingProcess {
public:
    static constexpr int kUntilReleased = -1;
    LockingProcess(const std::string& path, int hold_ms) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(release_) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            sqlite3* db = nullptr;
            char ok = 0;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK)
                ok = 1;
            if (::write(ready[1], &ok, 1) != 1) ok = 0;
            // Held until the test closes its end of the release pipe (or the time has passed).
            pollfd released = {release_[0], POLLIN, 0};
            while (::poll(&released, 1, hold_ms) < 0 && errno == EINTR) {
            }
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(ok ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char ok = 0;
        held_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
        released_at_ = Clock::now() + std::chrono::milliseconds(hold_ms);
    }
    ~LockingProcess() { wait(); }
    bool held() const { return held_; }
    Clock::time_point released_at() const { return released_at_; }
    // Frees the file now (if it is still held) and waits until the process has ended.
    void wait() {
        if (release_[1] >= 0) {
            ::close(release_[1]);
            release_[1] = -1;
        }
        if (pid_ <= 0) return;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
    Clock::time_point released_at_;
};

class HistoryLock : public WorkmodeTest {
protected:
    void SetUp() override {
        core = make_core();
        core->mono_clock = clock.fn();
        core->battery_number = 4;
        core->battery_series_num = 1;
        core->work_data.voltage_channel_select[0] = 1;
        core->work_data.current_channel_select[0] = 3;
        manage_set_continue_test_id(0);
        core->HistoryStartHeader(0, 0, 50);
    }
    // One curve save of a running discharge; cell 0 carries `mark` to tell the rows apart.
    void save(float mark, uint32_t run_time) {
        {
            std::lock_guard<std::mutex> lock(core->work_data_mutex());
            core->work_data.cell_voltage[0] = mark;
            core->work_data.dsg_run_time = run_time;
        }
        core->WorkSaveHistory(1, 1);
        clock.advance(std::chrono::milliseconds(1000));
    }
    std::vector<float> marks() {
        std::vector<float> v;
        const long long n = rows();
        for (long long k = 0; k < n; ++k) {
            const std::string blob = history_blob("SELECT original_data FROM qnr_device_history_vector ORDER BY id LIMIT 1 OFFSET " +
                                                  std::to_string(k));
            float f = 0;
            if (blob.size() >= 16) std::memcpy(&f, blob.data() + 12, 4);
            v.push_back(f);
        }
        return v;
    }
    long long rows() { return history_int("SELECT COUNT(*) FROM qnr_device_history_vector"); }
    std::string history_path() { return dir.file("KRVDevice_history.db"); }

    ManualClock clock;
    std::unique_ptr<DischargerCore> core;
};

}  // namespace

TEST_F(HistoryLock, CurveRowsWaitForTheFileAndKeepTheirOrder) {
    save(1.0f, 10);
    {
        LockingProcess locker(history_path(), LockingProcess::kUntilReleased);
        ASSERT_TRUE(locker.held());
        // Saves while the file is held: none is lost, none blocks a frame for long.
        for (int k = 2; k <= 5; ++k) {
            const Clock::time_point t0 = Clock::now();
            save(static_cast<float>(k), 10 * k);
            EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_EQ(4u, wm_services::history_backlog_size());
        locker.wait();
    }
    // The next save after the lock writes the waiting rows first, in their order, then its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    save(6.0f, 60);
    EXPECT_EQ(0u, wm_services::history_backlog_size());
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6}), marks());
    EXPECT_EQ(60, history_int("SELECT test_time FROM qnr_data_management WHERE work_id=1"));
    EXPECT_TRUE(logged("the history file is held by another process, curve rows wait"));
    EXPECT_TRUE(logged("4 waiting curve rows written"));
    EXPECT_FALSE(logged("lost"));
}

TEST_F(HistoryLock, ClosingRecordIsRetriedUntilTheFileIsFree) {
    save(1.0f, 10);
    {
        std::lock_guard<std::mutex> lock(core->work_data_mutex());
        core->work_data.dsg_saved_time = 100;
        core->work_data.dsg_run_time = 3500;
        core->work_data.dsg_run_capacity = 10.0f;
    }
    LockingProcess locker(history_path(), 2500);
    ASSERT_TRUE(locker.held());
    EXPECT_EQ(1, core->HistoryFinsishHeader(0, 0, 3));
    EXPECT_GE(Clock::now(), locker.released_at());
    EXPECT_EQ(3600, history_int("SELECT test_time FROM qnr_data_management WHERE work_id=1"));
    EXPECT_EQ(3, history_int("SELECT stop_reason FROM qnr_data_management WHERE work_id=1"));
    EXPECT_EQ(2, rows());  // the closing row as well
    EXPECT_EQ(0u, manage_get_continue_test_id());
}

TEST_F(HistoryLock, ALockBeyondTheRetryTimeIsReportedAsAFailure) {
    core->history_retry_limit = std::chrono::milliseconds(1000);
    LockingProcess locker(history_path(), LockingProcess::kUntilReleased);
    ASSERT_TRUE(locker.held());
    EXPECT_EQ(0, core->HistoryFinsishHeader(0, 0, 3));
    EXPECT_TRUE(logged("HistoryFinsishHeader: the test record of work id"));
    EXPECT_TRUE(logged("the history file stayed held by another process"));
    locker.wait();
    // The closing row waits and is written by the next save.
    EXPECT_EQ(0, rows());
    EXPECT_TRUE(wm_services::history_flush(Clock::now() + std::chrono::seconds(2)));
    EXPECT_EQ(1, rows());
}

TEST_F(HistoryLock, RowsBeyondTheBoundAreLostAndLogged) {
    LockingProcess locker(history_path(), LockingProcess::kUntilReleased);
    ASSERT_TRUE(locker.held());
    // While the file is held it is tried at most once a second, so these saves queue at once.
    for (size_t k = 0; k < wm_services::kHistoryBacklogMax + 5; ++k) {
        {
            std::lock_guard<std::mutex> lock(core->work_data_mutex());
            core->work_data.cell_voltage[0] = static_cast<float>(k);
        }
        core->HistorySaveData(1, 0);
    }
    EXPECT_EQ(wm_services::kHistoryBacklogMax, wm_services::history_backlog_size());
    EXPECT_EQ(1, count_logged("newer rows are lost until it is free"));
    locker.wait();
    EXPECT_TRUE(wm_services::history_flush(Clock::now() + std::chrono::seconds(5)));
    // The oldest rows were kept, the newest lost.
    EXPECT_EQ(static_cast<long long>(wm_services::kHistoryBacklogMax), rows());
    EXPECT_EQ(0.0f, marks().front());
    EXPECT_EQ(static_cast<float>(wm_services::kHistoryBacklogMax - 1), marks().back());
    EXPECT_TRUE(logged("5 curve rows were lost while the history file was held"));
}
