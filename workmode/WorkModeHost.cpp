#include "workmode/WorkModeHost.h"

#include <atomic>
#include <mutex>

#include "workmode/WorkModeServices.h"

namespace {

// The work modes on a bench without the rest of the system.
class BenchHost : public WorkModeHost {
public:
    bool system_settings(WorkSystemSettings&, bool) override { return false; }
    uint16_t backend_device_type() override { return 0; }
    bool record_last(wm_services::TestRecord&) override { return false; }
    bool record_by_work_id(uint32_t, wm_services::TestRecord&) override { return false; }
    int record_add(const wm_services::TestRecord&) override { return -1; }
    int record_update(const wm_services::TestRecord&) override { return -1; }
    uint32_t continue_test_id() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return continue_id_;
    }
    void set_continue_test_id(uint32_t work_id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        continue_id_ = work_id;
    }
    void take_remote_ids(int& device_id, int& station_id) override { device_id = station_id = 0; }
    bool board_sensor(float&, float&) override { return false; }
    int submit_command(int64_t, int, const std::string&) override { return 0; }
    int device_comm_status(const std::shared_ptr<KRVDeviceIoControl>&, int, unsigned) override { return 5; }
    int post_display_record(uint16_t, uint16_t, const void*, uint16_t) override { return -1; }
    int post_stop_notice(uint16_t, uint16_t) override { return -1; }
    int post_command_result(int64_t, int, int) override { return -1; }
    void publish_status(const std::shared_ptr<KRVDeviceIoControl>&, QBMS_F_Data_t&,
                        const cache_work_mode_state&) override {}

private:
    std::mutex mutex_;
    // Held in memory only, and not passed on when a host is installed.
    uint32_t continue_id_ = 0;
};

BenchHost& bench_host() {
    static BenchHost host;
    return host;
}

// Constant-initialised, so a host handed in during static initialisation is never lost.
std::atomic<WorkModeHost*> installed{nullptr};

}  // namespace

WorkModeHost& work_mode_host() {
    WorkModeHost* host = installed.load(std::memory_order_acquire);
    return host != nullptr ? *host : bench_host();
}

// The host is not owned here: the caller keeps it alive for as long as a thread may still use a
// reference to it. The release half of the exchange pairs with the acquire load above, so a thread
// that sees the pointer also sees the host fully built.
WorkModeHost* install_work_mode_host(WorkModeHost* host) { return installed.exchange(host, std::memory_order_acq_rel); }
