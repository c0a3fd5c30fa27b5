/*
 * Checks that a discharge mode behaves properly around its core: which mode a device model gets,
 * how the stored channel map is repaired, which drivers are bound, how frames become the work data
 * block, and how timer handlers and teardown interact. Tests queue devices first and then build
 * the mode, since the drivers are bound during construction. Frames and commands go in through the
 * mode's public calls. Results are read from the block, the recording host's calls, the captured
 * log and the config table. Most handlers are called directly with an error code; only the
 * teardown test runs the I/O context on a thread.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "WorkmodeFixture.h"
#include "support/Process.h"
#include "workmode/DischargerBasic.h"
#include "workmode/cal_kb_data.h"

namespace {
class WorkMode : public WorkmodeTest {
protected:
    // The device list is handed over here, so every add() a test relies on has to come before this
    // call.
    std::unique_ptr<Discharger> create(int model) { return Discharger::Create(model, host, ctx, devices); }
    // The basic mode, which keeps the core, its drivers and supervision running without a test.
    std::unique_ptr<Discharger> basic(int model) {
        return std::unique_ptr<Discharger>(new DischargerBasic(host, ctx, devices, model));
    }
    // Delete then insert leaves one row for the key whether or not the database already held it.
    // The values are pasted into the SQL text, so they must not contain a single quote.
    void set_key(const std::string& key, const std::string& value) {
        history_sql("DELETE FROM config WHERE key='" + key + "'");
        history_sql("INSERT INTO config(key, value) VALUES('" + key + "','" + value + "')");
    }
    std::string key(const std::string& k) { return history_text("SELECT value FROM config WHERE key='" + k + "'"); }
};
}  // namespace

TEST_F(WorkMode, CreateBuildsTheModeOfTheDeviceModel) {
    struct Case {
        int model;
        int mode_model;
    };
    // Models 3, 6, 10 and -1 have no mode of their own here and fall back to mode 0, and the block
    // must then report 0 too, not the number asked for.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 4}, {5, 5}, {6, 0}, {10, 0}, {11, 11}, {-1, 0}};
    for (const Case& k : cases) {
        auto mode = create(k.model);
        ASSERT_TRUE(mode);
        EXPECT_EQ(k.mode_model, mode->GetDeviceModel()) << k.model;
        EXPECT_EQ(k.mode_model, mode->work_data.device_model) << k.model;
        EXPECT_EQ(STANDBY, mode->GetDeviceState());
        EXPECT_EQ("待机", mode->DeviceStateName());
        EXPECT_EQ(1000u, mode->work_data.block_tag);
    }
}

TEST_F(WorkMode, ChannelMapIsReadAndRepaired) {
    struct Case {
        const char* key;
        const char* stored;  // nullptr: key absent
        unsigned expected;
        bool repaired;
    };
    // The accepted range ends between 12 and 13: "012" is read as decimal 12 and kept, while "13"
    // is replaced by that key's default, 3. A sign, a leading space, trailing letters and an empty
    // string are refused as well, and 0 is a valid channel.
    const Case cases[] = {
        {"chl_dsg_vol", "012", 12, false}, {"chl_dsg_cur", "13", 3, true},  {"chl_chg_vol", "-1", 7, true},
        {"chl_chg_cur", " 1", 7, true},    {"chl_bat_vol", "1a", 1, true},  {"chl_pos_cur", "", 1, true},
        {"chl_onl_vol", nullptr, 2, true}, {"chl_neg_cur", "0", 0, false},
    };
    // The keys must be stored before the mode exists, because it reads and repairs the map while
    // it is being built.
    for (const Case& k : cases)
        if (k.stored) set_key(k.key, k.stored);
    auto mode = create(0);
    const QBMS_F_Data_t& b = mode->work_data;
    // Index 0 holds the dsg pair, 1 the chg pair, 2 bat_vol with pos_cur, and 3 onl_vol with
    // neg_cur.
    EXPECT_EQ(12, b.voltage_channel_select[0]);
    EXPECT_EQ(3, b.current_channel_select[0]);
    EXPECT_EQ(7, b.voltage_channel_select[1]);
    EXPECT_EQ(7, b.current_channel_select[1]);
    EXPECT_EQ(1, b.voltage_channel_select[2]);
    EXPECT_EQ(1, b.current_channel_select[2]);
    EXPECT_EQ(2, b.voltage_channel_select[3]);
    EXPECT_EQ(0, b.current_channel_select[3]);
    for (const Case& k : cases) {
        // A repair writes the default back to the database. An accepted value keeps its stored
        // text, so "012" is not rewritten as "12".
        if (k.repaired)
            EXPECT_EQ(std::to_string(k.expected), key(k.key)) << k.key;
        else
            EXPECT_EQ(k.stored, key(k.key)) << k.key;
    }
    EXPECT_EQ("1", key("beep_state"));  // present: left alone
    EXPECT_TRUE(logged("invalid channel config, key:chl_dsg_cur value:13, restoring default:3"));
    EXPECT_TRUE(logged("chl_dsg_vol:12"));
}

TEST_F(WorkMode, DriversAreBoundAtConstructionAndReportedByTheWorkThread) {
    add(700, "qnrkd", "{\"addr\":1}");
    add(701, "qnrvolcur", "{\"addr\":2,\"param1\":2,\"param2\":3}");
    add(703, "qnrmcc", "{}");
    add_unit(710, "qnrchargerdsg", 1, 0, 50, 11);
    add_unit(711, "qnrchargerdsg", 2, 0, 50, 11);
    auto mode = create(0);
    // The mode's relay is a plain pointer to the driver the core owns, so it is valid only as long
    // as the core keeps that driver.
    EXPECT_EQ(mode->core.relay_driver.get(), mode->relay);
    EXPECT_EQ("QNR-DSG", mode->dsg_model);
    EXPECT_TRUE(logged("DischargerBase::discharger_init: dsg_num is 2"));
    ASSERT_NE(nullptr, mode->getGroupDevice());
    ASSERT_NE(nullptr, mode->getBatteryDevice());
    // The work thread reports them after its first second.
    EXPECT_TRUE(wait_until(15000, [&] { return logged("电压电流模块型号: qnrvolcur 初始化完成"); }));
    EXPECT_TRUE(logged("电池监测模块型号: qnrmcc 初始化完成"));
    EXPECT_TRUE(logged("低压放电仪型号: QNR-DSG 初始化完成"));
    mode.reset();  // the work thread stops with the mode
}

TEST_F(WorkMode, FramesAreDecodedIntoTheBlockAndPublished) {
    add(700, "qnrkd", "{\"addr\":1}");
    add(701, "qnrvolcur", "{\"addr\":2,\"param1\":2,\"param2\":3}");
    auto mode = create(0);
    // Every calibration set is overwritten with a value-initialized record, so the readings
    // expected below follow from the raw words and the ratios alone.
    for (int i = 0; i < CAL_SET_COUNT; ++i) cal_parm_store(i, cal_kb_data{});
    // Relay frame: output word at bytes 4-5 (outputs 0 and 5 on).
    const uint8_t relay_frame[6] = {0, 0, 0, 0, 0x21, 0x00};
    mode->SendDeviceData(700, 2, 0, relay_frame, sizeof(relay_frame));
    EXPECT_EQ(1, mode->work_data.relay_state[0]);
    EXPECT_EQ(1, mode->work_data.relay_state[5]);
    EXPECT_EQ(0, mode->work_data.relay_state[1]);
    // Board frame: 48.00 V (x2 ratio), 1.500 A (x3 ratio).
    const uint8_t board_frame[12] = {0, 0, 0, 0, 0xC0, 0x12, 0xDC, 0x05, 0, 0, 0, 0};
    // The words are little-endian: C0 12 is 0x12C0 = 4800, or 48.00 V, and DC 05 is 0x05DC = 1500,
    // or 1.500 A. The device's param1 of 2 and param2 of 3 then give 96 V and 4.5 A.
    mode->SendDeviceData(701, 2, 0, board_frame, sizeof(board_frame));
    EXPECT_FLOAT_EQ(96.0f, mode->work_data.group_voltage[0]);
    EXPECT_FLOAT_EQ(96.0f, mode->work_data.voltage_channel[1]);
    EXPECT_FLOAT_EQ(4.5f, mode->work_data.current_channel[1]);
    auto published = host->calls_of(RecordingHost::Kind::Publish);
    // One publish per accepted frame, so index 1 is the block as it stood after the board frame.
    ASSERT_EQ(2u, published.size());
    EXPECT_EQ(5220u, published[1].data_id);
    EXPECT_EQ(5221u, published[1].sub_id);
    // This has to stop the test on a wrong length, because the copy below reads a whole block from
    // the payload.
    ASSERT_EQ(5380u, published[1].payload.size());
    QBMS_F_Data_t copy;
    std::memcpy(static_cast<void*>(&copy), published[1].payload.data(), sizeof(copy));
    EXPECT_FLOAT_EQ(96.0f, copy.group_voltage[0]);
    // The first two stamp bytes hold the year, so a non-zero value shows the block was stamped
    // before it was published.
    EXPECT_NE(0, copy.time_stamp[0] | copy.time_stamp[1]);
    EXPECT_FALSE(host->calls_of(RecordingHost::Kind::SetCache).empty());  // status documents written
    // Frames of another kind, id 0 or the block's own id are ignored.
    mode->SendDeviceData(700, 1, 0, relay_frame, sizeof(relay_frame));
    mode->SendDeviceData(0, 2, 0, relay_frame, sizeof(relay_frame));
    mode->SendDeviceData(5220, 2, 0, relay_frame, sizeof(relay_frame));
    EXPECT_EQ(2u, host->calls_of(RecordingHost::Kind::Publish).size());
}

TEST_F(WorkMode, CommandsAndCodes) {
    auto mode = basic(4);
    // 24 batteries in each of 2 series give the total of 48.
    EXPECT_EQ(0, mode->DeviceIoControl(0, 0, "{\"battery_number\":24,\"battery_series_num\":2}"));
    EXPECT_EQ(48, mode->getTotalBatteryNumber());
    EXPECT_EQ(3, mode->DeviceIoControl(0, 0, "garbage"));
    EXPECT_EQ(3, mode->DeviceIoControl(0, 1, "{}"));  // no test state machine in this mode
    // The command and its action code are recorded even though the call returned 3.
    EXPECT_EQ(1, mode->last_command);
    EXPECT_EQ(1u, mode->last_action_code);
    mode->DeviceIoControl(0, 4, "{\"reason_code\":14}");
    EXPECT_EQ(14, mode->core.reason_code);
    EXPECT_EQ(4u, mode->last_action_code);
    QBMS_F_Data_t copy;
    mode->copy_work_data(copy);
    EXPECT_EQ(0, std::memcmp(&copy, &mode->work_data, sizeof(copy)));
}

TEST_F(WorkMode, FanStopTimingAndTimerHandlers) {
    add(700, "qnrkd", "{\"addr\":1}");
    auto mode = create(0);
    ManualClock clock;
    mode->core.mono_clock = clock.fn();
    // The expiry is set by hand and nothing waits on the timer. The remaining time is measured
    // from this expiry against the manual clock, so 30 seconds later 90 has become 60.
    mode->core.fan_stop_timer.expires_at(clock.now + std::chrono::seconds(90));
    mode->RecordFanStopTiming(90);
    EXPECT_EQ(90u, mode->work_data.fan_countdown);
    EXPECT_EQ(90u, mode->GetFanStopTiming().seconds);
    EXPECT_EQ(90u, mode->GetFanStopRemaining());
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(60u, mode->GetFanStopRemaining());
    const cache_work_mode_state cached = mode->CacheModeState();
    EXPECT_EQ(60u, cached.fan_countdown);
    EXPECT_EQ(STANDBY, cached.device_state);
    mode->RecordFanStopTiming(5000);
    // The countdown in the block is capped at 1000.
    EXPECT_EQ(1000u, mode->work_data.fan_countdown);

    // Expiry with outputs 0-3 off switches the fan (output 5) off and clears the timing.
    mode->core.relay_fan_index = 5;
    // A default error code means the timer expired normally, so the handler can be run without the
    // I/O context.
    mode->StopToShutDO(boost::system::error_code());
    EXPECT_EQ(1u, host->writes_to(700).size());
    EXPECT_EQ(0u, mode->GetFanStopTiming().seconds);
    EXPECT_EQ(0u, mode->work_data.fan_countdown);
    // With a contactor output on the fan stays on; a cancelled timer does nothing.
    mode->core.relay_driver->relay_set(1, 1);
    // Drops the write made by relay_set, so the check below sees only what the handlers write.
    host->clear_calls();
    mode->StopToShutDO(boost::system::error_code());
    mode->StopToShutDO(boost::asio::error::operation_aborted);
    EXPECT_TRUE(host->writes_to(700).empty());
    EXPECT_TRUE(logged("StopToShutDO error == boost::asio::error::operation_aborted"));

    // Expiry enables the float check and marks the timer as no longer armed; a cancelled wait
    // leaves both flags the other way round.
    mode->ChgStartFlag(boost::system::error_code());
    EXPECT_EQ(1, mode->core.float_check_enabled);
    EXPECT_EQ(0, mode->core.float_timer_armed);
    mode->ChgStartFlag(boost::asio::error::operation_aborted);
    EXPECT_EQ(0, mode->core.float_check_enabled);
    EXPECT_EQ(1, mode->core.float_timer_armed);
}

TEST_F(WorkMode, GroupRatioAndMissingRelayBoard) {
    auto mode = create(0);
    EXPECT_EQ(nullptr, mode->relay);  // the no-relay driver is not offered for switching
    EXPECT_EQ("relay_none", mode->relay_model);
    // A ratio of 0 yields 0 here, but once the GROUP-TEST driver is in place the same call returns
    // the value unscaled.
    EXPECT_FLOAT_EQ(0.0f, mode->applyGroupRatio(12.5f, 0));
    EXPECT_FLOAT_EQ(25.0f, mode->applyGroupRatio(12.5f, 2));
    mode->core.group_driver = GroupFactory::create_group("GROUP-TEST");
    EXPECT_FLOAT_EQ(12.5f, mode->applyGroupRatio(12.5f, 0));
}

namespace {
// A QNR discharge-unit frame: voltage, current, capacity (f32 at 4, 8, 12), status at 20.
std::vector<uint8_t> qnr_unit_frame(float voltage, float current, float capacity, uint8_t status) {
    // Bytes not set below stay zero. The floats are copied in the machine's own byte order.
    std::vector<uint8_t> f(42, 0);
    std::memcpy(&f[4], &voltage, 4);
    std::memcpy(&f[8], &current, 4);
    std::memcpy(&f[12], &capacity, 4);
    f[20] = status;
    return f;
}
}  // namespace

TEST_F(WorkMode, HighVoltageUnitsLandInTheirOwnSlots) {
    add_unit(810, "qnrchargerdsg", 1, 0, 50, 11);
    add_unit(811, "qnrchargerdsg", 11, 0, 50, 11);
    add_unit(812, "qnrchargerdsg", 12, 0, 50, 11);
    auto mode = basic(4);  // the basic mode decodes every unit it has a slot for
    const auto lv = qnr_unit_frame(48.0f, 10.0f, 1.0f, 1);
    const auto hv1 = qnr_unit_frame(380.0f, 20.0f, 2.0f, 2);
    const auto hv2 = qnr_unit_frame(381.0f, 21.0f, 3.0f, 3);
    mode->SendDeviceData(810, 2, 0, lv.data(), static_cast<int>(lv.size()));
    mode->SendDeviceData(811, 2, 0, hv1.data(), static_cast<int>(hv1.size()));
    mode->SendDeviceData(812, 2, 0, hv2.data(), static_cast<int>(hv2.size()));
    const QBMS_F_Data_t& b = mode->work_data;
    EXPECT_FLOAT_EQ(48.0f, b.dsg_module_voltage[0]);
    EXPECT_FLOAT_EQ(10.0f, b.dsg_module_current[0]);
    EXPECT_EQ(1, b.dsg_module_status[0]);
    // A unit's slot is its address minus one, so addresses 11 and 12 fill slots 10 and 11 and slot
    // 1 stays untouched.
    EXPECT_FLOAT_EQ(0.0f, b.dsg_module_voltage[1]);
    EXPECT_FLOAT_EQ(380.0f, b.dsg_module_voltage[10]);
    EXPECT_FLOAT_EQ(20.0f, b.dsg_module_current[10]);
    EXPECT_FLOAT_EQ(2.0f, b.dsg_module_capacity[10]);
    EXPECT_FLOAT_EQ(381.0f, b.dsg_module_voltage[11]);
    EXPECT_EQ(3, b.dsg_module_status[11]);
    int slot = 0;
    // The decoder is called directly on the core here, so the test takes the block's lock itself.
    std::lock_guard<std::mutex> lock(mode->work_data_mutex());
    EXPECT_EQ(-1, mode->core.dsg_get_data(999, lv.data(), static_cast<int>(lv.size()), slot));
    EXPECT_EQ(-1, slot);
    // The slot is looked up before the length is checked: a 10-byte frame is refused with -3, yet
    // slot already reads 10.
    EXPECT_EQ(-3, mode->core.dsg_get_data(811, lv.data(), 10, slot));  // short frame: nothing moved
    EXPECT_EQ(10, slot);
    EXPECT_FLOAT_EQ(380.0f, b.dsg_module_voltage[10]);
}

// A mode torn down while one of its timer handlers runs on the I/O thread waits for that handler: the
// handler never sees the mode gone under it, and a handler queued behind it never runs.
TEST_F(WorkMode, RetiringWaitsForATimerHandlerThatRuns) {
    std::unique_ptr<Discharger> mode = basic(2);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool destroyed = false;
    // Starts as true so that the test also fails if the first handler never gets to record its
    // result.
    bool destroyed_while_running = true;
    std::atomic<int> later_runs{0};
    mode->arm_timer(mode->core.fan_stop_timer, std::chrono::milliseconds(0), [&](const boost::system::error_code&) {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        // Gives a teardown that does not wait its chance to finish under the running handler.
        cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return destroyed; });
        destroyed_while_running = destroyed;
    });
    // Queued behind the first: by the time the I/O thread reaches it the mode is retired.
    mode->arm_timer(mode->core.rest_timer, std::chrono::milliseconds(0),
                    [&](const boost::system::error_code&) { ++later_runs; });
    // Started only after both timers are armed, since run() returns at once when the context has
    // no work.
    std::thread io([&] { ctx.run(); });
    {
        std::unique_lock<std::mutex> lock(m);
        // Teardown may begin only once the handler is inside; otherwise the mode could retire
        // before it ran and nothing would be tested.
        cv.wait(lock, [&] { return entered; });
    }
    std::thread teardown([&] {
        mode.reset();
        // Reached only after reset() has returned. The handler's timed wait releases the mutex, so
        // a reset that did not wait would get here within the 500 ms and the handler would see
        // destroyed as true.
        std::lock_guard<std::mutex> lock(m);
        destroyed = true;
        cv.notify_all();
    });
    teardown.join();
    // Both threads use locals of this test by reference, so they are joined before the results are
    // read and the locals go away.
    io.join();
    EXPECT_FALSE(destroyed_while_running);
    EXPECT_EQ(0, later_runs.load());
}
