// Writes against a file that another connection holds: every attempt waits for the lock, four
// attempts at most, one error line per failed attempt.
#include <chrono>
#include <boost/make_shared.hpp>

#include "DbFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

}  // namespace

TEST_F(StationTest, WriteGivesUpAfterFourWaitingAttempts) {
    RawDb locker(history_path());
    locker.exec("BEGIN EXCLUSIVE");
    OutputCapture read_out;
    boost::shared_ptr<qnr_dsg_event> t = db().DSGGetEvent(1);
    EXPECT_EQ(1, OutputCapture::count(read_out.finish(), "GetObject:1 odb::exception:"));
    ASSERT_FALSE(t);  // the exclusive lock keeps readers out as well
    locker.exec("ROLLBACK");
    t = db().DSGGetEvent(1);
    ASSERT_TRUE(t);
    locker.exec("BEGIN EXCLUSIVE");

    t->pre_cur = 123;
    OutputCapture out;
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(1, db().DSGUpdateEvent(*t));
    const long long elapsed = ms_since(t0);
    const std::string text = out.finish();
    EXPECT_EQ(4, OutputCapture::count(text, "SaveDataEvent odb::exception:")) << text;
    EXPECT_GE(elapsed, 4 * Sqlite_db::kBusyTimeoutMs - 50);  // each attempt waited for the lock
    locker.exec("ROLLBACK");
    EXPECT_EQ(100, RawDb(history_path()).integer("SELECT pre_cur FROM qnr_dsg_event WHERE id = 1"));
}

TEST_F(StationTest, WriteSucceedsOnTheFourthAttemptWhenTheLockGoesAfterThree) {
    boost::shared_ptr<qnr_dsg_event> t = db().DSGGetEvent(1);
    ASSERT_TRUE(t);
    t->pre_cur = 77;
    RawDb locker(history_path());
    locker.exec("BEGIN EXCLUSIVE");
    int failures = 0;
    OutputCapture out(1, [&](const std::string& line) {
        if (line.find("SaveDataEvent ") != std::string::npos && ++failures == 3) locker.exec("ROLLBACK");
    });
    EXPECT_EQ(0, db().DSGUpdateEvent(*t));
    const std::string text = out.finish();
    EXPECT_EQ(3, OutputCapture::count(text, "SaveDataEvent odb::exception:")) << text;
    EXPECT_EQ(77, RawDb(history_path()).integer("SELECT pre_cur FROM qnr_dsg_event WHERE id = 1"));
}

TEST_F(StationTest, AnAttemptWaitsForALockReleasedInTime) {
    RawDb locker(main_path());
    locker.exec("BEGIN EXCLUSIVE");
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        locker.exec("COMMIT");
    });
    OutputCapture out;
    EXPECT_TRUE(db().ConfigSetKey("eth0_port", "1502"));  // key writes make one attempt only
    releaser.join();
    EXPECT_EQ("", out.finish());
    EXPECT_EQ("1502", db().ConfigGetKey("eth0_port"));
}

TEST_F(StationTest, ModuleAddReturnsZeroWhenEveryAttemptFailed) {
    RawDb locker(main_path());
    locker.exec("BEGIN EXCLUSIVE");
    qnr_device d;
    d.model = "qnrkd";
    OutputCapture out;
    EXPECT_EQ(0u, db().ProtocolAddEvent(d));
    EXPECT_EQ(4, OutputCapture::count(out.finish(), "ProtocolAddEvent odb::exception:"));
    locker.exec("ROLLBACK");
    EXPECT_EQ(0, db().ProtocolGetAllNum());
}

TEST_F(StationTest, OperationsOnTheTwoFilesRunOneAfterTheOther) {
    RawDb locker(history_path());
    locker.exec("BEGIN EXCLUSIVE");
    boost::shared_ptr<qnr_cycle> cycle = boost::make_shared<qnr_cycle>();
    cycle->id = 1;
    std::atomic<long long> main_read_ms(-1);
    std::thread main_reader;
    OutputCapture out(1, [&](const std::string& line) {
        // After its first failed attempt the history write still holds the facade for three
        // more waiting attempts: a read of the (free) main file started now has to wait for it.
        if (line.find("CycleUpdateEvent ") != std::string::npos && !main_reader.joinable())
            main_reader = std::thread([&] {
                const Clock::time_point t0 = Clock::now();
                db().ConfigGetKey("eth0_ip");
                main_read_ms = ms_since(t0);
            });
    });
    EXPECT_EQ(1, db().CycleUpdateEvent(*cycle));
    out.finish();
    ASSERT_TRUE(main_reader.joinable());
    main_reader.join();
    EXPECT_GE(main_read_ms.load(), 2 * Sqlite_db::kBusyTimeoutMs);
    locker.exec("ROLLBACK");
}
