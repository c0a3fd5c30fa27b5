// The work mode: the abstract base of the discharge, charge, cycle and online modes.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include "KRV3rdController.h"
#include "workmode/QBMS_F_Data_t.h"

// Device model that selects the work mode.
extern int g_device_model;

class Discharger : public KRV3rdController {
public:
    // Builds the work mode of a device model: 0 discharge, 1 cycle, 2 charge, 4 KWI, 5 Zephon,
    // 11 KWO; any other value the discharge mode.
    static std::unique_ptr<Discharger> Create(int model, std::shared_ptr<KRVDeviceIoControl> io,
                                              boost::asio::io_context& ctx,
                                              std::vector<boost::shared_ptr<device>>& devices);

    Discharger(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
               std::vector<boost::shared_ptr<device>>& devices);
    virtual ~Discharger();

    void start() override {}
    // Checks every module's last communication once a second.
    virtual int DeviceCommCheck() { return 0; }
    // Number of valid cells: battery modules times series cells of the running settings.
    virtual uint16_t getTotalBatteryNumber() { return 0; }
    // Copies the whole block under the block lock, so the copy is never torn.
    void copy_work_data(QBMS_F_Data_t& out);

    std::mutex& work_data_mutex() { return data_mutex_; }

protected:
    QBMS_F_Data_t data_;
    std::mutex data_mutex_;
    uint32_t last_action_code_ = 0;

public:
    QBMS_F_Data_t& work_data;
    uint32_t& last_action_code;
};

extern Discharger* gControlDischarger;
