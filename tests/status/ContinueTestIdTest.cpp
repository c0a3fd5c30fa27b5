/*
 * Exercises the process-wide id of the test to be continued, where 0 means none. The setter and
 * getter share one value guarded by manage_continue_test_id_mutex. Each test leaves the id at 0,
 * because the first one expects to find it cleared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "app/records/app_manage_continue.h"

TEST(ContinueTestId, StartsClearedAndIsReplacedOrCleared) {
    EXPECT_EQ(manage_get_continue_test_id(), 0u);
    manage_set_continue_test_id(17);
    EXPECT_EQ(manage_get_continue_test_id(), 17u);
    manage_set_continue_test_id(42);  // choosing continue again replaces the id
    EXPECT_EQ(manage_get_continue_test_id(), 42u);
    manage_set_continue_test_id(0);
    EXPECT_EQ(manage_get_continue_test_id(), 0u);
}

TEST(ContinueTestId, ConcurrentReadersSeeOnlyWrittenIds) {
    // Writers store ids whose two halves agree; a reader never sees any other value.
    constexpr int kWriters = 4, kReaders = 4, kRounds = 20000;
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([w] {
            for (int i = 0; i < kRounds; ++i) {
                // The masked number is copied into both halves, so an id mixed from two writes
                // would show unequal halves. The initial 0 passes too.
                const uint32_t half = static_cast<uint32_t>((w * kRounds + i) & 0xFFFF);
                manage_set_continue_test_id((half << 16) | half);
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&bad] {
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t id = manage_get_continue_test_id();
                if ((id >> 16) != (id & 0xFFFF)) bad = true;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(bad.load());
    manage_set_continue_test_id(0);
}

TEST(ContinueTestId, EveryAccessTakesTheLock) {
    std::unique_lock<std::mutex> held(manage_continue_test_id_mutex);
    // launch::async forces a real thread; a deferred call would report deferred instead of
    // timeout.
    auto writer = std::async(std::launch::async, [] { manage_set_continue_test_id(9); });
    auto reader = std::async(std::launch::async, [] { return manage_get_continue_test_id(); });
    // While the lock is held neither call can finish.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // No further wait is needed, as the reader has already had the writer's 50 ms.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Must come before the get calls, which would otherwise wait forever.
    held.unlock();
    writer.get();
    const uint32_t seen = reader.get();
    // Either thread may take the lock first, so both values are right.
    EXPECT_TRUE(seen == 0u || seen == 9u) << seen;
    EXPECT_EQ(manage_get_continue_test_id(), 9u);
    manage_set_continue_test_id(0);
}
