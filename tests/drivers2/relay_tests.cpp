/*
 * Exercises the relay drivers: a switch request changes one bit of an output word, which goes to
 * the host as a JSON write, and board frames bring back the actual outputs. The tests pin down how
 * these two paths share the word: a written word stands until a frame reports it, and after that
 * the board's reports replace it. RecordingHost stands in for the host and keeps or scripts the
 * writes, while a QBMS_F_Data_t block receives the decoded states. One test adds a threaded board
 * that sends frames while switches are being written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <json/json.h>

#include "Drivers2Fixture.h"
#include "drivers/relay/RelayFactory.h"

namespace {
// The word 32 is bit 5 alone. The line end is spelled here as a backslash and an n, to match the
// text of trace(); tests that compare the raw payload use a real newline.
const std::string kOn5 = "{\"SetValue\":32,\"signal_id\":\"150800310010\"}\\n";

// Members are destroyed in reverse order, so the relay goes before the block whose address it was
// given. The log capture starts after the relay is created, so the factory's own line is not in
// it.
struct RelayFixture : ::testing::Test {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t block;
    std::unique_ptr<RelayBase> relay = RelayFactory::create_relay("qnrkd");
    LogCapture log;
    void SetUp() override { relay->relay_init(77, host, &block); }
};
}  // namespace

// Both log lines carry the word from before the switch, 0, while do_value is the new word. A host
// result of 0 counts as success.
TEST_F(RelayFixture, SwitchingOutputFiveOnSendsTheWordWithoutBusyMark) {
    EXPECT_TRUE(relay->relay_set(5, 1));
    EXPECT_EQ(host->trace(), std::vector<std::string>{"write 77 310 " + kOn5 + " n=3"});
    EXPECT_EQ(relay->get_relay_value(), 32);
    EXPECT_TRUE(log.has(spdlog::level::info, "The: 0 relay_set index:5 action:1 do_value:32"));
    EXPECT_TRUE(log.has(spdlog::level::info, "RET:0 The:0 relay_set index:5 action:1 success"));
}

// Each step builds on the word left by the one before: 0x0001, then bit 3 gives 0x0009, then
// clearing bit 0 gives 0x0008. Any nonzero action switches on, as the 7 shows. Indexes 16 and 40
// lie outside the 16-bit word: the call succeeds and sends the word unchanged.
TEST_F(RelayFixture, WordsFollowEachSwitchAndTheBoardReport) {
    struct Step {
        uint16_t index;
        int action;
        uint16_t sent;
    } steps[] = {
        {0, 1, 0x0001}, {3, 7, 0x0009}, {0, 0, 0x0008}, {15, 1, 0x8008}, {16, 1, 0x8008}, {40, 0, 0x8008},
        {3, 0, 0x8000},
    };
    for (const auto& s : steps) {
        host->clear_calls();
        ASSERT_TRUE(relay->relay_set(s.index, s.action));
        auto w = host->writes();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].payload, "{\"SetValue\":" + std::to_string(s.sent) + ",\"signal_id\":\"150800310010\"}\n")
            << "index " << s.index;
        EXPECT_EQ(relay->get_relay_value(), s.sent);
    }
    // Once the board has reported the written word, its report replaces the word; the next switch
    // starts from it.
    for (uint16_t reported : {0x8000, 0x0100}) {
        // The steps end with 0x8000 written, so the first report confirms that word and the
        // second, 0x0100, is then accepted as a change by the board.
        Frame f(6);
        f.u16(4, reported);
        ASSERT_EQ(relay->relay_get_data(77, f.data(), f.len()), 0);
    }
    EXPECT_EQ(relay->get_relay_value(), 0x0100);
    host->clear_calls();
    ASSERT_TRUE(relay->relay_set(1, 1));
    // The reported 0x0100 with bit 1 added is 0x0102, which is 258 in decimal.
    EXPECT_EQ(host->writes()[0].payload, "{\"SetValue\":258,\"signal_id\":\"150800310010\"}\n");
}

// A frame the board sent before a write but decoded after it shows the old outputs in the block, but
// does not take the written word back: the next write keeps every bit.
TEST_F(RelayFixture, AFrameOlderThanAWriteLeavesTheWrittenWord) {
    // Returns nothing because ASSERT_EQ can only be used in a function returning void; a failure
    // leaves the lambda, not the test.
    auto frame = [this](uint16_t word) {
        Frame f(6);
        f.u16(4, word);
        ASSERT_EQ(relay->relay_get_data(77, f.data(), f.len()), 0);
    };
    ASSERT_TRUE(relay->relay_set(5, 1));  // fan
    frame(0x0000);                        // queued before the write
    EXPECT_EQ(block.relay_state[5], 0) << "the block shows what the frame reports";
    EXPECT_EQ(relay->get_relay_value(), 0x0020);
    ASSERT_TRUE(relay->relay_set(0, 1));  // contactor
    frame(0x0020);                        // from between the two writes
    // If the late 0x0000 frame had replaced the word, this switch would have sent 0x0001 and
    // turned output 5 off again.
    EXPECT_EQ(relay->get_relay_value(), 0x0021);
    ASSERT_TRUE(relay->relay_set(7, 1));  // diode
    frame(0x0021);
    EXPECT_EQ(relay->get_relay_value(), 0x00A1);
    const auto w = host->writes();
    ASSERT_EQ(w.size(), 3u);
    // 161 is 0x00A1, the bits 0, 5 and 7 together.
    EXPECT_EQ(w[2].payload, "{\"SetValue\":161,\"signal_id\":\"150800310010\"}\n");
    // The board reports the word; from then on its own changes count again.
    frame(0x00A1);
    EXPECT_EQ(block.relay_state[7], 1);
    // 0x00A1 has been confirmed by the frame before, so this report with bit 0 cleared is no
    // longer treated as an old one.
    frame(0x00A0);
    EXPECT_EQ(relay->get_relay_value(), 0x00A0);
}

namespace {
// A relay board that takes the written word at once and sends its output word as fast as it can;
// its frames reach the driver through a queue that always holds a few, so every frame is decoded
// after the board has sent later ones (and a write may lie between).
class FramingBoard {
public:
    // The handler is installed before the threads start, and the threads start in the body, after
    // all members have been initialized.
    FramingBoard(RecordingHost& host, RelayBase& relay) : relay_(relay) {
        host.set_write_handler([this](const RecordingHost::Call& c, int& result) {
            Json::Value doc;
            Json::Reader().parse(c.payload, doc);
            std::lock_guard<std::mutex> lock(mutex_);
            word_ = static_cast<uint16_t>(doc["SetValue"].asUInt());
            // Stored under the same lock as the new word: frames numbered up to this value carry
            // an older word, and later ones carry the new word.
            sent_before_write_ = sent_;
            result = 0;
            return true;
        });
        sender_ = std::thread([this] { send(); });
        decoder_ = std::thread([this] { decode(); });
    }
    // The flag is set under the mutex so that a thread about to wait can't miss it. Both threads
    // are joined before the queue, mutex and condition variable they use are destroyed.
    ~FramingBoard() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        sender_.join();
        decoder_.join();
    }
    // Waits until the driver has decoded the last frame the board sent before it took the last write.
    void wait_for_the_frame_before_the_write() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns at once if no frame was sent before the write, or if those frames have been
        // decoded already.
        changed_.wait(lock, [&] { return decoded_ >= sent_before_write_; });
    }
    // Waits until the driver has decoded a frame that the board sent after this call.
    void wait_for_a_later_frame() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count is copied before waiting, since sent_ keeps growing. Only a frame with a
        // higher number counts, so one already in the queue does not end the wait.
        const uint64_t sent = sent_;
        changed_.wait(lock, [&] { return decoded_ > sent; });
    }
    uint16_t word() {
        std::lock_guard<std::mutex> lock(mutex_);
        return word_;
    }

private:
    // The decoder takes a frame only when more than 4 are queued, so at least 4 later ones have
    // been sent by then. The sender pauses at 8, which keeps the queue bounded.
    static constexpr size_t kQueued = 4;
    void send() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            // The queue never grows past a few frames more than it keeps.
            changed_.wait(lock, [&] { return stop_ || queue_.size() < 2 * kQueued; });
            if (stop_) return;
            // Numbers start at 1, so a decoded_ of 0 means that no frame has been decoded yet. The
            // word is copied with the number, and a later write does not alter queued frames.
            queue_.push_back({++sent_, word_});
            changed_.notify_all();
        }
    }
    void decode() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            changed_.wait(lock, [&] { return stop_ || queue_.size() > kQueued; });
            if (stop_) return;
            const auto f = queue_.front();
            queue_.pop_front();
            // The driver is called without the mutex. The write handler needs it while relay_set
            // runs, so holding it here could deadlock with a lock inside the driver, and the
            // sender could not add frames meanwhile.
            lock.unlock();
            Frame frame(6);
            frame.u16(4, f.second);
            relay_.relay_get_data(77, frame.data(), frame.len());
            lock.lock();
            // Set only after relay_get_data has returned, so a waiter that sees this number knows
            // the driver has finished with that frame.
            decoded_ = f.first;
            changed_.notify_all();
        }
    }

    RelayBase& relay_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<uint64_t, uint16_t>> queue_;
    uint16_t word_ = 0;
    uint64_t sent_ = 0;
    uint64_t sent_before_write_ = 0;
    uint64_t decoded_ = 0;
    bool stop_ = false;
    std::thread sender_;
    std::thread decoder_;
};
}  // namespace

// The start's writes (fan, contactor, diode) and the finish's, each followed by a frame the board sent
// before it, end with every bit set (then cleared) on the board.
TEST_F(RelayFixture, AStartsWritesUnderFramesAtFullRateKeepEveryBit) {
    // The word goes through 0x0020, 0x0021 and 0x00A1 while switching on, then 0x00A0, 0x0020 and
    // 0 while switching off. Repeating this 50 times gives the threads many different
    // interleavings.
    FramingBoard board(*host, *relay);
    for (int round = 0; round < 50; ++round) {
        for (uint16_t output : {5, 0, 7}) {
            ASSERT_TRUE(relay->relay_set(output, 1));
            board.wait_for_the_frame_before_the_write();
        }
        ASSERT_EQ(board.word(), 0x00A1) << "round " << round;
        // Waits for a frame sent after the last write, so the value checked next has also passed
        // through a report of the full word.
        board.wait_for_a_later_frame();
        EXPECT_EQ(relay->get_relay_value(), 0x00A1) << "round " << round;
        for (uint16_t output : {0, 7, 5}) {
            ASSERT_TRUE(relay->relay_set(output, 0));
            board.wait_for_the_frame_before_the_write();
        }
        ASSERT_EQ(board.word(), 0x0000) << "round " << round;
    }
}

// The first try gets -4 and is repeated; the second gets 2, which counts as success because only
// negative results are refusals. The word becomes 4, which is bit 2.
TEST_F(RelayFixture, PositiveResultCountsAsTakenAndARetryFollowsANegativeOne) {
    host->script_writes({-4, 2});
    EXPECT_TRUE(relay->relay_set(2, 1));
    EXPECT_EQ(host->writes().size(), 2u);
    EXPECT_EQ(relay->get_relay_value(), 4);
    EXPECT_EQ(log.count(spdlog::level::warn, "relay_set failed, RET:-4, retry 1/3..."), 1);
    EXPECT_TRUE(log.has(spdlog::level::info, "RET:2 The:1 relay_set index:2 action:1 success"));
}

// The one test that waits for the retry pauses: three refusals, 500 ms after each of them.
TEST_F(RelayFixture, ThreeRefusalsPauseHalfASecondAfterEachAndKeepTheWord) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> at;
    host->set_write_handler([&at](const RecordingHost::Call&, int& result) {
        at.push_back(Clock::now());
        result = -1;
        return true;
    });
    const auto start = Clock::now();
    EXPECT_FALSE(relay->relay_set(5, 1));
    const auto end = Clock::now();
    // Must hold before the entries are indexed; otherwise the pause checks would read past the end
    // of the vector.
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(500));
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(500));
    EXPECT_GE(end - at[2], std::chrono::milliseconds(500));  // also after the third try
    (void)start;
    // The word is taken over only after a successful write, so three refusals leave it at 0 and a
    // later switch does not start from a bit the board never got.
    EXPECT_EQ(relay->get_relay_value(), 0);
    EXPECT_EQ(log.count_level(spdlog::level::warn), 3);
    EXPECT_TRUE(log.has(spdlog::level::warn, "relay_set failed, RET:-1, retry 3/3..."));
    EXPECT_TRUE(log.has(spdlog::level::err, "relay_set failed after 3 retries errcode:-1"));
    EXPECT_EQ(log.count_level(spdlog::level::err), 1);
    for (const auto& c : host->calls()) EXPECT_EQ(c.kind, RecordingHost::Kind::Write);
}

// Outputs 0 to 7 map to bits 0 to 7, and the fan follows bit 5: 0x0021 sets outputs 0 and 5 with
// the fan on, while 0x00DF sets all eight except output 5, so the fan is off. No write is waiting
// for confirmation, so each report becomes the word at once.
TEST_F(RelayFixture, FramesFillRelayStatesAndFan) {
    struct Case {
        uint16_t word;
        uint8_t states[8];
        int fan;
    } cases[] = {
        {0x0021, {1, 0, 0, 0, 0, 1, 0, 0}, 1},
        {0xFF00, {0, 0, 0, 0, 0, 0, 0, 0}, 0},  // bits 8-15 stay in the word only
        {0x00DF, {1, 1, 1, 1, 1, 0, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        Frame f(6);
        f.u16(4, c.word);
        ASSERT_EQ(relay->relay_get_data(1, f.data(), f.len()), 0);
        for (int n = 0; n < 8; ++n) EXPECT_EQ(block.relay_state[n], c.states[n]) << c.word << " output " << n;
        EXPECT_EQ(block.fan_state, c.fan);
        EXPECT_EQ(relay->get_relay_value(), c.word);
    }
}

TEST_F(RelayFixture, ShortFramesLeaveBlockAndWordAlone) {
    // Gives the block and word a nonzero state first, so that clearing them on a bad frame would
    // be noticed. It also shows that a frame longer than 6 bytes is accepted.
    Frame good(8);
    good.u16(4, 0x0021);
    ASSERT_EQ(relay->relay_get_data(1, good.data(), good.len()), 0);
    const auto before = block_bytes(block);
    Frame f(6);
    f.u16(4, 0x00FF);
    // The word occupies bytes 4 and 5, so 5 is one byte too short. The length is checked even
    // though the buffer really holds 6 bytes.
    for (int len : {0, -1, 1, 5}) {
        EXPECT_EQ(relay->relay_get_data(1, f.data(), len), -1) << len;
        EXPECT_EQ(block_bytes(block), before) << len;
        EXPECT_EQ(relay->get_relay_value(), 0x0021) << len;
    }
    EXPECT_EQ(relay->relay_get_data(1, nullptr, 6), -1);
}

// Neither incomplete binding is usable: after the second init a real host was passed, yet
// switching is still refused and the host sees no call.
TEST(Relay, UnboundDriverRefusesWithoutCallingTheHost) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t block;
    LogCapture log;
    auto relay = RelayFactory::create_relay("qnrkd");
    relay->relay_init(5, nullptr, &block);
    EXPECT_EQ(log.count(spdlog::level::err, "relay_init: dm is nullptr"), 1);
    relay->relay_init(5, host, nullptr);
    EXPECT_EQ(log.count(spdlog::level::err, "relay_init: cData is nullptr"), 1);

    EXPECT_FALSE(relay->relay_set(5, 1));
    Frame f(6);
    f.u16(4, 1);
    // The frame is long enough, so -2 stands for the missing block, apart from the -1 for a bad
    // frame.
    EXPECT_EQ(relay->relay_get_data(5, f.data(), f.len()), -2);
    EXPECT_EQ(log.count(spdlog::level::err, "relay_get_data: cData_ is nullptr"), 1);
    EXPECT_EQ(relay->get_relay_value(), 0);
    EXPECT_EQ(host->call_count(), 0u);
}

// Each thread sets its own bit. If reading, changing and storing the word were not one step, two
// threads could start from the same word and one bit would be lost; 0x00FF shows that all eight
// arrived.
TEST(Relay, ConcurrentSwitchesKeepBothChanges) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t block;
    auto relay = RelayFactory::create_relay("qnrkd");
    relay->relay_init(5, host, &block);
    std::vector<std::thread> threads;
    for (uint16_t i = 0; i < 8; ++i) threads.emplace_back([&relay, i] { relay->relay_set(i, 1); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(relay->get_relay_value(), 0x00FF);
}

// This driver stands for a system without relays: switching reports success but sends nothing, and
// the word stays 0 even after a frame of 0xFFFF. It still checks its inputs, with -2 before init
// and -1 for an empty frame.
TEST(Relay, NoneDriverSucceedsAndReadsAllOff) {
    LogCapture log;
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t block;
    auto relay = RelayFactory::create_relay("relay_none");
    EXPECT_EQ(relay->get_model(), "relay_none");
    Frame f(6);
    f.u16(4, 0xFFFF);
    EXPECT_EQ(relay->relay_get_data(1, f.data(), f.len()), -2);
    relay->relay_init(5, host, &block);
    EXPECT_TRUE(relay->relay_set(3, 1));
    EXPECT_TRUE(log.has(spdlog::level::debug, "未配置继电器，不执行操作。index:3 action:1"));
    EXPECT_EQ(relay->get_relay_value(), 0);
    const auto before = block_bytes(block);
    EXPECT_EQ(relay->relay_get_data(1, f.data(), 0), -1);
    EXPECT_EQ(relay->relay_get_data(1, f.data(), f.len()), 0);
    // The valid frame before this was accepted with 0, so the comparison shows that it was not
    // decoded into the block.
    EXPECT_EQ(block_bytes(block), before);
    EXPECT_EQ(host->call_count(), 0u);
}

TEST(RelayFactory, KeyTable) {
    LogCapture log;
    EXPECT_EQ(RelayFactory::create_relay("qnrkd")->get_model(), "qnrkd");
    EXPECT_TRUE(log.has(spdlog::level::info, "++++++++++++++++++++ create_relay_qnr ++++++++++++++++++++"));
    EXPECT_EQ(RelayFactory::create_relay("relay_none")->get_model(), "relay_none");
    EXPECT_TRUE(log.has(spdlog::level::info, "++++++++++++++++++++ create_relay_none ++++++++++++++++++++"));
    // Matching is exact, so other case, a trailing space and the key of a group driver are all
    // refused, with the key appended to the message.
    for (const char* key : {"QNRKD", "Qnrkd", "RELAY_NONE", "", "qnrkd ", "qnrvolcur"}) {
        try {
            RelayFactory::create_relay(key);
            ADD_FAILURE() << "accepted " << key;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("不支持的继电器型号：") + key);
        }
    }
}
