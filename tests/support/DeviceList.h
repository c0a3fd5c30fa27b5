// The module list of a station as a test or a fuzz target builds it by hand.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "device.h"

// Appends a module of the station (its name is its protocol).
inline void add_device(std::vector<boost::shared_ptr<device>>& devices, uint32_t id, const std::string& protocol,
                       const std::string& params) {
    boost::shared_ptr<device> d(new device);
    d->data_id = id;
    d->name = protocol;
    d->protocol = protocol;
    d->params = params;
    devices.push_back(d);
}
