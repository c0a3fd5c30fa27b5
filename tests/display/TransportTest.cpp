// The display transport where threads meet: exchanges of several threads at once, long writes, the
// bounded frame queue, an unplugged display, a port that opens late or goes away, and uploads
// broken into chunks or mixed with noise, and uploads that would pass for the controller's own records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/DisplayLink.h"
#include "support/LogCapture.h"
#include "utilities/dwin/basic/dwin_frame.h"
#include "support/Process.h"

namespace {
const std::vector<uint16_t> kStatus = {0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF100,
                                       0xF300, 0xF400, 0xF500, 0xF600, 0xF700, 0xF800};

// Every record handed to the handlers of register_interface, by interface.
struct Records {
    std::mutex mutex;
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> by_iface;
    void attach(DwinDisplay& d, uint16_t iface) {
        d.register_interface(iface, [this](uint16_t id, const uint8_t* data, uint16_t len) {
            std::lock_guard<std::mutex> lock(mutex);
            by_iface[id].emplace_back(data, data + len);
        });
    }
};

uint32_t u32_of(const std::vector<uint8_t>& r) {
    uint32_t v = 0;
    std::memcpy(&v, r.data(), std::min<size_t>(4, r.size()));
    return v;
}

std::string hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", v);
    return text;
}

std::atomic<int> keys{0};
void count_key(unsigned) { ++keys; }
std::atomic<int> last_keys{0};
void count_last_key(unsigned) { ++last_keys; }
}  // namespace

TEST(DisplayTransport, ThreadsReadingAtOnceGetTheirOwnReplies) {
    DisplayLink link;
    const uint16_t a[2] = {0x1111, 0x2222};
    const uint16_t b = 0x3333;
    ASSERT_EQ(0, dwin_var_write(0x7000, a, 2));
    ASSERT_EQ(0, dwin_var_write(0x7100, &b, 1));
    std::atomic<int> wrong{0}, failed{0};
    auto reader = [&](uint16_t vp, uint8_t n, const uint16_t* expected) {
        for (int i = 0; i < 150; ++i) {
            uint16_t got[2] = {0, 0};
            if (dwin_var_read_words(vp, got, n) != 0) {
                ++failed;
                continue;
            }
            for (uint8_t k = 0; k < n; ++k)
                if (got[k] != expected[k]) ++wrong;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(reader, 0x7000, 2, a);
    threads.emplace_back(reader, 0x7100, 1, &b);
    threads.emplace_back([&] {
        // A writer between the readers: its acknowledgements are nobody's reply.
        for (uint16_t i = 0; i < 150; ++i) dwin_var_write(0x7200, &i, 1);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 150; ++i) {
            uint16_t id = 0;
            if (dwin_system_page(&id) != 0) ++failed;
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, failed.load());
    // The replies went to their readers and were not queued as uploads.
    EXPECT_EQ(0u, link.display().queue_length());
}

TEST(DisplayTransport, ALongWriteGoesOutInFramesOfAtMost61Words) {
    DisplayLink link;
    std::vector<uint16_t> w(255);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>(i + 1);
    const uint64_t before = link.sim().frames(0x82);
    ASSERT_EQ(0, dwin_var_write(0x7300, w.data(), 63));
    link.settle();
    EXPECT_EQ(before + 2, link.sim().frames(0x82));
    EXPECT_EQ(std::vector<uint16_t>(w.begin(), w.begin() + 63), link.sim().read(0x7300, 63));
    ASSERT_EQ(0, dwin_var_write(0x7400, w.data(), 255));
    link.settle();
    EXPECT_EQ(before + 2 + 5, link.sim().frames(0x82));
    EXPECT_EQ(w, link.sim().read(0x7400, 255));

    // The cell bar record: 126 bytes to 0x5500 arrive whole.
    Records rec;
    rec.attach(link.display(), 0xF003);
    std::vector<uint16_t> bars(63);
    for (size_t i = 0; i < bars.size(); ++i) bars[i] = static_cast<uint16_t>(1000 + i);
    ASSERT_EQ(0, link.display().dwin_interface_send(0xF003, 0x5500, bars.data(), 126));
    link.pump();
    link.settle();
    EXPECT_EQ(bars, link.sim().read(0x5500, 63));
    EXPECT_EQ(1u, rec.by_iface[0xF003].size());
}

TEST(DisplayTransport, StatusRecordsReplaceTheirWaitingOnesWhileEventsKeepOrder) {
    DisplayLink link(false);
    DwinDisplay& d = link.display();
    Records rec;
    for (uint16_t iface : kStatus) rec.attach(d, iface);
    rec.attach(d, 0xF200);
    d.reset_queue_peak();
    uint32_t events = 0;
    for (uint32_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(0, d.dwin_interface_send(kStatus[i % kStatus.size()], 0, &i, sizeof(i)));
        if (i % 100 == 0) {
            ASSERT_EQ(0, d.dwin_interface_send(0xF200, 1, &events, sizeof(events)));
            ++events;
        }
    }
    EXPECT_LE(d.queue_peak(), kStatus.size() + events);
    link.pump();
    for (size_t k = 0; k < kStatus.size(); ++k) {
        const auto& got = rec.by_iface[kStatus[k]];
        ASSERT_EQ(1u, got.size()) << std::hex << kStatus[k];
        // The newest record of the burst for that interface.
        EXPECT_EQ(k + kStatus.size() * ((1999 - k) / kStatus.size()), u32_of(got[0])) << std::hex << kStatus[k];
    }
    const auto& ev = rec.by_iface[0xF200];
    ASSERT_EQ(events, ev.size());
    for (uint32_t e = 0; e < events; ++e) EXPECT_EQ(e, u32_of(ev[e]));
}

TEST(DisplayTransport, RecordsPostedFromManyThreadsWhileTheDisplayThreadRuns) {
    DisplayLink link;
    DwinDisplay& d = link.display();
    Records rec;
    for (uint16_t iface : kStatus) rec.attach(d, iface);
    rec.attach(d, 0xF200);
    std::atomic<bool> stop{false};
    std::thread display_thread([&] {
        while (!stop) {
            d.dwin_ui_process_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        d.dwin_ui_process_pending();
    });
    constexpr uint32_t kThreads = 4, kEvents = 200;
    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (uint32_t i = 0; i < kEvents; ++i) {
                const uint32_t ev = t << 16 | i;
                d.dwin_interface_send(0xF200, 1, &ev, sizeof(ev));
                for (uint16_t iface : kStatus) d.dwin_interface_send(iface, 0x6800, &ev, sizeof(ev));
            }
        });
    }
    for (auto& p : posters) p.join();
    stop = true;
    display_thread.join();
    // Every event arrived, in each thread's order; no status interface fell behind its newest record.
    std::vector<uint32_t> next(kThreads, 0);
    for (const auto& r : rec.by_iface[0xF200]) {
        const uint32_t ev = u32_of(r);
        ASSERT_LT(ev >> 16, kThreads);
        EXPECT_EQ(next[ev >> 16], ev & 0xFFFF);
        next[ev >> 16] = (ev & 0xFFFF) + 1;
    }
    for (uint32_t t = 0; t < kThreads; ++t) EXPECT_EQ(kEvents, next[t]);
    for (uint16_t iface : kStatus) {
        ASSERT_FALSE(rec.by_iface[iface].empty());
        EXPECT_EQ(kEvents - 1, u32_of(rec.by_iface[iface].back()) & 0xFFFF) << std::hex << iface;
    }
    EXPECT_EQ(0u, d.queue_length());
}

TEST(DisplayTransport, AnUnpluggedDisplayFailsAReadWithinSeconds) {
    DisplayLink link;
    link.sim().set_silent(true);
    const auto t0 = std::chrono::steady_clock::now();
    uint16_t id = 0;
    EXPECT_EQ(1, dwin_system_page(&id));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 5.0) << "the exchange lock is given back after a few half-second waits";
    // The exchange lock is free again: writes go out at once.
    const uint16_t v = 1;
    EXPECT_EQ(0, dwin_var_write(0x7500, &v, 1));
    link.sim().set_silent(false);
    EXPECT_EQ(0, dwin_system_page(&id));
}

TEST(DisplayTransport, APortThatCannotBeOpenedIsTriedAgain) {
    DisplayLink link(false);
    EXPECT_EQ(-3, link.open_port());
    EXPECT_TRUE(dwin_initialised()) << "the library is set up without a port";
    EXPECT_FALSE(link.display().port_is_open());
    // Without a port, transfers fail at once.
    const uint16_t v = 5;
    EXPECT_EQ(2, dwin_var_write(0x7600, &v, 1));
    ASSERT_TRUE(link.start_sim());
    ASSERT_TRUE(wait_until(15000, [&] { return link.display().port_is_open(); }));
    EXPECT_EQ(0, dwin_var_write(0x7600, &v, 1));
    link.settle();
    EXPECT_EQ((std::vector<uint16_t>{5}), link.sim().read(0x7600, 1));

    // The display goes away and comes back: the port is opened anew.
    link.sim().stop();
    ASSERT_TRUE(wait_until(15000, [&] { return !link.display().port_is_open(); }));
    ASSERT_TRUE(link.start_sim());
    ASSERT_TRUE(wait_until(15000, [&] { return link.display().port_is_open(); }));
    uint16_t back = 0;
    EXPECT_EQ(0, dwin_var_read_words(0x7600, &back, 1));
    EXPECT_EQ(5, back);
}

TEST(DisplayTransport, UploadsSurviveNoiseAndChunks) {
    DisplayLink link;
    keys = 0;
    dwin_button* key = dwin_button_create(DWIN_ALL_PAGE, 0x7700, count_key);
    const std::vector<uint8_t> upload = {0x5A, 0xA5, 0x06, 0x83, 0x77, 0x00, 0x01, 0x00, 0x01};
    const std::vector<uint8_t> noisy = {0x00, 0x13, 0x5A, 0x5A, 0xA5, 0x02, 0x5A, 0xA5, 0x06,
                                        0x83, 0x77, 0x00, 0x01, 0x00, 0x01};
    ASSERT_TRUE(link.sim().send_raw(noisy));
    // One upload in two chunks.
    ASSERT_TRUE(link.sim().send_raw(std::vector<uint8_t>(upload.begin(), upload.begin() + 4)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(link.sim().send_raw(std::vector<uint8_t>(upload.begin() + 4, upload.end())));
    // A last upload to another key: once it is dispatched, every byte before it has been framed.
    last_keys = 0;
    dwin_button* last = dwin_button_create(DWIN_ALL_PAGE, 0x7701, count_last_key);
    ASSERT_TRUE(link.sim().send_raw({0x5A, 0xA5, 0x06, 0x83, 0x77, 0x01, 0x01, 0x00, 0x01}));
    EXPECT_TRUE(wait_until(15000, [&] {
        link.pump();
        return last_keys.load() == 1;
    }));
    EXPECT_EQ(2, keys.load());
    dwin_button_delect(last);
    dwin_button_delect(key);
}

TEST(DisplayTransport, UploadsToTheInterfaceAddressesNeverReachTheirHandlers) {
    LogCapture log("display-forged", 256);
    DisplayLink link;
    DwinDisplay& d = link.display();
    Records rec;
    const std::vector<uint16_t> interfaces = {0xF000, 0xF004, 0xF100, 0xF200, 0xF800};
    for (uint16_t iface : interfaces) rec.attach(d, iface);
    keys = 0;
    dwin_button* key = dwin_button_create(DWIN_ALL_PAGE, 0x7800, count_key);

    // A display that sends uploads shaped to pass for what the controller posts to itself: an
    // automatic-stop notice (2009, reason 3) on 0xF200 and a record on every other interface. An
    // upload's first word lands where a record's address lies (0x6800), its others as the record.
    const uint32_t stop_notice[2] = {2009, 3};
    for (uint16_t iface : interfaces) {
        const uint8_t head[9] = {0x5A, 0xA5, 14, 0x83, static_cast<uint8_t>(iface >> 8),
                                 static_cast<uint8_t>(iface & 0xFF), 5, 0x68, 0x00};
        std::vector<uint8_t> up(sizeof(head) + sizeof(stop_notice));
        std::memcpy(up.data(), head, sizeof(head));
        std::memcpy(up.data() + sizeof(head), stop_notice, sizeof(stop_notice));
        ASSERT_EQ(dwin_frame_kind::var_data, dwin_frame_check(up.data(), up.size()));
        ASSERT_TRUE(link.sim().send_raw(up));
    }
    // Then a touch of a real key.
    ASSERT_TRUE(link.sim().key(0x7800, 1));
    ASSERT_TRUE(wait_until(15000, [&] {
        link.pump();
        return keys.load() == 1;
    })) << "the key after the forged records is taken";
    link.pump();
    for (uint16_t iface : interfaces) {
        EXPECT_TRUE(rec.by_iface[iface].empty()) << std::hex << iface;
        EXPECT_TRUE(log.logged("DWIN upload to interface 0x" + hex4(iface) + " dropped")) << hex4(iface);
    }
    link.settle();
    EXPECT_EQ((std::vector<uint16_t>{0, 0}), link.sim().read(0x6800, 2)) << "nothing was written for them";

    // The controller's own records still reach them.
    ASSERT_EQ(0, d.dwin_interface_send(0xF200, 0, stop_notice, sizeof(stop_notice)));
    link.pump();
    ASSERT_EQ(1u, rec.by_iface[0xF200].size());
    EXPECT_EQ(2009u, u32_of(rec.by_iface[0xF200][0]));
    dwin_button_delect(key);
}
