// The plug-in's one exported entry point.
#include <iostream>

#include "plugin/Corvane.h"

// The caller gets the same pointer that gCorvane keeps, so both work on one object. C linkage
// leaves the name unmangled, so a loader can find it as "create".
extern "C" __attribute__((visibility("default"))) KRV3rdController* create(
    std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
    std::vector<boost::shared_ptr<device>>& devices) {
    std::cout << "create -------------------------------------------------------------------------------------111\r\n"
              << std::endl;
    gCorvane = new Corvane(io, ctx, devices);
    std::cout << "create -------------------------------------------------------------------------------------222\r\n"
              << std::endl;
    return gCorvane;
}
