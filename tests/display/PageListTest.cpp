// The library's page list as the threads meet on it: the display thread creates the pages at start
// while a command entry on the host's or a Modbus thread may already switch pages, which looks a page up
// (the suite runs under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/Process.h"
#include "utilities/dwin/basic/dwin_init.h"
#include "utilities/dwin/basic/dwin_page.h"

namespace {
// Above the ids of the operator pages and of the other display tests.
constexpr uint16_t kFirst = 3000, kLast = 3254;
}  // namespace

TEST(PageList, LookupsWhileThePagesAreCreatedFindWholePagesOrNone) {
    std::atomic<bool> looking{false}, stop{false};
    std::atomic<int> wrong{0}, found_last{0};
    std::thread lookups([&] {
        looking = true;
        while (!stop.load()) {
            for (uint16_t id : {kFirst, static_cast<uint16_t>((kFirst + kLast) / 2), kLast}) {
                const dwin_page* p = dwin_page_get_from_id(id);
                if (p == nullptr) continue;
                if (p->id != id) ++wrong;
                if (id == kLast) ++found_last;
            }
        }
    });
    while (!looking.load()) std::this_thread::yield();
    // The library set up by the first page, as at a start that builds pages before the port is open.
    for (uint16_t id = kFirst; id <= kLast; ++id) ASSERT_NE(nullptr, dwin_page_create(id));
    EXPECT_TRUE(dwin_initialised());
    EXPECT_TRUE(wait_until(15000, [&] { return found_last.load() > 0; }));
    stop = true;
    lookups.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(kLast, dwin_page_get_from_id(kLast)->id);
}
