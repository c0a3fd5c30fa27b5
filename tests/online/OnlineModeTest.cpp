// The three online work modes on their own: a recording host service, the station databases in a
// temporary folder and an I/O context the test runs by hand. The transition table, the per-model
// differences and the wait before the online charge, one rule at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "controller/iface_ups.h"
#include "online/OnlineRig.h"
#include "support/HoldingHost.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/Packed.h"
#include "support/RecordingHost.h"
#include "workmode/DischargerOnline.h"

namespace {

class OnlineMode : public ::testing::Test {
public:
    LogCapture capture{"online_test", 8192};

    OnlineMode() : host(std::make_shared<RecordingHost>()) {
        add_device(devices, 101, "qnrkd", "{\"addr\":1}");
        add_device(devices, 102, "qnrvolcur", "{\"addr\":2,\"param1\":1,\"param2\":1}");
        add_device(devices, 104, "qnrvolcur", "{\"addr\":3,\"param1\":1,\"param2\":1}");
        add_device(devices, 103, "qnrmcc", "{\"addr\":1}");
        add_device(devices, 111, "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}");
        add_device(devices, 121, "qnrchargerdsg", "{\"addr\":1,\"param1\":20,\"param2\":1}");
    }
    ~OnlineMode() override { made.reset(); }

    DischargerOnline& mode(int model) {
        if (!made) {
            made = Discharger::Create(model, service ? service : host, ctx, devices);
            online = quiet_mode(made.get());
        }
        return *online;
    }
    void renew() { made.reset(); online = nullptr; }

    TempDir dir;
    ModeFolder folder{dir, "http://127.0.0.1:9"};
    std::shared_ptr<RecordingHost> host;
    // The host service the mode is built on, when not `host` itself (one that passes its calls on to it).
    std::shared_ptr<KRVDeviceIoControl> service;
    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;
    std::unique_ptr<Discharger> made;
    DischargerOnline* online = nullptr;
};


}  // namespace

TEST_F(OnlineMode, EachModelIsBuiltWithItsNameAndStandsBy) {
    struct Case {
        int model;
        const char* name;
    } cases[] = {{5, "Zephon"}, {4, "KWI"}, {11, "KWO"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        DischargerOnline& m = mode(c.model);
        EXPECT_EQ(c.model, m.GetDeviceModel());
        EXPECT_EQ(0, m.GetDeviceState());
        EXPECT_STREQ("待机(STANDBY)", m.StateName());
        EXPECT_EQ(c.model, by_value(m.work_data.device_model));
        EXPECT_EQ(0u, by_value(m.work_data.online_stage));
        const size_t mark = capture.mark();
        m.FsmSetState(ZEPHON_WAIT);
        EXPECT_EQ(0, by_value(m.work_data.work_kind));
        EXPECT_TRUE(capture.logged(std::string(c.name) + " 状态机 -> 循环等待(WAIT)", mark));
        m.FsmSetState(ZEPHON_ALL_DONE);
        EXPECT_EQ(3, by_value(m.work_data.work_kind));
        m.FsmSetState(ZEPHON_CHG_DONE);
        EXPECT_EQ(3, by_value(m.work_data.work_kind));
    }
}

// Pairs of state and event that the table does not name change nothing and count as done, in every model.
TEST_F(OnlineMode, EventsOutsideTheTableAreIgnored) {
    struct Case {
        E_Zephon_RUN_STATE state;
        E_Zephon_EVENT event;
    } cases[] = {
        {ZEPHON_DSG_PAUSE, ZEPHON_EV_DSG_LIMIT}, {ZEPHON_CHG_PAUSE, ZEPHON_EV_CHG_LIMIT},
        {ZEPHON_WAIT, ZEPHON_EV_DSG_START},     {ZEPHON_WAIT, ZEPHON_EV_CHG_START},
        {ZEPHON_WAIT, ZEPHON_EV_DSG_STOP},      {ZEPHON_DSG_RUN, ZEPHON_EV_CHG_START},
        {ZEPHON_CHG_RUN, ZEPHON_EV_DSG_START},  {ZEPHON_DSG_FAULT, ZEPHON_EV_DSG_STOP},
        {ZEPHON_STANDBY, ZEPHON_EV_WAIT_TIMEOUT}, {ZEPHON_DSG_RUN, ZEPHON_EV_CYCLE_START},
    };
    for (int model : kModels) {
        SCOPED_TRACE(model);
        renew();
        for (const Case& c : cases) {
            mode(model).FsmSetState(c.state);
            host->clear_calls();
            EXPECT_EQ(0, mode(model).FsmOnEvent(c.event, STOP_REASON_CAPACITY, 1)) << c.state << "/" << int(c.event);
            EXPECT_EQ(c.state, mode(model).run_state());
            EXPECT_TRUE(host->writes().empty());
        }
        // An exit from a finished state only returns to standby.
        for (auto s : {ZEPHON_DSG_DONE, ZEPHON_DSG_FAULT, ZEPHON_CHG_DONE, ZEPHON_CHG_FAULT, ZEPHON_ALL_DONE}) {
            mode(model).FsmSetState(s);
            host->clear_calls();
            const auto exit = s >= ZEPHON_CHG_FAULT && s != ZEPHON_ALL_DONE ? ZEPHON_EV_CHG_EXIT : ZEPHON_EV_DSG_EXIT;
            EXPECT_EQ(0, mode(model).FsmOnEvent(exit, 0, 1));
            EXPECT_EQ(ZEPHON_STANDBY, mode(model).run_state()) << s;
            EXPECT_TRUE(host->writes().empty());
        }
        // A cycle start with an unknown order is refused.
        mode(model).FsmSetState(ZEPHON_STANDBY);
        mode(model).core.operateOrder = 0;
        EXPECT_EQ(3, mode(model).FsmOnEvent(ZEPHON_EV_CYCLE_START, 0, 1));
    }
}

TEST_F(OnlineMode, TheCommandsEachModelTakes) {
    struct Case {
        int model;
        int action;
        int result;
    } cases[] = {
        {4, 1, 3}, {11, 1, 3}, {4, 20, 3}, {5, 7, 3}, {5, 37, 3}, {4, -1, 3},
        {5, 32, 0}, {4, 32, 0}, {5, 34, 0}, {11, 34, 0}, {5, 2, 0}, {5, 12, 0}, {5, 22, 0}, {5, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.action));
        renew();
        const size_t mark = capture.mark();
        EXPECT_EQ(c.result, mode(c.model).DeviceIoControl(0, c.action, "null\n"));
        EXPECT_EQ(c.result == 3, capture.logged("DeviceIoControl unknow cmd:" + std::to_string(c.action), mark));
        EXPECT_EQ(ZEPHON_STANDBY, mode(c.model).run_state());
    }
}

TEST_F(OnlineMode, TheOnlineChargeCommandIsRefusedWhereNoChargeStartsAndSwitchesNothing) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        for (auto s : {ZEPHON_DSG_RUN, ZEPHON_DSG_PAUSE, ZEPHON_WAIT, ZEPHON_CHG_RUN}) {
            renew();
            mode(model).FsmSetState(s);
            host->clear_calls();
            const int32_t check_switch = mode(model).core.discharge_battery_check_switch;
            EXPECT_EQ(3, mode(model).DeviceIoControl(0, STATUS_UPS_CHARGE, "{}")) << s;
            EXPECT_EQ(s, mode(model).run_state());
            EXPECT_TRUE(host->writes().empty()) << "nothing switched in state " << s;
            EXPECT_EQ(check_switch, mode(model).core.discharge_battery_check_switch);
        }
    }
}

TEST_F(OnlineMode, TheExitCommandReturnsAFinishedTestToStandby) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        renew();
        DischargerOnline& m = mode(model);
        m.FsmSetState(ZEPHON_ALL_DONE);
        ASSERT_EQ(0, m.DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
        EXPECT_EQ(ZEPHON_STANDBY, m.run_state());
    }
}

TEST_F(OnlineMode, AnExitDuringTheWaitOfTheOnlineChargeCommandEndsItAndNoChargeStarts) {
    ::setenv("CORVANE_ONLINE_WAIT_MS", "100", 1);
    for (int model : kModels) {
        SCOPED_TRACE(model);
        renew();
        DischargerOnline& m = mode(model);
        ASSERT_EQ(0, m.DeviceIoControl(0, STATUS_UPS_CHARGE, "{}"));
        EXPECT_EQ(ZEPHON_WAIT, m.run_state());
        ASSERT_EQ(0, m.DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
        EXPECT_EQ(ZEPHON_STANDBY, m.run_state());
        EXPECT_EQ(0u, by_value(m.work_data.online_stage));
        // Nothing ran the I/O context since the command: the exit's cancel finds the wait still pending,
        // and its handler ends it without starting anything.
        host->clear_calls();
        const size_t cancelled = capture.mark();
        ctx.restart();
        EXPECT_EQ(1u, ctx.poll());
        EXPECT_TRUE(capture.logged("终止定时任务 UPSChgReadlyFlag error == boost::asio::error::operation_aborted", cancelled));
        EXPECT_EQ(ZEPHON_STANDBY, m.run_state());
        for (const auto& e : host->events()) EXPECT_NE("启动充电成功", e.title);

        // Left to run out, the wait starts the online charge (off the I/O thread); the Zephon reports it
        // to the host, the KWI and KWO only log it.
        const std::string settings =
            R"({"temperature_threshold":60,"charge_start_max_group_current":20,"charge_current":5})";
        const size_t mark = capture.mark();
        ASSERT_EQ(0, m.DeviceIoControl(0, STATUS_UPS_CHARGE, settings));
        ASSERT_EQ(ZEPHON_WAIT, m.run_state());
        ctx.restart();
        ASSERT_EQ(1u, ctx.run_one()) << "the wait runs out";
        // The last line of the start's report, which the sequencer logs once the state has changed.
        const char* last = model == 5 ? "UPSChgReadlyFlag StartCharge Zephon 充电成功" : "Zephon启动充电成功";
        ASSERT_TRUE(wait_until(30000, [&] { return capture.logged(last, mark); })) << m.StateName();
        EXPECT_EQ(ZEPHON_CHG_RUN, m.run_state());
        EXPECT_EQ(2u, by_value(m.work_data.online_stage));
        EXPECT_EQ(1, m.core.discharge_battery_check_switch);
        EXPECT_TRUE(capture.logged("Zephon启动充电成功", mark));
        EXPECT_EQ(model == 5, capture.logged("UPSChgReadlyFlag StartCharge Zephon 充电成功", mark));
        bool reported = false;
        for (const auto& e : host->events()) reported = reported || (e.title == "启动充电成功" && e.detail == "启动充电成功0");
        EXPECT_EQ(model == 5, reported);
    }
    ::unsetenv("CORVANE_ONLINE_WAIT_MS");
}

// The wait runs out and starts the online charge; an exit comes from another thread while the start's
// "启动充电成功" is on its way to the host. The charge that started is reported before the exit ends it,
// round after round (the next round's command arms its wait while the last one's end has just run).
TEST_F(OnlineMode, AnOnlineChargeEndedAtOnceIsStillReportedAsStarted) {
    ::setenv("CORVANE_ONLINE_WAIT_MS", "100", 1);
    auto held = std::make_shared<HoldingHost>(host);
    service = held;
    DischargerOnline& m = mode(5);
    std::thread io([&] {
        auto work = boost::asio::make_work_guard(ctx);
        ctx.run();
    });
    const std::string settings =
        R"({"temperature_threshold":60,"charge_start_max_group_current":20,"charge_current":5})";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        host->clear_calls();
        held->hold_once(event_titled([](const std::string& t) { return t == "启动充电成功"; }),
                        event_titled([](const std::string& t) { return t != "启动充电成功"; }));
        ASSERT_EQ(0, m.DeviceIoControl(0, STATUS_UPS_CHARGE, settings));
        ASSERT_TRUE(held->wait_until_held());
        int exited = -1;
        std::thread exit([&] { exited = m.DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"); });
        exit.join();
        EXPECT_EQ(0, exited);
        EXPECT_FALSE(held->released_by_match()) << "the exit ended the charge before its start was reported";
        std::vector<std::string> titles;
        for (const auto& e : host->events()) titles.push_back(e.title);
        const auto started = std::find(titles.begin(), titles.end(), "启动充电成功");
        const auto ended = std::find_if(titles.begin(), titles.end(), [](const std::string& t) {
            return t.find("退出") != std::string::npos || t.find("停止") != std::string::npos;
        });
        ASSERT_NE(titles.end(), started) << "the started charge was not reported";
        ASSERT_NE(titles.end(), ended) << "the exit reported nothing";
        EXPECT_LT(started - titles.begin(), ended - titles.begin()) << *ended << " came first";
        EXPECT_EQ(1, std::count(titles.begin(), titles.end(), "启动充电成功"));
        ASSERT_EQ(0, m.DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
        ASSERT_EQ(ZEPHON_STANDBY, m.run_state());
    }
    ctx.stop();
    io.join();
    ::unsetenv("CORVANE_ONLINE_WAIT_MS");
}

// The short-circuit test of the online charge judges the chargers' current only once every charger in
// use has reported since the start: a charger lost at once leaves the 0 A of its switched-off state in
// its slot, and its loss (found by the supervision) ends the charge, not a short.
TEST_F(OnlineMode, TheShortCircuitTestJudgesOnlyACurrentEveryChargerReportedSinceTheStart) {
    struct ShortPeriods {
        ShortPeriods() {
            ::setenv("CORVANE_ONLINE_WAIT_MS", "100", 1);
            ::setenv("CORVANE_ONLINE_SETTLE_MS", "100", 1);
        }
        ~ShortPeriods() {
            ::unsetenv("CORVANE_ONLINE_WAIT_MS");
            ::unsetenv("CORVANE_ONLINE_SETTLE_MS");
        }
    } periods;
    add_device(devices, 122, "qnrchargerdsg", "{\"addr\":2,\"param1\":20,\"param2\":1}");
    DischargerOnline& m = mode(5);
    // The mode's clock, moved by the test: each settling window passes between two frames.
    std::atomic<int64_t> ms{0};
    const MonoTime t0 = m.core.mono_clock();
    m.core.mono_clock = [t0, &ms] { return t0 + std::chrono::milliseconds(ms.load()); };
    const auto frame = [&](uint32_t id, float amps) {
        uint8_t f[42] = {};
        const float v = 50.0f;
        std::memcpy(f + 4, &v, 4);
        std::memcpy(f + 8, &amps, 4);
        f[20] = 1;
        m.SendDeviceData(id, 2, 0, f, sizeof(f));
    };
    frame(121, 0.0f);  // the chargers switched off, before the charge
    frame(122, 0.0f);
    ms += 1000;
    const std::string settings =
        R"({"temperature_threshold":60,"charge_start_max_group_current":20,"charge_current":5,"charge_module_num":2,)"
        R"("short_circuit_current":1,"device_voltage_protect":100,"device_current_protect":100,)"
        R"("device_start_max_group_voltage":100})";
    ASSERT_EQ(0, m.DeviceIoControl(0, STATUS_UPS_CHARGE, settings));
    ctx.restart();
    ASSERT_EQ(1u, ctx.run_one()) << "the wait runs out";
    ASSERT_TRUE(wait_until(30000, [&] { return m.run_state() == ZEPHON_CHG_RUN; })) << m.StateName();
    // Several settling windows pass with charger 1 silent since the start: no short.
    const size_t mark = capture.mark();
    for (int k = 0; k < 4; ++k) {
        ms += 200;
        frame(122, 0.0f);
    }
    EXPECT_EQ(ZEPHON_CHG_RUN, m.run_state());
    EXPECT_TRUE(capture.logged("充电机未全部上报，不判短路电流", mark));
    // Once it reports, its 0 A is the charge's own: the next window ends the charge on the short.
    ms += 200;
    frame(121, 0.0f);
    for (int k = 0; k < 2 && m.run_state() == ZEPHON_CHG_RUN; ++k) {
        ms += 200;
        frame(122, 0.0f);
    }
    EXPECT_EQ(ZEPHON_ALL_DONE, m.run_state());
    EXPECT_EQ(STOP_REASON_SHORT_CURRENT, by_value(m.work_data.chg_stop_reason));
}
