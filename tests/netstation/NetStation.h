// A station with the simulated network peers and the controller built through the plug-in entry, as
// on the instrument: its process thread carries out the settings pages' network requests, its tick
// thread posts the status record every second, and a display thread collects what both post. One per
// test program (the controller sets process-wide globals).
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include "SimNetwork.h"
#include "controller/iface_process.h"
#include "controller/iface_tick.h"
#include "device.h"
#include "support/LogCapture.h"
#include "support/OutputCapture.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"

class Corvane;

class NetStation {
public:
    static NetStation& get();

    SimNetwork& net() { return *net_; }
    const std::string& root() const { return root_; }
    LogCapture& log() { return *log_; }
    OutputCapture& out() { return *out_; }

    // Hands a request to the process thread as the settings pages do and waits for its reply.
    bool request(const msg_process_data& req, iface_process& reply, int timeout_ms = 20000);
    // Waits for a status record posted after this call that satisfies the predicate; the last one seen.
    bool wait_tick(const std::function<bool(const iface_tick&)>& pred, iface_tick& last, int timeout_ms = 6000);
    // The stand-in programs' calls, each as "name arg arg ...".
    std::vector<std::string> calls() const;

    static msg_process_data wifi_connect(const std::string& ssid, const std::string& psk);
    static msg_process_data eth_static(const std::string& ip, const std::string& mask, const std::string& gw);
    static msg_process_data simple(uint32_t code);

private:
    NetStation();

    TempDir dir_;
    std::string root_;
    std::unique_ptr<SimNetwork> net_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<OutputCapture> out_;
    std::shared_ptr<RecordingHost> host_;
    boost::asio::io_context ctx_;
    std::vector<boost::shared_ptr<device>> devices_;
    Corvane* corvane_ = nullptr;

    std::mutex mutex_;
    std::vector<iface_process> replies_;
    std::vector<iface_tick> ticks_;
};
