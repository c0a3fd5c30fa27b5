/*
 * Runs the board's temperature and humidity reader against small text files in a temporary board
 * folder. The fixture points the board root at that folder and writes one number per file, and
 * each test changes or removes files between samples. A reading is (raw + offset) x scale / 1000,
 * averaged over the window given to the constructor. The checks cover that average, the error
 * count and what happens to the caller's values when a read fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "ground/BoardPath.h"
#include "services/SensorHdc1080.h"
#include "support/TempDir.h"

namespace {
class SensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(kBoardRootEnv, board.path().c_str(), 1);
        // The folder has to exist before set() can write into it; the values give 25000 x 1 / 1000
        // = 25 degC and 40 % humidity.
        boost::filesystem::create_directories(iio());
        set("/in_temp_raw", "25000");
        set("/in_temp_scale", "1");
        set("/in_temp_offset", "0");
        set("/in_humidityrelative_raw", "40000");
        set("/in_humidityrelative_scale", "1");
    }
    void TearDown() override { ::unsetenv(kBoardRootEnv); }
    std::string iio() const { return board.path() + SensorHdc1080::IIO_DEVICE_PATH; }
    void set(const char* file, const std::string& v) { write_file(iio() + file, v + "\n"); }
    TempDir board;
};
}  // namespace

TEST_F(SensorTest, AverageRampsUpOverTheWindow) {
    SensorHdc1080 s(5);
    float t = 0, h = 0;
    // The sum is divided by the full window from the first sample on: 25 / 5 = 5, then 50 / 5 =
    // 10, and 25 from the fifth sample.
    for (float expect : {5.0f, 10.0f, 15.0f, 20.0f, 25.0f, 25.0f}) {
        EXPECT_TRUE(s.get_filtered_temperature_and_humidity(t, h));
        EXPECT_FLOAT_EQ(t, expect);
    }
    EXPECT_FLOAT_EQ(h, 40.0f);
    EXPECT_EQ(s.get_error_count(), 0);
}

TEST_F(SensorTest, OutOfRangeRawSampleIsCountedButStillAveraged) {
    SensorHdc1080 s(5);
    set("/in_temp_raw", "130000");
    // 130 degC is above the 125 limit, yet it enters the window: 130 / 5 = 26.
    float t = 0, h = 0;
    EXPECT_TRUE(s.get_filtered_temperature_and_humidity(t, h));  // average 26 degC
    EXPECT_FLOAT_EQ(t, 26.0f);
    EXPECT_EQ(s.get_error_count(), 1);
}

TEST_F(SensorTest, MissingScaleFileKeepsTheCallersValues) {
    SensorHdc1080 s(1);
    // One missing temperature file holds back the humidity too, and the call still returns true.
    boost::filesystem::remove(iio() + "/in_temp_scale");
    float t = 12.0f, h = 34.0f;
    EXPECT_TRUE(s.get_filtered_temperature_and_humidity(t, h));
    EXPECT_FLOAT_EQ(t, 12.0f);
    EXPECT_FLOAT_EQ(h, 34.0f);
    EXPECT_EQ(s.get_error_count(), 1);
}

// The files stay open between samples: every sample still reads what the files hold now, and a file
// that could not be opened is opened at a later sample.
TEST_F(SensorTest, EverySampleReadsTheFilesAsTheyAreNow) {
    SensorHdc1080 s(1);
    float t = 0, h = 0;
    EXPECT_TRUE(s.get_filtered_temperature_and_humidity(t, h));
    EXPECT_FLOAT_EQ(t, 25.0f);
    set("/in_temp_raw", "31000");
    set("/in_humidityrelative_scale", "0.5");
    EXPECT_TRUE(s.get_filtered_temperature_and_humidity(t, h));
    EXPECT_FLOAT_EQ(t, 31.0f);
    EXPECT_FLOAT_EQ(h, 20.0f);
    boost::filesystem::remove(iio() + "/in_temp_offset");
    // A new reader is needed because s already holds the offset file open.
    SensorHdc1080 late(1);
    float t2 = 7.0f, h2 = 8.0f;
    late.get_temperature_and_humidity(t2, h2);
    EXPECT_FLOAT_EQ(t2, 7.0f);
    EXPECT_EQ(late.get_error_count(), 1);
    set("/in_temp_offset", "1000");
    // (31000 + 1000) x 1 / 1000 = 32; the count stays at the one earlier failure.
    late.get_temperature_and_humidity(t2, h2);
    EXPECT_FLOAT_EQ(t2, 32.0f);
    EXPECT_FLOAT_EQ(h2, 20.0f);
    EXPECT_EQ(late.get_error_count(), 1);
}

TEST_F(SensorTest, ParsesLeadingNumberAndRefusesText) {
    SensorHdc1080 s(1);
    float v = 0;
    set("/in_temp_raw", "23.5abc");
    EXPECT_EQ(s.read_sensor_value(SensorHdc1080::TEMP_RAW_FILE, v), 0);
    EXPECT_FLOAT_EQ(v, 23.5f);
    set("/in_temp_raw", "abc");
    EXPECT_EQ(s.read_sensor_value(SensorHdc1080::TEMP_RAW_FILE, v), -1);
    set("/in_temp_raw", "1e99");
    EXPECT_EQ(s.read_sensor_value(SensorHdc1080::TEMP_RAW_FILE, v), -1);
    EXPECT_EQ(s.get_error_count(), 2);
}

TEST(SensorRange, BoundsAreIncluded) {
    EXPECT_TRUE(SensorHdc1080::validate_data(-40.0f, 0.0f));
    EXPECT_TRUE(SensorHdc1080::validate_data(125.0f, 100.0f));
    EXPECT_FALSE(SensorHdc1080::validate_data(125.1f, 50.0f));
    EXPECT_FALSE(SensorHdc1080::validate_data(20.0f, -0.1f));
}
