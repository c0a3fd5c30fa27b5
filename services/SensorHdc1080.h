// Board temperature and humidity sensor behind a moving-average filter.
#pragma once

class SensorHdc1080 {
public:
    explicit SensorHdc1080(int window);
    // Temperature (degC) and relative humidity (%); true when both averages lie in their ranges.
    bool get_filtered_temperature_and_humidity(float& temperature, float& humidity);

private:
    int window_;
};
