// Timer handlers of the discharge mode meeting a stop or a start on another thread: a handler that the
// I/O thread has already taken up when a stop or start comes runs wholly before it or sees what it did.
// The mode runs on a recording host service whose writes a test can hold, with FSB units of the first
// version (whose current change switches on the units that a grown split adds).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <json/json.h>

#include "discharge/DischargeStation.h"
#include "support/HoldingHost.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/RecordingHost.h"
#include "workmode/Discharger.h"

namespace {

const std::string kUnitOn("\x02\x00", 2), kUnitOff("\x00\x00", 2);

int relay_word_of(const std::string& payload) {
    Json::Value doc;
    if (!Json::Reader().parse(payload, doc) || !doc.isMember("SetValue")) return -1;
    return doc["SetValue"].asInt();
}

class TimerRace : public ::testing::Test {
public:
    TimerRace() {
        DischargerCore::over_temperature_count = 0;
        add_device(devices, 101, "qnrkd", "{\"addr\":1}");
        add_device(devices, 102, "qnrvolcur", "{\"addr\":2,\"param1\":1,\"param2\":1}");
        for (uint32_t k = 0; k < 3; ++k)
            add_device(devices, 111 + k, "qnrcharger3", "{\"addr\":" + std::to_string(k + 1) + ",\"param1\":50,\"param2\":0}");
    }
    ~TimerRace() override { made.reset(); }

    Discharger& mode() {
        if (!made) {
            made = Discharger::Create(0, held, ctx, devices);
            made->core.pause = [](std::chrono::milliseconds) {};
            made->core.board_sensor = [](float& t, float& h) {
                t = 25.0f;
                h = 50.0f;
                return true;
            };
            made->work_data.voltage_channel[1] = 50.0f;
        }
        return *made;
    }
    // A constant-resistance discharge of 10 A at 50 V: one unit of the three runs.
    int start_cr() {
        Json::Value s = example_settings();
        s["discharge_mode_type"] = 1;
        s["discharge_resistor"] = 5.0;
        s["discharge_module_num"] = 3;
        return mode().DeviceIoControl(0, 1, to_text(s));
    }
    // The last on/off command of a unit (its payload), empty when none.
    std::string last_switching(uint32_t id) {
        std::string last;
        for (const auto& c : record->writes_to(id))
            if (c.code == 60) last = c.payload;
        return last;
    }
    int last_relay_word() {
        int word = -1;
        for (const auto& c : record->writes_to(101)) word = relay_word_of(c.payload);
        return word;
    }

    LogCapture capture{"timer_race", 4096};
    TempDir dir;
    HttpListener web;
    ModeFolder folder{dir, "http://127.0.0.1:" + std::to_string(web.port())};
    std::shared_ptr<RecordingHost> record = std::make_shared<RecordingHost>();
    std::shared_ptr<HoldingHost> held = std::make_shared<HoldingHost>(record);
    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;
    std::unique_ptr<Discharger> made;
};

}  // namespace

// The 60 s current change finds the group at 150 V: 30 A, three units. It is held at its switch-on of
// the last unit while a stop comes from another thread; every unit ends switched off.
TEST_F(TimerRace, AStopDuringTheCurrentChangeLeavesEveryUnitOff) {
    ASSERT_EQ(0, start_cr());
    ASSERT_EQ(DSG_RUN, mode().GetDeviceState());
    mode().work_data.voltage_channel[1] = 150.0f;
    record->clear_calls();
    held->hold_once(write_to(113, 60, [](const std::string& p) { return p == kUnitOn; }),
                    write_to(113, 60, [](const std::string& p) { return p == kUnitOff; }));
    std::thread handler([&] { mode().CalculateRealtimeCurrent(boost::system::error_code()); });
    ASSERT_TRUE(held->wait_until_held());
    int stopped = -1;
    std::thread stop([&] { stopped = mode().DeviceIoControl(0, 2, ""); });
    handler.join();
    stop.join();
    EXPECT_EQ(0, stopped);
    EXPECT_EQ(DSG_PAUSE, mode().GetDeviceState());
    EXPECT_FALSE(held->released_by_match()) << "the stop ran in the middle of the current change";
    for (uint32_t id : {111u, 112u, 113u}) EXPECT_EQ(kUnitOff, last_switching(id)) << "unit " << id;
}

// A handler that the I/O thread took up before the stop cancelled its timer, and that runs after the
// stop, commands nothing.
TEST_F(TimerRace, ACurrentChangeAfterTheStopCommandsNothing) {
    ASSERT_EQ(0, start_cr());
    mode().work_data.voltage_channel[1] = 150.0f;
    ASSERT_EQ(0, mode().DeviceIoControl(0, 2, ""));
    record->clear_calls();
    mode().CalculateRealtimeCurrent(boost::system::error_code());
    for (uint32_t id : {111u, 112u, 113u}) EXPECT_TRUE(record->writes_to(id).empty()) << "unit " << id;
    EXPECT_TRUE(capture.logged("CalculateRealtimeCurrent: the discharge has ended, no current is set"));
}

// The fan-stop delay of the last test runs out while a start has switched the fan on and not yet the
// contactor: the fan stays on.
TEST_F(TimerRace, TheFanStopMeetingAStartLeavesTheFanOn) {
    ASSERT_EQ(0, start_cr());
    ASSERT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":0}"));
    ASSERT_EQ(0, last_relay_word() & 0x0F) << "the end opened the contactor";
    record->clear_calls();
    // The start is held at its first write that closes a contactor output, until the fan goes off.
    held->hold_once(write_to(101, 310, [](const std::string& p) { return (relay_word_of(p) & 0x0F) != 0; }),
                    write_to(101, 310, [](const std::string& p) { return (relay_word_of(p) & 0x20) == 0; }));
    int started = -1;
    std::thread start([&] { started = start_cr(); });
    ASSERT_TRUE(held->wait_until_held());
    std::thread fan_stop([&] { mode().StopToShutDO(boost::system::error_code()); });
    start.join();
    fan_stop.join();
    EXPECT_EQ(0, started);
    EXPECT_EQ(DSG_RUN, mode().GetDeviceState());
    EXPECT_NE(0, last_relay_word() & 0x20) << "the fan was switched off under the running start";
    EXPECT_NE(0, last_relay_word() & 0x0F);
}
