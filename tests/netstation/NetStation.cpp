/*
 * Builds the one station that the tests of a process share and carries messages between the test
 * thread and the controller's threads. Requests leave through gUtilMsg; handlers registered on
 * gDwin append process replies and tick records to two vectors guarded by mutex_, which the
 * waiting calls poll. The vectors only grow, so a wait notes the size at its start and ignores
 * older entries. Replies are matched to requests by position alone, so requests must be made one
 * at a time.
 */
#include "NetStation.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "KRV3rdController.h"
#include "StationDb.h"
#include "controller/UtilMsg.h"
#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "plugin/Corvane.h"
#include "services/NetTiming.h"
#include "support/Process.h"
#include "utilities/dwin/DwinDisplay.h"

namespace {

void copy_text(char* field, size_t size, const std::string& text) {
    // A 5-byte text in an 8-byte field leaves three zero bytes, which end the string.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));  // a text that fills the field has no NUL
}

// A record copied out of an interface frame (a shorter one leaves the rest zero).
template <typename Record>
Record record_of(const uint8_t* data, uint16_t len) {
    Record r;
    std::memset(&r, 0, sizeof(r));
    // The smaller length bounds the copy both ways: bytes of a longer frame beyond the record are
    // dropped.
    std::memcpy(&r, data, std::min<size_t>(len, sizeof(r)));
    return r;
}

}  // namespace

NetStation& NetStation::get() {
    // Never destroyed: the controller's threads run until the process ends.
    static NetStation* station = new NetStation();
    return *station;
}

// The order counts: the board files, peers and environment are in place before create() builds the
// controller, and both handlers are registered before the threads start, so no record those
// threads post is missed.
NetStation::NetStation() : root_(dir_.path() + "/board"), host_(std::make_shared<RecordingHost>()) {
    sim_write_file(root_ + "/proc/rp_gpio/4g_pwr", "1\n");
    sim_write_file(root_ + "/proc/rp_gpio/4g_rst", "1\n");
    sim_write_file(root_ + "/proc/rp_gpio/beep", "0\n");
    SimNetConfig config;
    SimAccessPoint ap;
    ap.ssid = "plant-floor";
    ap.psk = "Tr0ub4dor&3";
    ap.rssi = -60;
    config.wifi.access_points.push_back(ap);
    net_.reset(new SimNetwork(root_, config));
    std::string error;
    // A constructor cannot use ASSERT_*, which returns a value-less return, so the failure is
    // recorded and the setup goes on.
    if (!net_->start(error)) ADD_FAILURE() << error;

    ::setenv(kBoardRootEnv, root_.c_str(), 1);
    ::setenv(kNetPeriodEnv, "100", 1);
    log_.reset(new LogCapture("netstation", 4000));
    out_.reset(new OutputCapture());
    ensure_station_databases(dir_.path());
    corvane_ = static_cast<Corvane*>(create(host_, ctx_, devices_));
    SqliteDbHolder::Instance().Init(dir_.path());
    gDwin->register_interface(IFACE_ADDR_PROCESS, [this](uint16_t, const uint8_t* data, uint16_t len) {
        const iface_process r = record_of<iface_process>(data, len);
        // The record is decoded before locking; the lock covers just the append.
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back(r);
    });
    gDwin->register_interface(IFACE_ADDR_TICK, [this](uint16_t, const uint8_t* data, uint16_t len) {
        const iface_tick t = record_of<iface_tick>(data, len);
        std::lock_guard<std::mutex> lock(mutex_);
        ticks_.push_back(t);
    });
    // Detaching is possible because the station is never destroyed, so corvane_ and the captured
    // this stay valid.
    std::thread([] { gDwin->dwin_ui_process(); }).detach();
    std::thread(&Corvane::Thread_Process_Func, corvane_).detach();
    std::thread(&Corvane::Thread_Tick_Func, corvane_).detach();
}

bool NetStation::request(const msg_process_data& req, iface_process& reply, int timeout_ms) {
    size_t before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before sending, so a quick reply is not missed: with 3 replies stored, the
        // answer is replies_[3]. On a timeout reply stays untouched.
        before = replies_.size();
    }
    gUtilMsg->send_message(&req, sizeof(req));
    return wait_until(timeout_ms, [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (replies_.size() <= before) return false;
        reply = replies_[before];
        return true;
    });
}

bool NetStation::wait_tick(const std::function<bool(const iface_tick&)>& pred, iface_tick& last, int timeout_ms) {
    size_t seen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = ticks_.size();
    }
    return wait_until(timeout_ms, [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        // seen persists between polls, so each new record is tested once, in order. After a
        // timeout last holds the newest record tested, or its old value if none came.
        for (; seen < ticks_.size(); ++seen) {
            last = ticks_[seen];
            if (pred(last)) return true;
        }
        return false;
    });
}

std::vector<std::string> NetStation::calls() const { return read_net_call_lines(root_); }

msg_process_data NetStation::simple(uint32_t code) {
    msg_process_data r;
    // Fields a command does not set reach the controller as zeros.
    std::memset(&r, 0, sizeof(r));
    r.key_reg = KEY_REG_NETWORK;
    r.code = code;
    return r;
}

msg_process_data NetStation::wifi_connect(const std::string& ssid, const std::string& psk) {
    msg_process_data r = simple(NET_CMD_WIFI_CONNECT);
    copy_text(r.ssid, sizeof(r.ssid), ssid);
    copy_text(r.password, sizeof(r.password), psk);
    return r;
}

msg_process_data NetStation::eth_static(const std::string& ip, const std::string& mask, const std::string& gw) {
    msg_process_data r = simple(NET_CMD_ETH_STATIC);
    copy_text(r.ip, sizeof(r.ip), ip);
    copy_text(r.netmask, sizeof(r.netmask), mask);
    copy_text(r.gateway, sizeof(r.gateway), gw);
    return r;
}
