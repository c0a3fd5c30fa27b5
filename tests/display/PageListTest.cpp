// The library core: its page list as the threads meet on it (the display thread creates the pages at
// start while a command entry on the host's or a Modbus thread may already switch pages, which looks a
// page up; the suite runs under ThreadSanitizer too), and its assertions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "support/OutputCapture.h"
#include "support/Process.h"
#include "utilities/dwin/basic/dwin_init.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_parse.h"
#include "utilities/dwin/basic/dwin_trans.h"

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

// A precondition that fails prints the library's assertion line with the condition and the call
// carries on: a write of no words at all, and a second parser for a widget kind that has one.
TEST(LibraryAssertions, PrintTheConditionAndCarryOn) {
    if (!dwin_initialised()) dwin_init();
    OutputCapture out;
    EXPECT_EQ(RET_FAIL, dwin_var_write(0x1000, nullptr, 1));
    EXPECT_EQ(RET_EOK, dwin_parse_add(DWIN_WIDGET_TYPE_BUTTON, [](dwin_obj*, uint8_t*, uint16_t) {}));
    // The second button parser is taken out again (the registry runs in order: it is the last).
    dwin_parser* second = dwin_list_entry<dwin_parser>(dwin.parsers.prev);
    EXPECT_EQ(DWIN_WIDGET_TYPE_BUTTON, second->type);
    EXPECT_EQ(RET_EOK, dwin_parse_unregister(second));
    dwin_parse_delect(second);
    std::fflush(stdout);
    EXPECT_TRUE(out.has("Assertion failed: data != CC_NULL, file: ")) << out.text();
    EXPECT_TRUE(out.has("Assertion failed: parse == CC_NULL, file: ")) << out.text();
}
