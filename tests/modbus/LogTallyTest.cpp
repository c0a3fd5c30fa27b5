// The count of repeated lines: the first line of a kind logged, the rest counted, one count line a
// minute while they go on (the server's loop flushes when a count falls due), and the kind's next line
// logged again after a quiet minute.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "remote/LogTally.h"
#include "support/LogCapture.h"

TEST(LogTally, OneLineThenACountAMinute) {
    LogCapture capture("tally-test", 100);
    const LogTally::Kind kinds[] = {{spdlog::level::warn, "closed"}, {spdlog::level::debug, "connected"}};
    LogTally tally(kinds, 2);
    using std::chrono::seconds;
    const LogTally::Clock::time_point t0 = LogTally::Clock::now();
    EXPECT_TRUE(tally.Take(0, t0));
    EXPECT_FALSE(tally.Take(0, t0 + seconds(1)));
    EXPECT_FALSE(tally.Take(0, t0 + seconds(2)));
    EXPECT_TRUE(tally.Take(1, t0 + seconds(2))) << "each kind on its own";
    EXPECT_EQ(t0 + seconds(60), tally.Flush(t0 + seconds(30)));
    EXPECT_EQ(0u, capture.lines().size());
    // The first minute's count; the lines after it go on being counted.
    EXPECT_EQ(t0 + seconds(62), tally.Flush(t0 + seconds(60)));
    EXPECT_TRUE(capture.logged("closed: 2 more in the last 60 s"));
    EXPECT_FALSE(tally.Take(0, t0 + seconds(61)));
    EXPECT_EQ(t0 + seconds(120), tally.Flush(t0 + seconds(62))) << "a quiet minute of the connected kind closes it";
    EXPECT_EQ(t0 + seconds(180), tally.Flush(t0 + seconds(120)));
    EXPECT_TRUE(capture.logged("closed: 1 more in the last 60 s"));
    // A quiet minute: the next line is logged again.
    EXPECT_EQ(LogTally::Clock::time_point::max(), tally.Flush(t0 + seconds(180)));
    EXPECT_TRUE(tally.Take(0, t0 + seconds(181)));
    EXPECT_TRUE(tally.Take(1, t0 + seconds(182))) << "the connected kind had its quiet minute at 62 s";
    EXPECT_FALSE(tally.Take(1, t0 + seconds(183)));
    // The end gives the counts still open.
    tally.FlushAll(t0 + seconds(190));
    EXPECT_TRUE(capture.logged("connected: 1 more in the last 8 s"));
    EXPECT_EQ(3u, capture.lines().size());
}
