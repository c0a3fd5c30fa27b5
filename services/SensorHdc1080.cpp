#include "services/SensorHdc1080.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "ground/BoardPath.h"

SensorHdc1080::SensorHdc1080(int window)
    : window_size(window > 0 ? window : 1),
      temp_buffer(static_cast<size_t>(window_size), 0.0f),
      humid_buffer(static_cast<size_t>(window_size), 0.0f) {
    fds.fill(-1);
}

SensorHdc1080::~SensorHdc1080() {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

int& SensorHdc1080::held_fd(const char* file) {
    static const char* const files[] = {TEMP_RAW_FILE, TEMP_SCALE_FILE, TEMP_OFFSET_FILE, HUMID_RAW_FILE,
                                        HUMID_SCALE_FILE};
    for (size_t i = 0; i < fds.size(); ++i)
        if (std::strcmp(file, files[i]) == 0) return fds[i];
    unheld_fd = -1;
    return unheld_fd;
}

// The files are read with plain system calls, and each of the five stays open once it has been opened:
// the industrial-I/O files are kernel attributes that give a fresh value on every read from their
// start, and an open, a read and a close per file and sample cost three times the read alone, ten
// files a second for the life of the plug-in. A file that fails to open or to read (an attribute of a
// driver that has gone away reads as an error) is opened again at the next sample.
int SensorHdc1080::read_sensor_value(const char* file, float& value) {
    const auto path = [file] { return board_path(std::string(IIO_DEVICE_PATH) + file); };
    int& fd = held_fd(file);
    if (fd < 0) fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "Failed to open sensor file: " << path() << std::endl;
        ++error_count;
        return -1;
    }
    char text[64];
    ssize_t got = 0;
    do {
        got = ::pread(fd, text, sizeof(text) - 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || &fd == &unheld_fd) {
        ::close(fd);
        fd = -1;
    }
    // The first word of the file, as a stream's >> reads it.
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    size_t begin = 0;
    while (begin < n && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    size_t end = begin;
    while (end < n && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end == begin) {
        std::cerr << "Failed to read sensor data from file: " << path() << std::endl;
        ++error_count;
        return -1;
    }
    const std::string word(text + begin, end - begin);
    try {
        value = std::stof(word);
    } catch (const std::invalid_argument& e) {
        std::cerr << "Invalid data in sensor file: " << path() << ". Error: " << e.what() << std::endl;
        ++error_count;
        return -1;
    } catch (const std::out_of_range& e) {
        std::cerr << "Data out of range in sensor file: " << path() << ". Error: " << e.what() << std::endl;
        ++error_count;
        return -1;
    }
    return 0;
}

bool SensorHdc1080::validate_data(float temperature, float humidity) {
    return temperature >= -40.0f && temperature <= 125.0f && humidity >= 0.0f && humidity <= 100.0f;
}

void SensorHdc1080::get_temperature_and_humidity(float& temperature, float& humidity) {
    float t_raw, t_scale, t_offset, h_raw, h_scale;
    if (read_sensor_value(TEMP_RAW_FILE, t_raw) != 0 || read_sensor_value(TEMP_SCALE_FILE, t_scale) != 0 ||
        read_sensor_value(TEMP_OFFSET_FILE, t_offset) != 0 || read_sensor_value(HUMID_RAW_FILE, h_raw) != 0 ||
        read_sensor_value(HUMID_SCALE_FILE, h_scale) != 0) {
        std::cerr << "Error reading sensor data" << std::endl;
        return;
    }
    temperature = (t_raw + t_offset) * t_scale / 1000.0f;
    humidity = h_raw * h_scale / 1000.0f;
    if (!validate_data(temperature, humidity)) {
        std::cerr << "Invalid sensor data: Temperature=" << temperature << "°C, Humidity=" << humidity << "%"
                  << std::endl;
        ++error_count;
    }
}

float SensorHdc1080::moving_average_filter(float sample, float* ring, float& sum, int& index) {
    sum = sum - ring[index] + sample;
    ring[index] = sample;
    index = (index + 1) % window_size;
    return sum / static_cast<float>(window_size);
}

bool SensorHdc1080::get_filtered_temperature_and_humidity(float& temperature, float& humidity) {
    get_temperature_and_humidity(temperature, humidity);
    temperature = moving_average_filter(temperature, temp_buffer.data(), temp_sum, temp_index);
    humidity = moving_average_filter(humidity, humid_buffer.data(), humid_sum, humid_index);
    if (validate_data(temperature, humidity)) return true;
    std::cerr << "Invalid filtered sensor data: Temperature=" << temperature << "°C, Humidity=" << humidity << "%"
              << std::endl;
    ++error_count;
    return false;
}

void SensorHdc1080::reset_filter_buffers() {
    std::fill(temp_buffer.begin(), temp_buffer.end(), 0.0f);
    std::fill(humid_buffer.begin(), humid_buffer.end(), 0.0f);
    temp_sum = humid_sum = 0.0f;
    temp_index = humid_index = 0;
}
