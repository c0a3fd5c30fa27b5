// The lines the discharge, charge and cycle modes build from their own names at run time (the state
// machine's, the totals' before a finish folds them, the cycle's unit stop and the registered units'),
// as they reach the log: one table of the modes, each with its start and exit commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phases/PhaseStation.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"
#include "workmode/DischargerDsgChg.h"

namespace {
struct ModeCase {
    const char* name;
    int model;
    int start, exit;
    bool charge;
    std::vector<std::string> lines;  // from the start to the end of the exit
};

std::unique_ptr<Discharger> make_mode(PhaseStation& st, int model) {
    if (model == 2) return st.make<DischargerCharger>(2);
    if (model == 1) return st.make<DischargerDsgChg>(1);
    return st.make<DischargerDsg>(0);
}
}  // namespace

TEST(ModeLines, TheLinesBuiltFromTheModesNamesReachTheLog) {
    const ModeCase cases[] = {
        {"discharge", 0, 1, 4, false,
         {"DSG 状态机 -> 运行(RUNNING)", "DSG 当前结束放电，容量和时间累加，:total_discharge_ah:", "DSG 状态机 -> 待机(STANDBY)"}},
        {"charge", 2, 11, 14, true,
         {"CHG 状态机 -> 运行(RUNNING)", "CHG 当前结束充电，容量和时间累加，:total_charge_ah:", "CHG 状态机 -> 待机(STANDBY)"}},
        {"cycle discharge", 1, 1, 4, false,
         {"low discharge module finish runing", "low discharge module finish over",
          "DSG_CHG 当前结束放电，容量和时间累加，:total_discharge_ah:"}},
        {"cycle charge", 1, 11, 14, true, {"DSG_CHG 当前结束充电，容量和时间累加，:total_charge_ah:"}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PhaseStation st;
        const size_t built = st.capture.mark();
        auto mode = make_mode(st, c.model);
        // The registered units, by their level's name.
        EXPECT_TRUE(st.capture.logged("编号:1 低压放电仪型号: qnrchargerdsg 版本号:0", built));
        EXPECT_TRUE(st.capture.logged("低压放电仪型号: qnrchargerdsg 注册成功", built));
        send(*mode, 102, board_frame(50.0f, 0.0f));
        send(*mode, 121, module_frame(50.0f, 0.0f));
        send(*mode, 122, module_frame(50.0f, 0.0f));
        const size_t mark = st.capture.mark();
        ASSERT_EQ(0, mode->DeviceIoControl(0, c.start, c.charge ? charge_settings(c.model) : long_discharge_settings(c.model)));
        ASSERT_EQ(0, mode->DeviceIoControl(0, c.exit, "{\"reason_code\":0}"));
        for (const std::string& line : c.lines) EXPECT_TRUE(st.capture.logged(line, mark)) << line;
        mode->end_notices().drain();
    }
}
