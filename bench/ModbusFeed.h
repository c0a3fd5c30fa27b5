// The full discharge station served by the plug-in's Modbus TCP server on a free loopback port, for the
// Modbus benchmarks: the simulated frames reach the station's mode a round for each second of the
// instrument, and each new block reaches the server's registers, as the plug-in's frame path hands it
// over. Header only.
#pragma once
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHelpers.h"
#include "bench/FullDischarge.h"
#include "remote/ModbusServer.h"

namespace bench {

class ModbusFeed {
public:
    explicit ModbusFeed(const char* name) : station_(name), port_(bench_free_port()) {
        const std::string db = station_.dir() + "/KRVDevice.db";
        bench_sql(db, "UPDATE config SET value = '" + std::to_string(port_) + "' WHERE key = 'eth0_port'");
        bench_sql(db, "INSERT INTO config (key, value) VALUES ('modbus_tcp_ip', '127.0.0.1')");
    }
    ~ModbusFeed() { stop(); }

    bool ok() const { return station_.ok(); }
    int port() const { return port_; }
    FullDischarge& station() { return station_; }
    ModbusServer& server() { return server_; }

    // Three rounds of frames, the discharge start, a round every second on a thread of its own from then
    // on, and the server started. False when the discharge does not start.
    bool start() {
        for (int k = 0; k < 3; ++k) round();
        if (!station_.start()) return false;
        frames_ = std::thread([this] {
            while (!stop_.load()) {
                const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                round();
                while (!stop_.load() && std::chrono::steady_clock::now() < next)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        server_.Start();
        return true;
    }
    // Ends the rounds (the server runs on until it is destroyed).
    void stop() {
        stop_ = true;
        if (frames_.joinable()) frames_.join();
    }

private:
    void round() {
        station_.sim().advance(1.0);
        for (const SimDeviceRow& r : station_.rows()) {
            const std::vector<uint8_t> f = station_.sim().frame(r.data_id);
            if (f.empty()) continue;
            station_.mode()->SendDeviceData(r.data_id, 2, 0, f.data(), static_cast<int>(f.size()));
            QBMS_F_Data_t block;
            station_.mode()->copy_work_data(block);
            std::lock_guard<std::mutex> snap(server_.GetMutex());
            std::memcpy(static_cast<void*>(server_.GetData()), &block, sizeof(block));
        }
    }

    FullDischarge station_;
    int port_;
    ModbusServer server_;
    std::atomic<bool> stop_{false};
    std::thread frames_;
};

}  // namespace bench
