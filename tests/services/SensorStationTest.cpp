// The board sensor of a station run by krv-host: the sensor thread's filtered temperature reaches the
// published block (and with it Modbus and the over-temperature check); a sensor file that stops holding
// a number leaves the last temperature published, not a value pulled towards 0.
#include <gtest/gtest.h>

#include <string>

#include "ground/QBMS_F_Data_t.h"
#include "services/SensorHdc1080.h"
#include "support/Station.h"

namespace {

constexpr size_t kBoardTemperature = 12, kBoardHumidity = 16, kTimeStamp = 5205;

class SensorStation : public Station {
public:
    SensorStation() : Station(false) {
        Json::Value s = example("sim.json");
        s["frame_period_s"] = 0.2;
        s["display"] = false;
        write_files(example("devices.json"), "log_level=4\nlog_to_console=0\nlog_to_file=1\n", s);
        start_host("120");
    }
    std::string sensor_file(const char* name) const {
        return dir().file("board") + SensorHdc1080::IIO_DEVICE_PATH + name;
    }
    // Failed reads of the sensor thread so far (its diagnostics go to standard error).
    size_t failed_reads() const {
        const std::string err = read_file(dir().file("err.txt"));
        size_t n = 0;
        for (size_t at = err.find("Invalid data in sensor file"); at != std::string::npos;
             at = err.find("Invalid data in sensor file", at + 1))
            ++n;
        return n;
    }
    // The published block's clock, in seconds of the day.
    int block_seconds() const {
        return block_u8(kTimeStamp + 4) * 3600 + block_u8(kTimeStamp + 5) * 60 + block_u8(kTimeStamp + 6);
    }
};

// Seconds from `from` to `to` on the block's clock (across midnight too).
int seconds_between(int from, int to) { return (to - from + 86400) % 86400; }

}  // namespace

TEST(SensorStation, AFailedReadKeepsTheLastBoardTemperaturePublished) {
    SensorStation st;
    ASSERT_TRUE(st.ready_for_start()) << read_file(st.dir().file("err.txt"));
    // (26000 - 15887.5) x 2.5177 / 1000 and 29491 x 1.5259 / 1000, once the five-sample average is full.
    ASSERT_TRUE(wait_until(30000, [&] { return st.block_f32(kBoardTemperature) > 25.3f; }));
    const float temperature = st.block_f32(kBoardTemperature);
    const float humidity = st.block_f32(kBoardHumidity);
    EXPECT_NEAR(25.46, temperature, 0.1);
    EXPECT_NEAR(45.0, humidity, 0.1);

    write_file(st.sensor_file(SensorHdc1080::TEMP_RAW_FILE), "abc\n");
    // Six failed reads fill the five-sample average with what the thread kept; a block published six
    // seconds later carries a copy the work thread made since (it copies every five seconds).
    ASSERT_TRUE(wait_until(30000, [&] { return st.failed_reads() >= 6; })) << read_file(st.dir().file("err.txt"));
    const int since = st.block_seconds();
    ASSERT_TRUE(wait_until(30000, [&] { return seconds_between(since, st.block_seconds()) >= 6; }));
    EXPECT_NEAR(temperature, st.block_f32(kBoardTemperature), 0.05);
    EXPECT_NEAR(humidity, st.block_f32(kBoardHumidity), 0.05);
}
