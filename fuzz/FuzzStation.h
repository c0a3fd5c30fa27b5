// What every fuzz program shares: a host service that takes every call and keeps nothing (a fuzz run
// makes millions of calls), and a station in a fresh temporary folder (board root, databases, working
// directory) so that nothing a run does reaches the machine itself.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include "KRVDeviceIoControl.h"
#include "device.h"

class QuietHost final : public KRVDeviceIoControl {
public:
    int WriteDeviceCommand(uint32_t, int, std::string, int) override { return 0; }
    int SetDeviceBusy(uint32_t, int) override { return 0; }
    int ReportDeviceEvent(uint32_t, const std::string&, const std::string&) override { return 0; }
    int PublishDeviceData(uint32_t, uint32_t, const void*, int, int) override { return 0; }
    bool SetCache(const std::string&, const char*, int, int) override { return true; }
    bool GetCache(const std::string&, std::string&) override { return false; }
};

struct FuzzStation {
    // Makes the folder, points the board root at it, makes it the working directory, creates and opens
    // the station databases and installs a logger that formats every line and writes none.
    FuzzStation();

    std::string dir;
    std::shared_ptr<QuietHost> host = std::make_shared<QuietHost>();
    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;

    // Appends a module of the instrument (its name is its protocol).
    void add(uint32_t data_id, const std::string& protocol, const std::string& params);
    // The modules of the example station: relay board 101, voltage/current board 102, cell monitor
    // 103, discharge units 111-112 and chargers 121-122.
    void add_instrument();
};
