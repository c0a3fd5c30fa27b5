// The plug-in's one exported entry point.
#include <iostream>
#include <string>

#include "plugin/Corvane.h"

extern "C" __attribute__((visibility("default"))) KRV3rdController* create(
    std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
    std::vector<boost::shared_ptr<device>>& devices) {
    const std::string dashes(85, '-');
    std::cout << "create " << dashes << "111\r\n" << std::endl;
    gCorvane = new Corvane(io, ctx, devices);
    std::cout << "create " << dashes << "222\r\n" << std::endl;
    return gCorvane;
}
