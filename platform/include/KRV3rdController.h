// Base class of a plug-in controller as the host drives it. The host calls the three virtual
// operations on its own threads. The class has no virtual destructor: the host never deletes it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include "KRVDeviceIoControl.h"
#include "device.h"

class KRV3rdController {
public:
    KRV3rdController(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                     std::vector<boost::shared_ptr<device>>& devices)
        : io_(std::move(io)), ctx_(ctx), devices_(devices) {}

    virtual int SendDeviceData(uint32_t data_id, int kind, int extra, const uint8_t* data, int length) = 0;
    virtual int DeviceIoControl(int64_t data_id, int action, const std::string& text) = 0;
    virtual void start() = 0;

protected:
    ~KRV3rdController() = default;
    std::shared_ptr<KRVDeviceIoControl> io_;
    boost::asio::io_context& ctx_;
    std::vector<boost::shared_ptr<device>>& devices_;
};

// The plug-in's one exported entry point.
extern "C" KRV3rdController* create(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                    std::vector<boost::shared_ptr<device>>& devices);
using krv_create_fn = KRV3rdController* (*)(std::shared_ptr<KRVDeviceIoControl>, boost::asio::io_context&,
                                            std::vector<boost::shared_ptr<device>>&);
