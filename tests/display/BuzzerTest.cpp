// The buzzer's patterns against a stand-in for its GPIO node: a named pipe whose reader notes every
// character written and when.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/BeeBuzzer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
using Clock = std::chrono::steady_clock;

class FakeNode {
public:
    explicit FakeNode(const std::string& path) : path_(path) {
        ::mkfifo(path.c_str(), 0600);
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        thread_ = std::thread([this] { read_loop(); });
    }
    ~FakeNode() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // The characters written so far.
    std::string written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return chars_;
    }
    // True once every byte written into the node so far is among the characters written.
    bool drained() {
        std::lock_guard<std::mutex> lock(mutex_);
        int unread = 0;
        return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0;
    }
    // How long each "1" lasted until the next "0", in ms.
    std::vector<double> on_times() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> out;
        for (size_t i = 0; i + 1 < chars_.size(); ++i)
            // A "1" and "0" taken in one read say nothing of the pulse's length.
            if (chars_[i] == '1' && chars_[i + 1] == '0' && times_[i + 1] != times_[i])
                out.push_back(std::chrono::duration<double, std::milli>(times_[i + 1] - times_[i]).count());
        return out;
    }

private:
    void read_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[64];
            // Read and taken in under the lock, so that drained() never sees bytes read but not taken.
            std::lock_guard<std::mutex> lock(mutex_);
            const ssize_t n = ::read(fd_, buf, sizeof(buf));
            const Clock::time_point now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                chars_.push_back(buf[i]);
                times_.push_back(now);
            }
        }
    }
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string chars_;
    std::vector<Clock::time_point> times_;
};

class Buzzer : public ::testing::Test {
protected:
    Buzzer() {
        ::unsetenv("CORVANE_BOARD_ROOT");
    }
    bool wait_idle(BeeBuzzer& b, int ms) {
        return wait_until(ms, [&] { return !b.isRunning(); });
    }
    TempDir dir;
};
}  // namespace

TEST_F(Buzzer, IsSilentUntilBeepingIsSwitchedOn) {
    FakeNode node(dir.file("beep"));
    BeeBuzzer b(dir.file("beep"));
    EXPECT_EQ(0, b.getBeepState());
    EXPECT_FALSE(b.start(100, 100, 300));
    b.setBeepState(2);
    EXPECT_EQ(0, b.getBeepState()) << "only 1 switches beeping on";
    EXPECT_FALSE(b.start(100, 100, 300));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ("", node.written());
}

TEST_F(Buzzer, PlaysWholePulsesUntilTheTotalHasPassed) {
    struct Case {
        int on, off, total;
        std::string pattern;
    } cases[] = {
        {100, 100, 1200, "1010101010100"},  // six pulses, then off
        {200, 0, 400, "10100"},             // two back-to-back pulses
    };
    for (const Case& c : cases) {
        FakeNode node(dir.file("beep-" + std::to_string(c.on)));
        BeeBuzzer b(dir.file("beep-" + std::to_string(c.on)));
        b.setBeepState(1);
        ASSERT_TRUE(b.start(c.on, c.off, c.total));
        EXPECT_TRUE(b.isRunning());
        EXPECT_FALSE(b.start(c.on, c.off, c.total)) << "a pattern is playing";
        ASSERT_TRUE(wait_idle(b, 10000));
        ASSERT_TRUE(wait_until(15000, [&] { return node.written() == c.pattern; })) << node.written();
        // The node's reader stamps a write when it gets to read it, so a late read of the "1" shortens
        // the measured pulse on a loaded machine (or under emulation); a pulse cut short by the total
        // is far shorter than half of it.
        for (double ms : node.on_times()) EXPECT_GE(ms, c.on / 2) << "every pulse sounds whole";
        // Idle again: the next pattern may start.
        EXPECT_TRUE(b.start(c.on, c.off, c.on));
        ASSERT_TRUE(wait_idle(b, 5000));
    }
}

TEST_F(Buzzer, AnEndlessPatternStopsOnStopOrWhenSwitchedOff) {
    FakeNode node(dir.file("beep"));
    BeeBuzzer b(dir.file("beep"));
    b.setBeepState(1);
    ASSERT_TRUE(b.start(30, 30, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(b.isRunning());
    b.stop();
    EXPECT_FALSE(b.isRunning());
    // The buzzer has written its last character once stop() returns; the node's reader may still be
    // behind it.
    ASSERT_TRUE(wait_until(15000, [&] { return node.drained() && !node.written().empty(); }));
    EXPECT_EQ('0', node.written().back()) << "left off";

    ASSERT_TRUE(b.start(30, 30, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    b.setBeepState(0);
    EXPECT_FALSE(b.isRunning());
    EXPECT_FALSE(b.start(30, 30, 0));
}

TEST_F(Buzzer, ANodeThatCannotBeOpenedChangesNothingButTheSound) {
    BeeBuzzer b(dir.file("missing/beep"));
    EXPECT_FALSE(b.writeNode(1));
    b.setBeepState(1);
    ASSERT_TRUE(b.start(20, 20, 100));
    EXPECT_TRUE(wait_idle(b, 5000));
    // A pipe nobody reads fails at once instead of blocking the pattern.
    ::mkfifo(dir.file("unread").c_str(), 0600);
    BeeBuzzer p(dir.file("unread"));
    EXPECT_FALSE(p.writeNode(1));
}
