// Whole cycles through krv-host and the simulated instrument: every order with one and with three
// repeats, the phase records, the rest events and the end-of-test notices.
#include <gtest/gtest.h>

#include "controller/iface_control.h"
#include "cycle/CycleStation.h"

namespace {
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

// krv-host's run: the longest a whole cycle may take, well within CTest's time-out of 300 s.
constexpr int kRunForS = 150;

std::string document(const cycle_start_parm& p) { return cycle_control_document(21, &p); }

// The last lines of a text (the end of a controller log, shown when a wait fails).
std::string last_lines(const std::string& text, size_t n) {
    size_t at = text.size();
    for (size_t k = 0; k <= n && at != std::string::npos && at > 0; ++k) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

struct CycleCase {
    int order;
    int repeats;
    const char* states;  // the state machine's path
    const char* phases;  // the phase of each test record and notice: d discharge, c charge
    std::vector<int> rest_counters;  // the counter in the title of each rest event (after a discharge)
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << "order " << c.order << " x" << c.repeats; }

class CycleOrders : public ::testing::TestWithParam<CycleCase> {};

std::string case_name(const ::testing::TestParamInfo<CycleCase>& info) {
    return "Order" + std::to_string(info.param.order) + "Repeat" + std::to_string(info.param.repeats);
}
}  // namespace

TEST_P(CycleOrders, RunsItsPhasesToAllDone) {
    const CycleCase& c = GetParam();
    CycleStation st(kRunForS);
    ASSERT_EQ(0, st.ctl_when_ready(21, document(cycle_settings(c.order, 0, c.repeats)))) << st.log();
    // The phases run at the pace of the machine (each ends by its capacity): under a loaded machine or
    // a sanitizer three repeats take minutes. The wait ends as soon as the cycle is done, or when the
    // station's run is over (a phase that never reaches its capacity then fails here, with its log,
    // within CTest's time-out).
    ASSERT_TRUE(st.wait_state("ALL_DONE", 1, kRunForS * 1000)) << join(st.states()) << "\n" << last_lines(st.log(), 80);
    EXPECT_EQ(c.states, join(st.states()));

    // One test record and one notice per phase, each phase ended by its capacity limit; only the
    // last notice says that the cycle is over.
    const std::string phases = c.phases;
    ASSERT_TRUE(wait_until(15000, [&] { return st.notices().size() == phases.size(); }));
    const std::vector<std::string> notices = st.notices();
    const std::vector<TestRecordRow> records = st.test_records();
    ASSERT_EQ(phases.size(), records.size());
    for (size_t k = 0; k < phases.size(); ++k) {
        const bool charge = phases[k] == 'c';
        EXPECT_EQ(charge ? 1 : 0, records[k].data_type) << k;
        EXPECT_EQ(3, records[k].stop_reason) << k;
        EXPECT_GT(records[k].capacity, 0) << k;
        EXPECT_TRUE(contains(notices[k], std::string("&mode=") + (charge ? "1" : "0"))) << notices[k];
        EXPECT_TRUE(contains(notices[k], "&work_id=" + std::to_string(records[k].work_id) + "&")) << notices[k];
        const bool last = k + 1 == phases.size();
        EXPECT_TRUE(contains(notices[k], last ? "&cycle_over=1" : "&cycle_over=0")) << notices[k];
    }

    // A rest event follows each discharge that is followed by a rest; none follows a charge.
    std::vector<int> counters;
    for (const Json::Value& e : st.records("ReportDeviceEvent")) {
        const std::string title = e["title"].asString();
        if (title.compare(0, 7, "循环 ") != 0) continue;
        EXPECT_EQ(0u, e["data_id"].asUInt());
        EXPECT_TRUE(contains(title, " 自动放电到充电")) << title;
        EXPECT_EQ("自动延时保护等待 0 秒", e["detail"].asString());
        counters.push_back(std::atoi(title.c_str() + 7));
    }
    EXPECT_EQ(c.rest_counters, counters);

    // The block: no cycle running, the repeats counted, the string off both paths.
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_u32(5376) == 10u; }));
    EXPECT_EQ(0, st.block_u8(5162));
    EXPECT_EQ(0, st.block_i16(5167));
    EXPECT_EQ(c.order == 3 ? 1 : c.repeats, st.block_i16(5169));
    EXPECT_EQ(0, st.stop());
}

INSTANTIATE_TEST_SUITE_P(
    CycleEndToEnd, CycleOrders,
    ::testing::Values(CycleCase{1, 1, "CHG_RUN WAIT DSG_RUN ALL_DONE", "cd", {}},
                      CycleCase{1, 3, "CHG_RUN WAIT DSG_RUN WAIT CHG_RUN WAIT DSG_RUN WAIT CHG_RUN WAIT DSG_RUN ALL_DONE",
                                "cdcdcd", {1, 2}},
                      CycleCase{2, 1, "DSG_RUN WAIT CHG_RUN ALL_DONE", "dc", {0}},
                      CycleCase{2, 3, "DSG_RUN WAIT CHG_RUN WAIT DSG_RUN WAIT CHG_RUN WAIT DSG_RUN WAIT CHG_RUN ALL_DONE",
                                "dcdcdc", {0, 1, 2}},
                      CycleCase{3, 1, "CHG_RUN WAIT DSG_RUN ALL_DONE", "cd", {}},
                      CycleCase{3, 3, "CHG_RUN WAIT DSG_RUN WAIT CHG_RUN ALL_DONE", "cdc", {1}}),
    case_name);
