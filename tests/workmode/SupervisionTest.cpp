/*
 * Builds a DischargerBasic over a fixed set of modules, sets how long ago each was last heard
 * from, and runs the communication check. Silent modules become bits of an offline mask, the mask
 * becomes one reason code, and during a test that reason goes into a single exit command, caught
 * here in `queued`. Silence is measured in wall-clock seconds from the host's cache, while the
 * retry of an exit runs on the manual clock, so a test moves the two separately. build() has to
 * come first in a test that uses the mode.
 */
#include <ctime>

#include "WorkmodeFixture.h"
#include "workmode/DischargerBasic.h"

namespace {
// Data ids for the device list; they also form the keys of the time entries in the host's cache.
enum : uint32_t {
    kRelay = 700,
    kBoard1 = 701,
    kBoard2 = 702,
    kCells = 703,
    kUnitLv = 710,
    kUnitHv = 711,
    kCharger = 720,
};

class Supervision : public WorkmodeTest {
protected:
    void build(bool with_relay = true, bool with_cells = true) {
        if (with_relay) add(kRelay, "qnrkd", "{\"addr\":1}");
        add(kBoard1, "qnrvolcur", "{\"addr\":2,\"param1\":1,\"param2\":1}");
        add(kBoard2, "qnrvolcur", "{\"addr\":3,\"param1\":1,\"param2\":1}");
        if (with_cells) add(kCells, "qnrmcc", "{}");
        add_unit(kUnitLv, "qnrchargerdsg", 1, 0);
        add_unit(kUnitHv, "qnrchargerdsg", 11, 0);
        add_unit(kCharger, "qnrchargerfsbkwi", 1, 1);
        // A module without a time entry counts as lost, so each gets a fresh one before the first
        // check. Entries for modules left out of the list do no harm.
        for (uint32_t id : {kRelay, kBoard1, kBoard2, kCells, kUnitLv, kUnitHv, kCharger}) age(id, 0);
        mode.reset(new DischargerBasic(host, ctx, devices, 0));
        mode->core.mono_clock = clock.fn();
        // Takes the place of the real command queue. Refused commands are recorded too, so the
        // size of `queued` counts attempts. 1 means accepted and 0 refused.
        mode->core.submit_command = [this](int64_t family, int action, const std::string& text) {
            queued.push_back(std::to_string(family) + "/" + std::to_string(action) + " " + text);
            return accept ? 1 : 0;
        };
    }
    // The module's last communication `seconds` ago.
    void age(uint32_t id, long seconds) {
        host->set_cache(std::to_string(id) + ":time", std::to_string(static_cast<long>(std::time(nullptr)) - seconds));
    }
    void check(int times = 1) {
        for (int i = 0; i < times; ++i) mode->DeviceCommCheck();
    }
    ManualClock clock;
    std::unique_ptr<DischargerBasic> mode;
    std::vector<std::string> queued;
    bool accept = true;
};
}  // namespace

// The limit is 60 seconds for the relay and meter boards, 120 for the cell monitor and 30 for
// discharge units and chargers.
TEST_F(Supervision, SilenceLimitsPerModule) {
    build();
    struct Case {
        uint32_t id;
        long limit;
        uint32_t bit;
    };
    // Bit 0 is the relay board, bits 1 and 2 the meter boards, bit 3 the cell monitor. Discharge
    // units start at bit 4 and chargers at bit 24, each plus the slot index: address 11 has index
    // 10 and so bit 14.
    const Case cases[] = {{kRelay, 60, 1u << 0},  {kBoard1, 60, 1u << 1},  {kBoard2, 60, 1u << 2},
                          {kCells, 120, 1u << 3}, {kUnitLv, 30, 1u << 4},  {kUnitHv, 30, 1u << 14},
                          {kCharger, 30, 1u << 24}};
    EXPECT_EQ(0u, mode->CheckDeviceCommunication());
    for (const Case& k : cases) {
        age(k.id, k.limit - 1);
        EXPECT_EQ(0u, mode->CheckDeviceCommunication()) << k.id;
        // Two seconds over and one second under the limit, not the limit itself: the wall clock
        // may step on between writing the entry and checking it.
        age(k.id, k.limit + 2);
        EXPECT_EQ(k.bit, mode->CheckDeviceCommunication()) << k.id;
        host->erase_cache(std::to_string(k.id) + ":time");  // no entry: lost as well
        EXPECT_EQ(k.bit, mode->CheckDeviceCommunication()) << k.id;
        // Fresh again, so that the next case sees only its own bit.
        age(k.id, 0);
    }
}

TEST_F(Supervision, LegacyReasons) {
    struct Case {
        uint32_t mask;
        int reason;
    };
    // When several modules are lost, one reason has to be picked. A charger (15) goes before a
    // discharge unit (14), a discharge unit before the relay board (17), and the cell monitor (18)
    // before a meter board (16). Bit 28 belongs to no module and gives 0.
    const Case cases[] = {{0, 0},
                          {1u << 0, 17},
                          {1u << 1, 16},
                          {1u << 2, 16},
                          {1u << 3, 18},
                          {(1u << 3) | (1u << 1), 18},
                          {device_comm::DischargerModule(19), 14},
                          {device_comm::DischargerModule(0) | 1u, 14},
                          {device_comm::ChargerModule(3) | device_comm::DischargerModule(2), 15},
                          {1u << 28, 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(k.reason, Discharger::LegacyReasonFromOfflineMask(k.mask)) << std::hex << k.mask;
        EXPECT_EQ(k.reason, device_comm::OfflineDataState(k.mask));
    }
    EXPECT_EQ(1u << 23, device_comm::DischargerModule(19));
    // Index 20 would land on bit 24, the first charger's bit, so an index past the end gives no
    // bit at all. The same holds for charger index 4.
    EXPECT_EQ(0u, device_comm::DischargerModule(20));
    EXPECT_EQ(1u << 27, device_comm::ChargerModule(3));
    EXPECT_EQ(0u, device_comm::ChargerModule(4));
}

// Follows one outage from the first missed limit to recovery. An accepted exit sets a latch, which
// keeps the following checks from queueing the same command again.
TEST_F(Supervision, LostUnitDuringDischargeQueuesOneExit) {
    build();
    mode->run_state = DSG_RUN;
    age(kUnitLv, 31);
    check();
    EXPECT_EQ(1u << 4, mode->GetDeviceOfflineMask());
    ASSERT_EQ((std::vector<std::string>{"2000/4 {\"reason_code\":14}\n"}), queued);
    EXPECT_EQ(14, mode->work_data.dsg_start_status);
    EXPECT_EQ(14, mode->work_data.chg_start_status);
    EXPECT_TRUE(logged("DeviceCommCheck : 检测到设备离线，执行退出，model:0 state:1 mask:0x00000010"));
    EXPECT_TRUE(logged("DeviceCommCheck : offline_mask:0x00000010 previous_mask:0x00000000 reason:14"));
    EXPECT_TRUE(logged("DeviceCommCheck : 第1低压放电模块离线"));
    // The same outage: nothing more is queued; the warning comes again at every tenth repeat.
    check(10);
    EXPECT_EQ(1u, queued.size());
    // One warning from the first check and one from the tenth repeat, so a long outage does not
    // fill the log.
    EXPECT_EQ(2, count_logged("DeviceCommCheck : offline_mask:0x00000010"));
    // A queued exit that did not end the test is queued again once the retry time has passed.
    clock.advance(std::chrono::seconds(Discharger::kExitRetrySeconds));
    check();
    EXPECT_EQ(2u, queued.size());
    // Recovery: the latch clears, the mask goes to 0, the block keeps the reason.
    age(kUnitLv, 0);
    check();
    EXPECT_EQ(0u, mode->GetDeviceOfflineMask());
    EXPECT_TRUE(logged("DeviceCommCheck : 通讯恢复，previous_mask:0x00000010"));
    EXPECT_EQ(14, mode->work_data.dsg_start_status);
    // The ready flag is set by this check, the first one that found every module present.
    EXPECT_TRUE(mode->IsDeviceCommunicationReady());
    EXPECT_FALSE(mode->core.comm_exit_dispatched.load());
}

TEST_F(Supervision, RefusedExitIsQueuedAgainAtTheNextCheck) {
    build();
    mode->run_state = CHG_RUN;
    mode->core.work_model = 2;
    // Charger and high-voltage unit are both lost; the queued reason is 15 because the charger
    // goes first.
    age(kCharger, 40);
    age(kUnitHv, 40);
    accept = false;
    check();
    EXPECT_EQ(1u, queued.size());
    EXPECT_TRUE(logged("DeviceCommCheck : 通讯离线退出失败，model:2 state:6 ret:1"));
    // A refused command must not set the latch. The next check then tries again at once, without
    // the clock having moved.
    EXPECT_FALSE(mode->core.comm_exit_dispatched.load());
    accept = true;
    check();
    ASSERT_EQ(2u, queued.size());
    EXPECT_EQ("2001/14 {\"reason_code\":15}\n", queued[1]);
    check();
    EXPECT_EQ(2u, queued.size());
}

// In these states no test is running, so nothing has to be ended. The mask and the reason in the
// block are updated all the same.
TEST_F(Supervision, OutageOutsideATestQueuesNothing) {
    build();
    for (E_DEVICE_RUN_STATE s : {STANDBY, DSG_DONE, CHG_DONE, DSG_FAULT, ALL_DONE}) {
        mode->run_state = s;
        age(kBoard2, 61);
        check();
        EXPECT_TRUE(queued.empty()) << s;
        EXPECT_EQ(1u << 2, mode->GetDeviceOfflineMask());
        EXPECT_EQ(16, mode->work_data.dsg_start_status);
        EXPECT_FALSE(mode->core.comm_exit_dispatched.load());
    }
    EXPECT_FALSE(mode->IsDeviceCommunicationReady());  // no check found every module yet
}

TEST_F(Supervision, ExitCommandByModelStateAndCycleState) {
    build();
    struct Case {
        int model;
        E_DEVICE_RUN_STATE state;
        uint8_t cycle_state;
        const char* expected;  // "" none
    };
    // Model 0 ends a discharge, 2 a charge, and 4, 5 and 11 an online test. Model 1 depends on
    // cycle_state: 1 gets the discharge exit, 2 the charge exit, and 0, 3 and 5 the exit of the
    // cycle itself. Model 7 has no exit command, so the call returns 1 and queues nothing.
    const Case cases[] = {
        {0, DSG_PAUSE, 0, "2000/4"}, {2, CHG_PAUSE, 0, "2001/14"}, {1, WAIT, 0, "2002/24"},
        {1, DSG_RUN, 3, "2002/24"},  {1, CHG_RUN, 5, "2002/24"},   {1, DSG_RUN, 1, "2000/4"},
        {1, CHG_PAUSE, 2, "2001/14"}, {4, DSG_RUN, 0, "2003/34"},  {5, CHG_RUN, 0, "2003/34"},
        {11, WAIT, 0, "2003/34"},    {7, DSG_RUN, 0, ""},
    };
    for (const Case& k : cases) {
        queued.clear();
        mode->core.work_model = k.model;
        mode->work_data.cycle_state = k.cycle_state;
        const int r = mode->DispatchCommunicationExit(k.state, 1u << 4);
        if (*k.expected) {
            EXPECT_EQ(0, r);
            ASSERT_EQ(1u, queued.size());
            EXPECT_EQ(std::string(k.expected) + " {\"reason_code\":14}\n", queued[0]);
        } else {
            EXPECT_EQ(1, r);
            EXPECT_TRUE(queued.empty());
            EXPECT_TRUE(logged("DeviceCommCheck : 不支持的退出设备型号:7"));
        }
    }
}

TEST_F(Supervision, CellMonitorProbeFollowsSideAndCheckSwitch) {
    build(false, false);  // no relay board, no cell monitor
    ASSERT_EQ("relay_none", mode->relay_model);
    EXPECT_EQ(nullptr, mode->relay);
    uint32_t mask = 0;
    mode->CheckRelayCommunication(mask, 1);
    EXPECT_EQ(0u, mask);  // the no-relay driver is never supervised
    struct Case {
        uint8_t work_kind;
        int32_t dsg_check, chg_check;
        bool dsg_side, chg_side;
        uint8_t enable;
        uint32_t expected;
    };
    // With no monitor in the list, a probe that runs always sets bit 3, the value 8. Kinds 0 and 2
    // are probed on the discharge side and kind 4 on the charge side, and there only while that
    // side's check switch is 0: a switch of 1 turns the probe off. An enable value of 2 turns it
    // off as well.
    const Case cases[] = {
        {0, 0, 0, true, false, 1, 8},  {2, 0, 0, true, false, 1, 8},  {1, 1, 0, true, false, 1, 0},
        {1, 0, 0, false, true, 1, 0},  {4, 0, 0, false, true, 1, 8},  {4, 0, 1, false, true, 1, 0},
        {4, 0, 0, true, false, 1, 0},  {0, 0, 0, true, true, 2, 0},   {6, 0, 0, true, true, 1, 0},
    };
    for (const Case& k : cases) {
        mode->work_data.work_kind = k.work_kind;
        mode->dsg_cell_check = k.dsg_check;
        mode->chg_cell_check = k.chg_check;
        // The probe adds its bit to the mask it is given, so a bit from the row before would
        // otherwise remain.
        mask = 0;
        mode->CheckBatteryCommunication(mask, k.dsg_side, k.chg_side, k.enable);
        EXPECT_EQ(k.expected, mask) << int(k.work_kind) << " " << k.dsg_check << k.chg_check;
    }
    // Once every module was present the ready flag stays set.
    mode->work_data.work_kind = 0;
    // Both switches turn the cell probe off. Otherwise the absent monitor would hold bit 3, and
    // the ready flag could not be set.
    mode->dsg_cell_check = 1;
    mode->chg_cell_check = 1;
    check();
    EXPECT_TRUE(mode->IsDeviceCommunicationReady());
    age(kBoard1, 100);
    check();
    EXPECT_NE(0u, mode->GetDeviceOfflineMask());
    EXPECT_TRUE(mode->IsDeviceCommunicationReady());
}
