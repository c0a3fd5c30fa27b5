// A host's cycle start that lands while the display is still being built: the discharge set-up's second
// holds back the cycle set-up after it on this instrument too, and the cycle set-up then finds a cycle
// running, which keeps the settings the host started it with.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "controller/iface_control.h"
#include "cycle/CycleStation.h"
#include "support/Text.h"

namespace {
// The time of day (ms) of the first log line that holds `part`; -1 without one.
long long logged_at_ms(const std::string& log, const std::string& part) {
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(part) == std::string::npos) continue;
        int h = 0, m = 0, s = 0, ms = 0;
        const size_t at = line.find(' ');
        if (at == std::string::npos || std::sscanf(line.c_str() + at + 1, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
        return ((h * 60LL + m) * 60 + s) * 1000 + ms;
    }
    return -1;
}
}  // namespace

TEST(CycleStartUp, AHostStartDuringTheSetUpsSecondKeepsItsSettings) {
    CycleStation st(60);
    // Rest of 2 minutes, 3 rounds, a discharge phase that outlasts the test.
    const cycle_start_parm settings = cycle_settings(2, 2, 3, 5.0f);
    ASSERT_EQ(0, st.ctl_before_startup_sync(21, cycle_control_document(21, &settings))) << st.log();
    ASSERT_TRUE(wait_until(30000, [&] { return contains(st.log(), "zephon_func init..."); })) << st.log();
    const std::string log = st.log();

    const long long dsg_setup = logged_at_ms(log, "] discharger_func init...");
    const long long chg_setup = logged_at_ms(log, "] charger_func init...");
    const long long started = logged_at_ms(log, "循环状态机 -> 放电运行(DSG_RUN)");
    const long long cycle_setup = logged_at_ms(log, "cycle_func init...");
    ASSERT_TRUE(dsg_setup >= 0 && chg_setup >= 0 && started >= 0 && cycle_setup >= 0) << log;
    // The discharge set-up waits its second on the cycle instrument as well ...
    EXPECT_GE(chg_setup - dsg_setup, 1000) << log;
    // ... so the host's start came before the cycle set-up, which leaves the running cycle alone.
    ASSERT_LT(started, cycle_setup) << "the start did not land during the set-up\n" << log;
    EXPECT_TRUE(contains(log, "cycle_func: a test runs")) << log;
    EXPECT_FALSE(contains(log, "action=20")) << "no parameter sync reached the running cycle\n" << log;
    EXPECT_EQ(120, st.block_i16(5165));  // the host's rest
    EXPECT_EQ(3, st.block_i16(5167));    // and rounds
}
