#include <cstring>
#include <json/json.h>

#include "WorkmodeFixture.h"
#include "controller/iface_process.h"
#include "utilities/dwin/DwinDisplay.h"

namespace {
constexpr uint32_t kRelayId = 700;

// A core with the QNR relay board bound to the recording host. Every relay write (its output word)
// and every pause of the core is appended to one event list, so a test sees the sequence with its
// timings.
class Switching : public WorkmodeTest {
protected:
    void SetUp() override {
        add(kRelayId, "qnrkd", "{\"addr\":1}");
        core = make_core();
        core->bind_drivers();
        core->pause = [this](std::chrono::milliseconds d) { events.push_back("pause " + std::to_string(d.count())); };
        host->set_write_handler([this](const RecordingHost::Call& c, int& result) {
            Json::Value v;
            Json::Reader().parse(c.payload, v);
            events.push_back("write " + std::to_string(v["SetValue"].asUInt()));
            (void)result;
            return false;  // results come from the scripts
        });
    }
    int count_logged_events(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : events) n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::vector<std::string> events;
    std::unique_ptr<DischargerCore> core;
};
}  // namespace

TEST_F(Switching, ContactorSequenceFollowsTheChannelMask) {
    core->relay_dsg_channel = 0;
    EXPECT_EQ(0, core->control_contactor_switch(1));
    EXPECT_TRUE(events.empty());  // nothing switched, nothing waited

    core->relay_dsg_channel = 5;  // outputs 0 and 2
    EXPECT_EQ(0, core->control_contactor_switch(1));
    EXPECT_EQ((std::vector<std::string>{"write 1", "pause 200", "write 5", "pause 200"}), events);
    EXPECT_EQ(2, count_logged("接触器切换充放通道"));

    events.clear();
    core->relay_dsg_channel = 0x0F;
    EXPECT_EQ(0, core->control_contactor_switch(0));
    EXPECT_EQ((std::vector<std::string>{"write 4", "pause 200", "write 4", "pause 200", "write 0", "pause 200",
                                        "write 0", "pause 200"}),
              events);
}

TEST_F(Switching, ContactorFailsWhenAnyOutputFailed) {
    core->relay_dsg_channel = 5;
    // Output 0 is refused on all three tries, output 2 is taken.
    host->script_writes_to(kRelayId, {-1, -1, -1, 0});
    EXPECT_EQ(8, core->control_contactor_switch(1));
    EXPECT_EQ(4, count_logged_events("write "));  // three tries of output 0, one of output 2
}

TEST_F(Switching, AirSwitchPulse) {
    core->relay_dsg_index = 4;
    EXPECT_EQ(0, core->control_air_switch_power_off());
    EXPECT_EQ((std::vector<std::string>{"write 16", "pause 2000", "write 0", "pause 1000"}), events);

    events.clear();
    host->script_writes_to(kRelayId, {0, -1, -1, -1});  // the second write fails
    EXPECT_EQ(8, core->control_air_switch_power_off());
    EXPECT_EQ("write 16", events.front());
    EXPECT_EQ("pause 1000", events.back());
    EXPECT_TRUE(logged("relay_set air switch fail *****************"));
}

TEST_F(Switching, FanChargerSwitchAndOutputBounds) {
    core->relay_fan_index = 5;
    core->relay_chg_index = 6;
    EXPECT_EQ(1, core->control_fan_switch(1));
    EXPECT_EQ(1, core->control_chg_switch(1));
    EXPECT_EQ((std::vector<std::string>{"write 32", "write 96"}), events);
    events.clear();
    core->relay_fan_index = 16;  // outside the board's outputs 0-15
    EXPECT_EQ(0, core->control_fan_switch(1));
    core->relay_dsg_index = 200;
    EXPECT_EQ(8, core->control_air_switch_power_off());
    EXPECT_EQ((std::vector<std::string>{"pause 2000", "pause 1000"}), events);
    // Without any relay driver nothing is switched.
    core->relay_driver.reset();
    core->relay_fan_index = 5;
    EXPECT_EQ(0, core->control_fan_switch(1));
    core->relay_dsg_channel = 1;
    EXPECT_EQ(8, core->control_contactor_switch(1));
}

TEST_F(Switching, StopNoticeToTheDisplay) {
    DwinDisplay display(ctx);
    std::vector<uint8_t> received;
    display.register_interface(IFACE_ADDR_PROCESS, [&](uint16_t, const uint8_t* data, uint16_t len) {
        received.assign(data, data + len);
    });
    DwinDisplay* saved = gDwin;
    gDwin = &display;
    EXPECT_EQ(0, core->send_reason_to_ui(8, 1));
    display.dwin_ui_process_pending();
    gDwin = saved;
    ASSERT_EQ(152u, received.size());
    const uint16_t expected[5] = {0, 0x86FF, 8, 1, 2009};
    for (int w = 0; w < 5; ++w) {
        const uint16_t v = static_cast<uint16_t>(received[2 * w] | received[2 * w + 1] << 8);
        EXPECT_EQ(expected[w], v) << "word " << w;
    }
    for (size_t i = 10; i < received.size(); ++i) EXPECT_EQ(0, received[i]);
    // Without a display transport the notice fails and is reported as such.
    gDwin = nullptr;
    EXPECT_NE(0, core->send_reason_to_ui(8, 1));
    gDwin = saved;
}

TEST_F(Switching, OfflineExitCommandAndStopEvents) {
    std::vector<std::string> queued;
    core->submit_command = [&](int64_t family, int action, const std::string& text) {
        queued.push_back(std::to_string(family) + "/" + std::to_string(action) + " " + text);
        return 1;
    };
    EXPECT_EQ(1, core->send_offline_to_cmd(2001, 14, 15));
    EXPECT_EQ((std::vector<std::string>{"2001/14 {\"reason_code\":15}\n"}), queued);
    core->submit_command = nullptr;
    EXPECT_EQ(0, core->send_offline_to_cmd(2000, 4, 14));

    core->dsg_data_id[0] = 31;
    core->chg_data_id[0] = 41;
    core->ReportStopEvent("组电压低", false);
    core->ReportStopEvent("充电容量到", true);
    auto ev = host->events();
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ(31u, ev[0].data_id);
    EXPECT_EQ("自动停止放电", ev[0].title);
    EXPECT_EQ("组电压低", ev[0].detail);
    EXPECT_EQ(41u, ev[1].data_id);
    EXPECT_EQ("自动停止充电", ev[1].title);
}

namespace {
class Temperature : public WorkmodeTest {
protected:
    void SetUp() override {
        core = make_core();
        core->mono_clock = clock.fn();
        core->pause = [this](std::chrono::milliseconds d) { pauses += static_cast<int>(d.count()); };
        core->board_sensor = [this](float& t, float& h) {
            ++reads;
            t = temperature;
            h = 55.0f;
            return true;
        };
        core->temperature_threshold = 40.0f;
        core->dsg_data_id[0] = 0;
    }
    int step(E_DEVICE_RUN_STATE state) {
        clock.advance(std::chrono::milliseconds(5000));
        return core->WorkTemperature(5, state);
    }
    ManualClock clock;
    std::unique_ptr<DischargerCore> core;
    float temperature = 25.0f;
    int reads = 0;
    int pauses = 0;
};
}  // namespace

TEST_F(Temperature, SixthReadingAboveTheThresholdStopsTheTest) {
    const float readings[] = {41, 39, 41, 41, 41, 41, 41};
    int results[7];
    for (int i = 0; i < 7; ++i) {
        temperature = readings[i];
        results[i] = step(DSG_RUN);
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0, results[i]) << i;
    EXPECT_EQ(1, results[6]);
    EXPECT_EQ(0, DischargerCore::over_temperature_count);
    EXPECT_EQ(6000, pauses);  // one second after every reading above the threshold
    auto ev = host->events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ("自动停止充放电", ev[0].title);
    EXPECT_EQ("当前温度:41 高于设置值:40度6次", ev[0].detail);
    EXPECT_EQ(0u, ev[0].data_id);  // no discharge unit at address 1
    EXPECT_FLOAT_EQ(41.0f, core->work_data.board_temperature);
    EXPECT_FLOAT_EQ(55.0f, core->work_data.board_humidity);
    // The count restarted: a charge needs six more readings.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, step(CHG_RUN));
    EXPECT_EQ(2, step(CHG_RUN));
}

// The work thread sleeps until the next reading is due (a second before the first), never less than a
// second.
TEST_F(Temperature, WorkThreadWaitsUntilTheReadingIsDue) {
    EXPECT_EQ(1000, core->temperature_wait(5).count());
    core->WorkTemperature(5, DSG_RUN);
    EXPECT_EQ(5005, core->temperature_wait(5).count());
    clock.advance(std::chrono::milliseconds(1200));
    EXPECT_EQ(3805, core->temperature_wait(5).count());
    clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(1000, core->temperature_wait(5).count());
    clock.advance(std::chrono::milliseconds(805));
    EXPECT_EQ(1, reads);
    core->WorkTemperature(5, DSG_RUN);
    EXPECT_EQ(2, reads);  // due when the wait has passed
    EXPECT_EQ(5005, core->temperature_wait(5).count());
}

TEST_F(Temperature, IntervalStatesAndClock) {
    temperature = 45.0f;
    EXPECT_EQ(0, core->WorkTemperature(5, DSG_PAUSE));  // first reading due at once
    EXPECT_EQ(1, reads);
    EXPECT_FLOAT_EQ(45.0f, core->work_data.board_temperature);
    EXPECT_EQ(0, DischargerCore::over_temperature_count);  // not counted while paused
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(0, core->WorkTemperature(5, DSG_RUN));
    EXPECT_EQ(1, reads);  // within the interval: no reading
    clock.advance(std::chrono::milliseconds(1));
    core->WorkTemperature(5, DSG_RUN);
    EXPECT_EQ(2, reads);
    EXPECT_EQ(1, DischargerCore::over_temperature_count);
    // Without a board sensor (no controller) nothing is read or counted.
    core->board_sensor = nullptr;
    EXPECT_EQ(0, step(DSG_RUN));
    EXPECT_EQ(1, DischargerCore::over_temperature_count);
}
