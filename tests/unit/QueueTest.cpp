/*
 * Checks the two queues that pass work between threads. UtilsQueue blocks in pop until an item or
 * a stop arrives, and after a stop it hands out what is left before it refuses. UtilMsg carries
 * byte messages: a receive copies one into the caller's buffer and returns 1 with its length, or
 * returns 0 with length 0 when time runs out or the message doesn't fit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "controller/UtilMsg.h"
#include "controller/UtilsQueue.h"

TEST(UtilsQueue, StopDrainsQueuedItemsThenRefuses) {
    UtilsQueue<std::string> q;
    q.push("a");
    q.push("b");
    q.push("c");
    q.stop();
    // A push after the stop is ignored; otherwise the fourth pop below would succeed.
    q.push("dropped");
    std::string item;
    for (const char* expect : {"a", "b", "c"}) {
        ASSERT_TRUE(q.pop(item));
        EXPECT_EQ(item, expect);
    }
    EXPECT_FALSE(q.pop(item));
}

TEST(UtilsQueue, StopWakesAWaitingConsumer) {
    UtilsQueue<int> q;
    // Starts as true, so only a pop that really returned false passes the test.
    bool result = true;
    std::thread consumer([&] {
        int v;
        result = q.pop(v);
    });
    // Gives the consumer time to block in pop. If it is late and meets the stop first, pop must
    // return false all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.stop();
    consumer.join();
    EXPECT_FALSE(result);
}

// Producers on several threads (as the host's frame threads) meet one consumer: every item arrives
// once, each producer's items in its order, and a stop while items wait still hands them all out.
TEST(UtilsQueue, ProducersMeetOneConsumerUnderLoad) {
    UtilsQueue<std::pair<int, int>> q;
    const int producers = 4, per_producer = 20000;
    // The next number expected from each producer. Only the consumer touches this, in_order and
    // taken until it is joined, so they need no lock.
    std::vector<int> next(producers, 0);
    bool in_order = true;
    int taken = 0;
    std::thread consumer([&] {
        std::pair<int, int> item;
        while (q.pop(item)) {
            // A lost, repeated or swapped item shows here: 7 after 5 differs from the expected 6.
            if (item.second != next[item.first]) in_order = false;
            next[item.first] = item.second + 1;
            ++taken;
        }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&q, p, per_producer] {
            for (int k = 0; k < per_producer; ++k) {
                q.push(std::make_pair(p, k));
                if (k % 1000 == 0) std::this_thread::yield();
            }
        });
    // The producers must finish before the stop, since later pushes would be dropped and the total
    // would fall short of 80,000.
    for (std::thread& t : threads) t.join();
    q.stop();
    consumer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(taken, producers * per_producer);
    std::pair<int, int> item;
    EXPECT_FALSE(q.pop(item)) << "a stopped, drained queue keeps refusing";
}

TEST(UtilMsg, TimedReceiveAndOrder) {
    UtilMsg msg;
    char buf[16];
    // A preset of 99 shows that a failed receive really writes the length.
    uint32_t len = 99;
    EXPECT_EQ(msg.receive_message(buf, sizeof(buf), &len, 0), 0);
    EXPECT_EQ(len, 0u);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(msg.receive_message(buf, sizeof(buf), &len, 30), 0);
    // The limit is 5 ms below the requested wait, to allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));

    // Null data and zero length are both ignored, so neither puts an empty message in the queue.
    msg.send_message(nullptr, 4);
    msg.send_message("x", 0);
    EXPECT_TRUE(msg.is_tick_queue_empty());
    msg.send_message("first", 5);
    msg.send_message("second", 6);
    EXPECT_EQ(msg.get_tick_queue_size(), 2u);
    ASSERT_EQ(msg.receive_message(buf, sizeof(buf), &len, -1), 1);
    EXPECT_EQ(std::string(buf, len), "first");
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        msg.send_message("third", 5);
    });
    ASSERT_EQ(msg.receive_message(buf, sizeof(buf), &len, 0), 1);
    EXPECT_EQ(std::string(buf, len), "second");
    // The long limit only guards against hanging; the message sent after about 20 ms should end
    // the wait.
    ASSERT_EQ(msg.receive_message(buf, sizeof(buf), &len, 2000), 1);
    EXPECT_EQ(std::string(buf, len), "third");
    late.join();
}

TEST(UtilMsg, MessageTooLongForTheBufferIsLost) {
    UtilMsg msg;
    msg.send_message("0123456789", 10);
    msg.send_message("ok", 2);
    char buf[4];
    uint32_t len = 7;
    // The ten-byte message is taken off the queue although it doesn't fit into four bytes, so one
    // message remains.
    EXPECT_EQ(msg.receive_message(buf, sizeof(buf), &len, 0), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(msg.get_tick_queue_size(), 1u);
    // A null buffer uses up the waiting message as well, even with a large size given.
    EXPECT_EQ(msg.receive_message(nullptr, 100, &len, 0), 0);
    EXPECT_TRUE(msg.is_tick_queue_empty());
}
