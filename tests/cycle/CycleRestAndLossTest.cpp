// The rest between two phases, an exit during the rest, and the loss of a module during each phase,
// through krv-host and the simulated instrument.
#include <gtest/gtest.h>

#include <chrono>

#include "controller/iface_control.h"
#include "cycle/CycleStation.h"
#include "support/Text.h"

namespace {
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

std::string document(const cycle_start_parm& p) { return cycle_control_document(21, &p); }

Json::Value sim_status(const CycleStation& st) {
    ProcessResult r = run_process({KRV_HOST_PATH, "sim", "--station", st.dir().path(), "status"});
    return parse_json(r.out);
}

// The output words written to the relay board (data id 101) from journal record `from` on.
std::vector<unsigned> relay_words(const CycleStation& st, size_t from) {
    std::vector<unsigned> out;
    const std::vector<Json::Value> recs = st.records("WriteDeviceCommand");
    for (size_t k = from; k < recs.size(); ++k)
        if (recs[k]["data_id"].asUInt() == 101u)
            out.push_back(parse_json(recs[k]["payload_text"].asString())["SetValue"].asUInt());
    return out;
}

// The relay board's output word as the simulated board holds it.
unsigned relay_output(const CycleStation& st) {
    const Json::Value sim = sim_status(st);
    for (const Json::Value& m : sim["modules"])
        if (m["data_id"].asUInt() == 101u) return m["output_word"].asUInt();
    return 0xFFFFu;
}

bool any_with_bit(const std::vector<unsigned>& words, unsigned bit) {
    for (unsigned w : words)
        if (w & (1u << bit)) return true;
    return false;
}
}  // namespace

// The rest is whole minutes: one rest of a minute, after which the charge phase starts by itself.
TEST(CycleRest, TheNextPhaseStartsWhenTheRestHasElapsed) {
    CycleStation st(180);
    ASSERT_EQ(0, st.ctl_when_ready(21, document(cycle_settings(2, 1, 1)))) << st.log();
    ASSERT_TRUE(st.wait_state("WAIT", 1, 60000)) << join(st.states());
    const auto rest_began = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_u8(5162) == 5; }));
    EXPECT_EQ(60, st.block_i16(5165));  // the length of the rest, not counted down
    EXPECT_EQ(2, st.block_i16(5171));   // the charge follows
    EXPECT_EQ(5u, st.block_u32(5376));
    bool found = false;
    for (const Json::Value& e : st.records("ReportDeviceEvent"))
        found = found || (e["title"].asString() == "循环 0 自动放电到充电" &&
                          e["detail"].asString() == "自动延时保护等待 60 秒");
    EXPECT_TRUE(found);

    // Nothing happens during the rest ...
    EXPECT_FALSE(st.wait_state("CHG_RUN", 1, 45000)) << join(st.states());
    // ... and the charge phase follows it.
    ASSERT_TRUE(st.wait_state("CHG_RUN", 1, 45000)) << join(st.states());
    EXPECT_GE(std::chrono::steady_clock::now() - rest_began, std::chrono::seconds(55));
    ASSERT_TRUE(st.wait_state("ALL_DONE", 1, 60000)) << join(st.states());
    EXPECT_EQ("DSG_RUN WAIT CHG_RUN ALL_DONE", join(st.states()));
    EXPECT_EQ(2u, st.test_records().size());
}

// A remote exit (code 224) during the rest ends the cycle through the state machine alone: no finish
// step runs, so no record changes and no notice goes out.
TEST(CycleRest, AnExitDuringTheRestEndsTheCycleWithoutANotice) {
    CycleStation st(120);
    ASSERT_EQ(0, st.ctl_when_ready(21, document(cycle_settings(2, 1, 2)))) << st.log();
    ASSERT_TRUE(st.wait_state("WAIT", 1, 60000)) << join(st.states());
    ASSERT_TRUE(wait_until(15000, [&] { return st.notices().size() == 1u; }));
    const std::vector<TestRecordRow> before = st.test_records();
    ASSERT_EQ(1u, before.size());

    const size_t writes = st.records("WriteDeviceCommand").size();
    EXPECT_EQ(0, st.ctl(224, R"({"dsg_template_id":1,"chg_template_id":1})"));
    ASSERT_TRUE(st.wait_state("STANDBY", 1, 30000)) << join(st.states());
    EXPECT_EQ("DSG_RUN WAIT STANDBY", join(st.states()));
    ASSERT_TRUE(wait_until(15000, [&] { return contains(st.log(), "终止定时任务 TransToCharge"); }));
    EXPECT_TRUE(contains(st.log(), "控制命令运行完成: data_id=2002 action=24 ret=0"));
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_u32(5376) == 0u; }));
    EXPECT_EQ(0, st.block_u8(5162));
    EXPECT_EQ(0, st.block_i16(5167));
    EXPECT_EQ(0, st.block_i16(5171));
    EXPECT_EQ(0, st.block_i16(5169));  // the repeat counter keeps its value

    EXPECT_EQ(1u, st.notices().size());
    const std::vector<TestRecordRow> after = st.test_records();
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(before[0].stop_reason, after[0].stop_reason);
    EXPECT_EQ(before[0].test_time, after[0].test_time);
    // The charger switch (output 6) is open and the air switch was tripped (output 4 pulsed).
    EXPECT_TRUE(any_with_bit(relay_words(st, writes), 4));
    EXPECT_EQ(0u, relay_output(st) & ((1u << 6) | (1u << 4)));
}

// A module lost during a phase: the supervision sends the cycle exit (family 2002, action 24) with the
// module's reason, the phase ends in its fault state and the cycle is given up.
struct LossCase {
    const char* name;
    int order;
    const char* phase_state;  // the phase during which the module falls silent
    const char* module;       // its data id
    const char* fault_state;
    int reason;
    int data_type;  // 0 discharge record, 1 charge record
};

class CycleModuleLoss : public ::testing::TestWithParam<LossCase> {};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

TEST_P(CycleModuleLoss, EndsThePhaseInItsFaultStateAndGivesUpTheCycle) {
    const LossCase& c = GetParam();
    CycleStation st(150);
    // Long phases: neither ends by its capacity before the loss is found.
    ASSERT_EQ(0, st.ctl_when_ready(21, document(cycle_settings(c.order, 0, 2, 0.5f, 0.5f)))) << st.log();
    ASSERT_TRUE(st.wait_state(c.phase_state, 1, 15000)) << join(st.states());
    const size_t writes = st.records("WriteDeviceCommand").size();
    ASSERT_EQ(0, st.sim({c.module, "silent"}));

    ASSERT_TRUE(st.wait_state(c.fault_state, 1, 90000)) << join(st.states()) << st.log();
    EXPECT_EQ(std::string(c.phase_state) + " " + c.fault_state, join(st.states()));
    ASSERT_TRUE(wait_until(15000, [&] { return contains(st.log(), "控制命令运行完成: data_id=2002 action=24 ret=0"); }));
    EXPECT_EQ(1, count_of(st.log(), "控制命令运行完成: data_id=2002 action=24"));
    EXPECT_TRUE(contains(st.log(), c.data_type == 0 ? "FinishDischarge:Into FinishDischarge reason code:" +
                                                     std::to_string(c.reason)
                                               : "FinishCharge: other reason = " + std::to_string(c.reason)))
        << st.log();

    ASSERT_TRUE(wait_until(15000, [&] { return st.notices().size() == 1u; }));
    const std::string notice = st.notices()[0];
    EXPECT_TRUE(contains(notice, std::string("&mode=") + (c.data_type == 1 ? "1" : "0"))) << notice;
    EXPECT_TRUE(contains(notice, "&cycle_over=1")) << notice;
    const std::vector<TestRecordRow> records = st.test_records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(c.data_type, records[0].data_type);
    EXPECT_EQ(c.reason, records[0].stop_reason);
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_u8(5162) == 0; }));
    EXPECT_EQ(0, st.block_i16(5167));
    // The power path is opened: contactors (outputs 0-3) and charger switch (6) off, air switch tripped.
    EXPECT_TRUE(any_with_bit(relay_words(st, writes), 4));
    EXPECT_EQ(0u, relay_output(st) & 0x5Fu);
}

INSTANTIATE_TEST_SUITE_P(CycleEndToEnd, CycleModuleLoss,
                         ::testing::Values(LossCase{"DischargeUnitInTheDischargePhase", 2, "DSG_RUN", "111",
                                                    "DSG_FAULT", 14, 0},
                                           LossCase{"ChargerInTheChargePhase", 1, "CHG_RUN", "121", "CHG_FAULT", 15,
                                                    1}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });
