// The ends of the online modes' discharge and charge on their own: a recording host service, the
// station databases in a temporary folder and an I/O thread for the modes' timers. What the host hears
// of each end, what the end of the whole test logs, a start the discharge units refuse, the online
// charge command whose start is refused after its wait, the KWI/KWO charge data and the frames of the
// KWO's unit that is also its charger.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "app/records/app_manage_continue.h"
#include "ground/WorkCommands.h"
#include "support/ForwardingHost.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/Packed.h"
#include "support/RecordingHost.h"
#include "support/SqliteFile.h"
#include "workmode/DischargerOnline.h"

namespace {

// The online start document of model `model`: 10 A from 50 V down to 43 V, online (`work_mode` 0) or
// offline mode, the online voltage watched against 40 V (policy 1), one discharge unit and `chargers`
// chargers.
std::string online_settings(int model, int work_mode = 0, int chargers = 1) {
    return "{\"device_model\":" + std::to_string(model) + ",\"zephon_work_mode\":" + std::to_string(work_mode) +
           ",\"discharge_current\":10,\"discharge_voltage\":43,\"discharge_duration\":6000,"
           "\"discharge_capacity\":1000,\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
           "\"discharge_start_max_group_current\":50,\"device_voltage_protect\":60,\"device_current_protect\":100,"
           "\"temperature_threshold\":60,\"discharge_battery_check_switch\":1,\"discharge_module_num\":1,"
           "\"discharge_module_type\":0,\"discharge_mode_type\":0,\"online_threshold\":40,"
           "\"power_outage_flag\":1,\"short_circuit_current\":0,\"charge_current\":5,"
           "\"charge_start_max_group_current\":20,\"charge_module_num\":" +
           std::to_string(chargers) + ",\"data_save_time\":30}\n";
}

std::vector<uint8_t> board_frame(float v) {
    std::vector<uint8_t> f(12, 0);
    const uint16_t cv = static_cast<uint16_t>(v * 100);
    std::memcpy(&f[4], &cv, 2);
    return f;
}

// A discharge unit's or charger's frame: voltage, current, capacity, switched on.
std::vector<uint8_t> module_frame(float v, float i, float ah = 0.0f) {
    std::vector<uint8_t> f(42, 0);
    std::memcpy(&f[4], &v, 4);
    std::memcpy(&f[8], &i, 4);
    std::memcpy(&f[12], &ah, 4);
    f[20] = 1;
    return f;
}

const int kModels[] = {5, 4, 11};

class OnlineEnds : public ::testing::Test {
public:
    LogCapture capture{"online_ends", 65536};

    OnlineEnds() : host(std::make_shared<RecordingHost>()), io([this] { ctx.run(); }) {
        add_device(devices, 101, "qnrkd", "{\"addr\":1}");
        add_device(devices, 102, "qnrvolcur", "{\"addr\":2,\"param1\":1,\"param2\":1}");
        add_device(devices, 104, "qnrvolcur", "{\"addr\":3,\"param1\":1,\"param2\":1}");
        add_device(devices, 111, "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}");
        add_device(devices, 121, "qnrchargerdsg", "{\"addr\":1,\"param1\":20,\"param2\":1}");
        add_device(devices, 122, "qnrchargerdsg", "{\"addr\":2,\"param1\":20,\"param2\":1}");
    }
    ~OnlineEnds() override {
        made.reset();
        guard.reset();
        ctx.stop();
        io.join();
        ::unsetenv("CORVANE_ONLINE_WAIT_MS");
    }

    // The mode of `model` (the backend type is the model, so a KWO drives its first discharge unit as
    // its charger 0), its switching pauses left out, a cool board and the waits before an online charge
    // of `wait_ms`.
    DischargerOnline& mode(int model, int wait_ms = 100) {
        made.reset();
        ::setenv("CORVANE_ONLINE_WAIT_MS", std::to_string(wait_ms).c_str(), 1);
        EXPECT_TRUE(sqlite_exec(dir.file("KRVDevice_history.db"),
                                "update qnr_backend_event set dev_type=" + std::to_string(model) + ";"));
        made = Discharger::Create(model, host, ctx, devices);
        online = dynamic_cast<DischargerOnline*>(made.get());
        online->core.pause = [](std::chrono::milliseconds) {};
        online->core.board_sensor = [](float& t, float& h) {
            t = 25.0f;
            h = 50.0f;
            return true;
        };
        host->clear_calls();
        return *online;
    }
    void send(uint32_t id, const std::vector<uint8_t>& f) {
        online->SendDeviceData(id, 2, 0, f.data(), static_cast<int>(f.size()));
    }
    // The string at 50 V on the battery board, the chargers and the unit; the UPS bus at 55 V.
    void hear_string() {
        send(102, board_frame(50.0f));
        send(104, board_frame(55.0f));
        send(111, module_frame(50.0f, 0.0f));
        send(121, module_frame(50.0f, 0.0f));
        send(122, module_frame(50.0f, 0.0f));
    }
    // An online discharge that runs (command 31).
    void run_discharge(int model, int work_mode = 0) {
        hear_string();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_START, online_settings(model, work_mode)));
        ASSERT_EQ(ZEPHON_DSG_RUN, online->run_state());
    }
    // An online charge that runs: the online charge command and its (shortened) wait.
    void run_charge(int model, int chargers = 1) {
        hear_string();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_CHARGE, online_settings(model, 0, chargers)));
        ASSERT_TRUE(wait_for([&] { return online->run_state() == ZEPHON_CHG_RUN; })) << online->StateName();
    }
    static bool wait_for(const std::function<bool()>& done) {
        for (int k = 0; k < 750; ++k) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    // The host events with a title, their details in order.
    std::vector<std::string> events(const std::string& title) const {
        std::vector<std::string> out;
        for (const auto& e : host->events())
            if (e.title == title) out.push_back(e.detail);
        return out;
    }
    std::vector<uint32_t> event_ids(const std::string& title) const {
        std::vector<uint32_t> out;
        for (const auto& e : host->events())
            if (e.title == title) out.push_back(e.data_id);
        return out;
    }

    TempDir dir;
    ModeFolder folder{dir, "http://127.0.0.1:9"};
    std::shared_ptr<RecordingHost> host;
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
    std::vector<boost::shared_ptr<device>> devices;
    std::unique_ptr<Discharger> made;
    DischargerOnline* online = nullptr;
    std::thread io;
};

const char* const kEndTitles[] = {"手动停止放电", "手动退出放电", "条件退出放电", "手动停止充电", "手动退出充电", "条件退出充电"};

// Exactly one end event, the expected one: no other end title was reported.
void expect_one_end_event(const OnlineEnds& t, const std::string& title, const std::string& detail, uint32_t data_id) {
    for (const char* other : kEndTitles) {
        const std::vector<std::string> got = t.events(other);
        if (title == other) {
            ASSERT_EQ(1u, got.size()) << other;
            EXPECT_EQ(detail, got[0]);
            EXPECT_EQ(std::vector<uint32_t>{data_id}, t.event_ids(other));
        } else {
            EXPECT_TRUE(got.empty()) << other << ": " << (got.empty() ? "" : got[0]);
        }
    }
}

}  // namespace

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

// Discharge units that refuse the start: the power path is opened again, the failure logged and reported
// to the host with the driver's code.
TEST_F(OnlineEnds, AStartTheDischargeUnitsRefuseIsReportedWithItsCode) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        mode(model);
        hear_string();
        host->set_write_result_for(111, -1);
        const size_t mark = capture.mark();
        const int code = online->DeviceIoControl(0, STATUS_UPS_START, online_settings(model));
        host->set_write_result_for(111, 0);
        ASSERT_NE(0, code);
        EXPECT_EQ(ZEPHON_STANDBY, online->run_state());
        EXPECT_EQ(std::vector<std::string>{"启动放电失败,请检查设备,错误码" + std::to_string(code)}, events("启动放电失败"));
        EXPECT_EQ(std::vector<uint32_t>{111}, event_ids("启动放电失败"));
        EXPECT_TRUE(capture.logged("StartDischarge: 开始放电：下发开机失败---code:" + std::to_string(code), mark));
        for (const char* line : {"StartDischarge: 开始放电：异常处理，关风扇---", "StartDischarge: 开始放电：异常处理，关通道---",
                                 "StartDischarge: 开始放电：异常处理，空开跳闸---"})
            EXPECT_TRUE(capture.logged(line, mark)) << line;
        EXPECT_EQ(model == 5, capture.logged("StartDischarge: 下发模块失败 RET:" + std::to_string(code), mark));
        EXPECT_EQ(256, by_value(online->work_data.dsg_start_status));
    }
}

// The online charge command answers once its wait is armed; when the charge start after the wait is
// refused, the mode leaves the wait for the state the command found it in.
TEST_F(OnlineEnds, AChargeStartRefusedAfterTheOnlineChargeCommandsWaitLeavesTheWait) {
    for (int model : kModels) {
        for (E_Zephon_RUN_STATE found : {ZEPHON_STANDBY, ZEPHON_ALL_DONE}) {
            SCOPED_TRACE(std::to_string(model) + " from " + DischargerOnline::StateName(found));
            const uint32_t charger = model == 11 ? 111 : 121;
            mode(model);
            online->FsmSetState(found);
            hear_string();
            host->set_write_result_for(charger, -1);
            ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_CHARGE, online_settings(model)));
            // (The KWO also reports the low voltage of its charger 0, whose frames are the discharge unit's
            // until the charge runs.)
            const auto refusals = [&] {
                std::vector<std::string> out;
                for (const std::string& d : events("启动充电失败"))
                    if (d.find("充电异常 错误码:") == 0) out.push_back(d);
                return out;
            };
            EXPECT_TRUE(wait_for([&] { return !refusals().empty(); }));
            EXPECT_TRUE(wait_for([&] { return online->run_state() == found; })) << online->StateName();
            EXPECT_EQ(1u, refusals().size());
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
    online = dynamic_cast<DischargerOnline*>(made.get());
    online->core.pause = [](std::chrono::milliseconds) {};
    online->core.board_sensor = [](float& t, float& h) {
        t = 25.0f;
        h = 50.0f;
        return true;
    };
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
