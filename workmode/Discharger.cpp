#include "workmode/Discharger.h"

#include <cstring>

int g_device_model = 0;
Discharger* gControlDischarger = nullptr;

namespace {
// The work mode in place until the test modes are built: it keeps the block and refuses every command.
class DischargerIdle : public Discharger {
public:
    using Discharger::Discharger;
    int SendDeviceData(uint32_t, int, int, const uint8_t*, int) override { return 0; }
    int DeviceIoControl(int64_t, int action, const std::string&) override {
        last_action_code_ = static_cast<uint32_t>(action);
        return 3;
    }
};
}  // namespace

Discharger::Discharger(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                       std::vector<boost::shared_ptr<device>>& devices)
    : KRV3rdController(std::move(io), ctx, devices), work_data(data_), last_action_code(last_action_code_) {
    data_.block_tag = 1000;
}

Discharger::~Discharger() = default;

void Discharger::copy_work_data(QBMS_F_Data_t& out) {
    std::lock_guard<std::mutex> lock(data_mutex_);
    std::memcpy(static_cast<void*>(&out), &data_, sizeof(QBMS_F_Data_t));
}

std::unique_ptr<Discharger> Discharger::Create(int model, std::shared_ptr<KRVDeviceIoControl> io,
                                               boost::asio::io_context& ctx,
                                               std::vector<boost::shared_ptr<device>>& devices) {
    std::unique_ptr<Discharger> mode(new DischargerIdle(std::move(io), ctx, devices));
    mode->work_data.device_model = static_cast<uint8_t>(model);
    return mode;
}
