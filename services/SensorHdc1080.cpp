#include "services/SensorHdc1080.h"

SensorHdc1080::SensorHdc1080(int window) : window_(window) {}

bool SensorHdc1080::get_filtered_temperature_and_humidity(float&, float&) {
    // The sensor is not read yet.
    return false;
}
