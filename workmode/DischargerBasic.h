// The basic work mode: the core with its drivers, settings, supervision, temperature guard and block
// publication, without a test state machine. It stands in for every device model until the
// discharge, charge, cycle and online modes are in place: settings commands are parsed, start, stop,
// continue and exit commands are refused, and module frames are decoded into the block and published.
#pragma once
#include <atomic>

#include "workmode/Discharger.h"

class DischargerBasic : public Discharger {
public:
    DischargerBasic(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                    std::vector<boost::shared_ptr<device>>& devices, int model);
    ~DischargerBasic() override;

    int receive_frame(uint32_t data_id, int kind, int extra, const uint8_t* data, int length,
                      MonoTime received) override;
    int DeviceIoControl(int64_t data_id, int action, const std::string& text) override;
    void start() override { ThreadFuncWork(); }
    int GetDeviceModel() override { return core.work_model; }
    E_DEVICE_RUN_STATE GetDeviceState() override { return static_cast<E_DEVICE_RUN_STATE>(run_state.load()); }
    uint32_t CheckDeviceCommunication() override;

    // Run state; the basic mode never leaves STANDBY by itself.
    std::atomic<uint32_t> run_state{STANDBY};
};
