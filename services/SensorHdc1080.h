// Board temperature and humidity sensor (HDC1080 through its industrial-I/O files), smoothed by a moving
// average over the last N samples and checked against the sensor's range. Diagnostics go to stderr.
#pragma once
#include <array>
#include <vector>

class SensorHdc1080 {
public:
    static constexpr const char* IIO_DEVICE_PATH = "/sys/bus/iio/devices/iio:device1";
    static constexpr const char* TEMP_RAW_FILE = "/in_temp_raw";
    static constexpr const char* TEMP_SCALE_FILE = "/in_temp_scale";
    static constexpr const char* TEMP_OFFSET_FILE = "/in_temp_offset";
    static constexpr const char* HUMID_RAW_FILE = "/in_humidityrelative_raw";
    static constexpr const char* HUMID_SCALE_FILE = "/in_humidityrelative_scale";

    explicit SensorHdc1080(int window);
    ~SensorHdc1080();
    SensorHdc1080(const SensorHdc1080&) = delete;
    SensorHdc1080& operator=(const SensorHdc1080&) = delete;
    // One filtered pair (degC, %RH); true when the averaged pair lies in the sensor's range.
    bool get_filtered_temperature_and_humidity(float& temperature, float& humidity);
    // One raw pair; leaves both outputs untouched when a file cannot be read.
    void get_temperature_and_humidity(float& temperature, float& humidity);
    int read_sensor_value(const char* file, float& value);
    static bool validate_data(float temperature, float humidity);
    float moving_average_filter(float sample, float* ring, float& sum, int& index);
    int get_error_count() const { return error_count; }
    void reset_filter_buffers();

private:
    // The open file of one of the five sensor files (opened on its first read), -1 when it is not open.
    int& held_fd(const char* file);
    int error_count = 0;
    std::array<int, 5> fds;
    int unheld_fd = -1;
    int window_size;
    std::vector<float> temp_buffer;
    float temp_sum = 0.0f;
    int temp_index = 0;
    std::vector<float> humid_buffer;
    float humid_sum = 0.0f;
    int humid_index = 0;
};
