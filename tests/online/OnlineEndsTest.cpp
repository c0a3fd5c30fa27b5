// The ends of the online modes' discharge and charge on their own (the rig of OnlineRig.h). What the
// host hears of each end, what the end of the whole test logs, the online charge command whose start is
// refused after its wait, the KWI/KWO charge data and the frames of the KWO's unit that is also its
// charger.
#include "online/OnlineRig.h"

#include "app/records/app_manage_continue.h"
#include "support/ForwardingHost.h"

// Each end of an online discharge tells the host how it ended, under the first discharge unit's data
// id; every end of the whole test logs its cause before the switching that ends it.
TEST_F(OnlineEnds, EveryEndOfADischargeReportsItsEventAndAHardStopLogsItsCause) {
    struct Case {
        const char* name;
        std::function<int(DischargerOnline&)> end;
        int work_mode;
        E_Zephon_RUN_STATE state;
        const char* title;
        const char* detail;
        const char* cause;  // the hard stop's line, null: no hard stop
        int code;
    };
    const Case cases[] = {
        {"a stop pauses", [](DischargerOnline& m) { return m.DeviceIoControl(0, STATUS_UPS_STOP, ""); }, 0,
         ZEPHON_DSG_PAUSE, "手动停止放电", "当前手动停止放电", nullptr, 1},
        {"an exit", [](DischargerOnline& m) { return m.DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"); },
         0, ZEPHON_STANDBY, "手动退出放电", "当前手动退出放电", "FinishDischarge ：彻底终止，手动退出 0", 0},
        {"a reached capacity in online mode: the wait", [](DischargerOnline& m) { return m.FsmOnEvent(ZEPHON_EV_DSG_LIMIT, 3, 1); },
         0, ZEPHON_WAIT, "条件退出放电", "条件到退出放电 退出代码:3", nullptr, 3},
        {"an outage in offline mode", [](DischargerOnline& m) { return m.FsmOnEvent(ZEPHON_EV_DSG_LIMIT, 9, 1); },
         1, ZEPHON_DSG_DONE, "条件退出放电", "条件到退出放电 退出代码:9",
         "FinishDischarge ：彻底终止，UPS离线模式 9", 9},
        {"an over-current", [](DischargerOnline& m) { return m.FsmOnEvent(ZEPHON_EV_DSG_LIMIT, 13, 1); }, 0,
         ZEPHON_DSG_DONE, "条件退出放电", "条件到退出放电 退出代码:13", "FinishDischarge ：彻底终止，电流保护 13", 13},
        {"the board's temperature", [](DischargerOnline& m) { return m.FinishDischarge(8); }, 0, ZEPHON_DSG_FAULT,
         "条件退出放电", "条件到退出放电 退出代码:8", "FinishDischarge ：彻底终止，温度保护 8", 8},
        {"a lost relay board", [](DischargerOnline& m) { return m.DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":17}"); },
         0, ZEPHON_DSG_FAULT, "条件退出放电", "条件到退出放电 退出代码:17", "FinishDischarge ：彻底终止，设备离线 17", 17},
    };
    for (int model : kModels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(model) + ": " + c.name);
            mode(model, 15000);  // the wait of a reached condition is left by an exit
            run_discharge(model, c.work_mode);
            host->clear_calls();
            const size_t mark = capture.mark();
            EXPECT_EQ(0, c.end(*online));
            EXPECT_EQ(c.state, online->run_state()) << online->StateName();
            expect_one_end_event(*this, c.title, c.detail, 111);
            const std::string code_line = "FinishDischarge 彻底终止:终止代码 " + std::to_string(c.code);
            EXPECT_EQ(c.cause != nullptr, capture.logged(code_line, mark)) << code_line;
            if (c.cause != nullptr) {
                EXPECT_TRUE(capture.logged(c.cause, mark)) << c.cause;
            }
            if (c.work_mode != 0) {
                EXPECT_TRUE(capture.logged(model == 5 ? "Zephon设备，离线模式，充放电彻底终止...:1"
                                                      : std::string(model == 4 ? "KWI" : "KWO") +
                                                            "设备，离线模式，充放电彻底终止...",
                                           mark));
            }
            online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
        }
    }
}

// Each end of an online charge tells the host how it ended, under the first charger's data id, before
// anything is switched; an end that is no pause ends the whole test with its cause in the log.
TEST_F(OnlineEnds, EveryEndOfAChargeReportsItsEventAndAHardStopLogsItsCause) {
    struct Case {
        const char* name;
        std::function<int(DischargerOnline&)> end;
        E_Zephon_RUN_STATE state;
        const char* title;
        const char* detail;
        const char* cause;
        int code;
    };
    const Case cases[] = {
        {"a stop pauses", [](DischargerOnline& m) { return m.FsmOnEvent(ZEPHON_EV_CHG_STOP, 0, 1); }, ZEPHON_CHG_PAUSE,
         "手动停止充电", "当前手动停止充电", nullptr, 1},
        {"an exit", [](DischargerOnline& m) { return m.DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"); },
         ZEPHON_STANDBY, "手动退出充电", "当前手动退出充电", "FinishDischarge ：彻底终止，手动退出 0", 0},
        {"the short-circuit current", [](DischargerOnline& m) { return m.FsmOnEvent(ZEPHON_EV_CHG_LIMIT, 10, 1); },
         ZEPHON_ALL_DONE, "条件退出充电", "当前其他退出充电", "FinishDischarge ：彻底终止，设备离线 10", 10},
        {"an over-voltage", [](DischargerOnline& m) { return m.FsmOnEvent(ZEPHON_EV_CHG_LIMIT, 12, 1); },
         ZEPHON_ALL_DONE, "条件退出充电", "当前其他退出充电", "FinishDischarge ：彻底终止，电压保护 12", 12},
        {"a lost charger", [](DischargerOnline& m) { return m.DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":15}"); },
         ZEPHON_CHG_FAULT, "条件退出充电", "当前其他退出充电", "FinishDischarge ：彻底终止，设备离线 15", 15},
    };
    for (int model : kModels) {
        const uint32_t charger = model == 11 ? 111 : 121;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(model) + ": " + c.name);
            mode(model);
            run_charge(model);
            host->clear_calls();
            const size_t mark = capture.mark();
            EXPECT_EQ(0, c.end(*online));
            EXPECT_EQ(c.state, online->run_state()) << online->StateName();
            expect_one_end_event(*this, c.title, c.detail, charger);
            // The event comes before the charge path is switched off.
            const std::vector<RecordingHost::Call> calls = host->calls();
            size_t event_at = calls.size(), first_write = calls.size();
            for (size_t k = 0; k < calls.size(); ++k) {
                if (calls[k].kind == RecordingHost::Kind::Event && calls[k].title == c.title && event_at == calls.size())
                    event_at = k;
                if (calls[k].kind == RecordingHost::Kind::Write && calls[k].data_id == 101 && first_write == calls.size())
                    first_write = k;
            }
            EXPECT_LT(event_at, first_write);
            const std::string code_line = "FinishDischarge 彻底终止:终止代码 " + std::to_string(c.code);
            EXPECT_EQ(c.cause != nullptr, capture.logged(code_line, mark)) << code_line;
            if (c.cause != nullptr) {
                EXPECT_TRUE(capture.logged(c.cause, mark)) << c.cause;
            }
            EXPECT_EQ(c.code == 1, capture.logged("FinishCharge:暂停充电成功 reason = 1", mark));
            online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
        }
    }
}

// Modules that refuse their stop end the test in the fault state with the hard stop of a lost module:
// the discharge units' (14), the chargers' (15) in the Zephon and the KWO, the given reason in the KWI.
// No end event is reported.
TEST_F(OnlineEnds, ModulesThatRefuseTheirStopEndTheTestWithTheHardStopOfTheirLoss) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        const uint32_t charger = model == 11 ? 111 : 121;
        {
            mode(model);
            run_discharge(model);
            host->set_write_result_for(111, -1);
            const size_t mark = capture.mark();
            EXPECT_EQ(8, online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
            EXPECT_EQ(ZEPHON_DSG_FAULT, online->run_state());
            EXPECT_TRUE(capture.logged("FinishDischarge: 下发关机失败 进入错误处理，错误码:", mark));
            EXPECT_TRUE(capture.logged("FinishDischarge ：彻底终止，设备离线 14", mark));
            EXPECT_TRUE(capture.logged("FinishDischarge 彻底终止:终止代码 14", mark));
            EXPECT_TRUE(events("手动退出放电").empty());
            host->set_write_result_for(111, 0);
        }
        {
            mode(model);
            run_charge(model);
            host->set_write_result_for(charger, -1);
            const size_t mark = capture.mark();
            EXPECT_EQ(8, online->FsmOnEvent(ZEPHON_EV_CHG_LIMIT, 10, 1));
            EXPECT_EQ(ZEPHON_CHG_FAULT, online->run_state());
            const int named = model == 4 ? 10 : 15;
            EXPECT_TRUE(capture.logged("FinishDischarge ：彻底终止，设备离线 " + std::to_string(named), mark));
            EXPECT_TRUE(capture.logged("FinishDischarge 彻底终止:终止代码 " + std::to_string(named), mark));
            EXPECT_EQ(model != 4, capture.logged("模块错误，强制退出充电...", mark));
            EXPECT_TRUE(events("条件退出充电").empty());
            host->set_write_result_for(charger, 0);
        }
    }
}

// The online charge command answers once its wait is armed; when the charge start after the wait is
// refused, the mode leaves the wait for the state the command found it in. The Zephon tells the host of
// the refusal; the KWI and KWO only log it.
TEST_F(OnlineEnds, AChargeStartRefusedAfterTheOnlineChargeCommandsWaitLeavesTheWait) {
    for (int model : kModels) {
        for (E_Zephon_RUN_STATE found : {ZEPHON_STANDBY, ZEPHON_ALL_DONE}) {
            SCOPED_TRACE(std::to_string(model) + " from " + DischargerOnline::StateName(found));
            const uint32_t charger = model == 11 ? 111 : 121;
            mode(model);
            online->FsmSetState(found);
            hear_string();
            host->set_write_result_for(charger, -1);
            const size_t mark = capture.mark();
            ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_CHARGE, online_settings(model)));
            // (The KWO also reports the low voltage of its charger 0, whose frames are the discharge unit's
            // until the charge runs.)
            const auto refusals = [&] {
                std::vector<std::string> out;
                for (const std::string& d : events("启动充电失败"))
                    if (d.find("充电异常 错误码:") == 0) out.push_back(d);
                return out;
            };
            // The refusal's last line: the Zephon's report, the KWI's and KWO's log line.
            const char* last = model == 5 ? "UPSChgReadlyFlag StartCharge Zephon 充电失败 错误码:" : "启动充电失败，错误代码：";
            EXPECT_TRUE(wait_for([&] { return capture.logged(last, mark); })) << last;
            EXPECT_TRUE(wait_for([&] { return online->run_state() == found; })) << online->StateName();
            EXPECT_TRUE(capture.logged("启动充电失败，错误代码：", mark));
            EXPECT_EQ(model == 5 ? 1u : 0u, refusals().size());
            EXPECT_EQ(256, by_value(online->work_data.chg_start_status));
            host->set_write_result_for(charger, 0);
            // Nothing is left waiting: a later charge command runs its own wait.
            ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_CHARGE, online_settings(model)));
            EXPECT_TRUE(wait_for([&] { return online->run_state() == ZEPHON_CHG_RUN; })) << online->StateName();
        }
    }
}

// The KWI and KWO: the charge's run capacity is the sum of the chargers' counters once each has reported,
// and charger 0's calibrated voltage is also the selected charge voltage channel's; the Zephon integrates
// its current and leaves that channel to its own module.
TEST_F(OnlineEnds, TheKwiAndKwoChargeDataComeFromTheChargers) {
    for (int model : {4, 5}) {
        SCOPED_TRACE(model);
        mode(model);
        run_charge(model, 2);
        {
            std::lock_guard<std::mutex> lock(online->work_data_mutex());
            online->work_data.voltage_channel_select[1] = 1;  // the charge voltage on the battery board
        }
        send(102, board_frame(50.0f));
        send(121, module_frame(52.5f, 5.0f, 1.25f));
        // Only one charger has reported: the run capacity waits for the other.
        EXPECT_FLOAT_EQ(0.0f, by_value(online->work_data.chg_run_capacity));
        send(122, module_frame(52.0f, 5.0f, 0.5f));
        if (model == 4) {
            EXPECT_FLOAT_EQ(1.75f, by_value(online->work_data.chg_run_capacity));
            EXPECT_FLOAT_EQ(1.75f, by_value(online->work_data.chg_total_capacity));
            EXPECT_FLOAT_EQ(52.5f, by_value(online->work_data.voltage_channel[1]));
        } else {
            EXPECT_LT(by_value(online->work_data.chg_run_capacity), 0.01f);
            EXPECT_FLOAT_EQ(50.0f, by_value(online->work_data.voltage_channel[1]));
        }
        EXPECT_FLOAT_EQ(52.5f, by_value(online->work_data.voltage_channel[7]));
        // The run capacity stays the chargers' through the frames of other modules; the finish folds it once.
        send(104, board_frame(55.0f));
        if (model == 4) {
            EXPECT_FLOAT_EQ(1.75f, by_value(online->work_data.chg_run_capacity));
        }
        ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_CHG_STOP, 0, 1));
        const float saved = by_value(online->work_data.chg_saved_capacity);
        if (model == 4) {
            EXPECT_FLOAT_EQ(1.75f, saved);
        }
        send(121, module_frame(52.5f, 0.0f, 1.25f));
        send(122, module_frame(52.0f, 0.0f, 0.5f));
        EXPECT_FLOAT_EQ(0.0f, by_value(online->work_data.chg_run_capacity)) << "a paused charge counts nothing";
        EXPECT_FLOAT_EQ(saved, by_value(online->work_data.chg_saved_capacity));
        online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
    }
}

// With backend type 11 the KWO's first discharge unit is also its charger 0: while the charge runs its
// frames are the charger's (the charge current and voltage), otherwise the discharge unit's.
TEST_F(OnlineEnds, TheKwoUnitThatIsAlsoItsChargerIsDecodedByTheRunningPhase) {
    mode(11);
    ASSERT_EQ(111u, online->core.chg_data_id[0]);
    ASSERT_EQ(111u, online->core.dsg_data_id[0]);
    run_charge(11);
    send(111, module_frame(52.0f, 8.0f, 0.25f));
    EXPECT_FLOAT_EQ(8.0f, by_value(online->work_data.chg_module_current[0]));
    EXPECT_FLOAT_EQ(8.0f, by_value(online->work_data.current_channel[7]));
    EXPECT_FLOAT_EQ(0.0f, by_value(online->work_data.dsg_module_current[0]));
    online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
    ASSERT_EQ(ZEPHON_STANDBY, online->run_state());
    run_discharge(11);
    send(111, module_frame(49.0f, 10.0f));
    EXPECT_FLOAT_EQ(10.0f, by_value(online->work_data.dsg_module_current[0]));
    EXPECT_FLOAT_EQ(8.0f, by_value(online->work_data.chg_module_current[0])) << "the charger's slot stays as it was";
}

namespace {
// The host service of a test whose end event takes its time (a busy host): it holds up the finish that
// reports it, after the finish has armed the wait before the online charge.
class SlowEndHost final : public ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    int ReportDeviceEvent(uint32_t id, const std::string& title, const std::string& detail) override {
        if (title == "条件退出放电") std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return ForwardingHost::ReportDeviceEvent(id, title, detail);
    }
};
}  // namespace

// A wait that runs out before the finish that armed it has entered WAIT (the finish still holds the state
// machine's lock) starts the online charge once the finish is done; it is not lost.
TEST_F(OnlineEnds, AWaitThatRunsOutBeforeTheFinishHasEnteredWaitStartsTheChargeAfterIt) {
    ::setenv("CORVANE_ONLINE_WAIT_MS", "100", 1);
    made = Discharger::Create(5, std::make_shared<SlowEndHost>(host), ctx, devices);
    online = quiet_mode(made.get());
    run_discharge(5);
    ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_DSG_LIMIT, STOP_REASON_CAPACITY, 1));
    EXPECT_TRUE(wait_for([&] { return online->run_state() == ZEPHON_CHG_RUN; })) << online->StateName();
    EXPECT_EQ(std::vector<std::string>{"启动充电成功0"}, events("启动充电成功"));
}

// An offline-mode end of a resumed test closes the record the test ran in, not the newest one.
TEST_F(OnlineEnds, AnOfflineEndOfAResumedTestClosesTheRecordItRanIn) {
    mode(5);
    for (int k = 0; k < 2; ++k) {
        run_discharge(5, 1);
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
    }
    const std::string history = dir.file("KRVDevice_history.db");
    const auto reasons = [&] { return sqlite_rows(history, "select work_id, stop_reason from qnr_data_management order by work_id"); };
    ASSERT_EQ(2u, reasons().size());
    manage_set_continue_test_id(1);
    hear_string();
    ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_PROCEED, online_settings(5, 1)));
    ASSERT_EQ(ZEPHON_DSG_RUN, online->run_state());
    EXPECT_EQ(0, online->FsmOnEvent(ZEPHON_EV_DSG_LIMIT, 9, 1));
    EXPECT_EQ(0u, manage_get_continue_test_id());
    const std::vector<std::vector<std::string>> expected = {{"1", "9"}, {"2", "0"}};
    EXPECT_EQ(expected, reasons());
    manage_set_continue_test_id(0);
}

namespace {
// A relay board frame reporting the output word.
std::vector<uint8_t> relay_frame(uint16_t word) {
    std::vector<uint8_t> f(6, 0);
    f[4] = static_cast<uint8_t>(word & 0xFF);
    f[5] = static_cast<uint8_t>(word >> 8);
    return f;
}
}  // namespace

// The KWI and KWO switch the diode on at a charge start unless the relay word commands it on already. A
// frame the board sent before the pause switched the diode off, decoded after it, still shows the diode
// on: the next start switches it on all the same.
TEST_F(OnlineEnds, AChargeStartSwitchesTheDiodeOnThoughAFrameOlderThanItsSwitchOffShowsItOn) {
    for (int model : {4, 11}) {
        SCOPED_TRACE(model);
        mode(model);
        hear_string();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_PARAM, online_settings(model)));
        ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_CHG_START, 0, CHG_START_ONLINE));
        const uint16_t charging = online->core.relay_driver->get_relay_value();
        ASSERT_NE(0, charging & 0x80) << "the charge start switched the diode on";
        send(101, relay_frame(charging));  // the board reports it
        ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_CHG_STOP, 0, 1));
        ASSERT_EQ(ZEPHON_CHG_PAUSE, online->run_state());
        ASSERT_EQ(0, online->core.relay_driver->get_relay_value() & 0x80) << "the pause switched the diode off";
        send(101, relay_frame(charging));  // sent before the pause's writes
        ASSERT_EQ(1, online->work_data.relay_state[7]) << "the block shows what the frame reports";

        host->clear_calls();
        const size_t mark = capture.mark();
        ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_CHG_START, 0, CHG_START_CONTINUE));
        EXPECT_EQ(ZEPHON_CHG_RUN, online->run_state());
        EXPECT_TRUE(capture.logged("StartCharge: 直接进入的预充模式，打开二极管---", mark));
        EXPECT_FALSE(capture.logged("StartCharge: 由放电转入的充电，二极管处于打开状态", mark));
        EXPECT_NE(0, online->core.relay_driver->get_relay_value() & 0x80);
        const auto relay_writes = host->writes_to(101);
        ASSERT_FALSE(relay_writes.empty());
        EXPECT_NE(std::string::npos, relay_writes.back().payload.find(
                                         "\"SetValue\":" + std::to_string(online->core.relay_driver->get_relay_value())));
        online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
    }
}
