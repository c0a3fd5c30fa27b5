// LTE modem manager: switches the modem through its power and reset nodes, talks to it over the serial
// port "/dev/ttyEC800M" with a fixed list of AT commands polled every period, brings up its data link on
// usb0 and keeps the latest identity, signal and registration for the status tick.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include "ground/BoardPath.h"
#include "services/DhcpClient.h"
#include "services/NetTiming.h"

struct LteInfo {
    std::string revision;
    std::string imei;
    std::string iccid;  // or the text of a SIM error
    int signal = 0;     // percent
    int status = 0;     // network registration status of AT+CGREG?
    bool registered = false;  // status 1 only (home network)
};

// The text without leading and trailing blanks, tabs, CRs and LFs.
std::string trim(const std::string& text);
// True when "/sys/class/net/<name>/operstate" can be opened (under the given board root).
bool checkNetworkInterface(const std::string& name, const std::string& root = board_root());

class LTEManage {
public:
    // A reply line longer than this is dropped.
    static constexpr size_t kReceiveLimit = 1024;

    LTEManage();
    ~LTEManage();
    LTEManage(const LTEManage&) = delete;
    LTEManage& operator=(const LTEManage&) = delete;

    // Power and reset nodes, the serial port, then start(). Blocks for the modem's waits.
    void openLteModule();
    // stop(), the port closed, usb0 down, the power node off; every value last read stays.
    void closeLteModule();
    LteInfo getResults() const;

    // Brings up the data link on usb0 and starts polling.
    void start();
    // Ends polling.
    void stop();
    // Opens and configures the serial port (10 attempts); true when it is open.
    bool setSerialOptions(unsigned baud);

    // Signal percent of an AT+CSQ rssi (0 for 99, the value of a signal that cannot be measured).
    static int csq_percent(int rssi);
    static const char* registration_text(int status);
    // The text of a SIM error code of AT+QCCID; null outside 5-15.
    static const char* sim_error_text(int code);

private:
    void initCommands();
    // Everything below runs on the I/O thread.
    void sendNextCommand(size_t index);
    void sendATCommand(const std::string& command);
    void setupTimeout();
    void handleWrite(const boost::system::error_code& ec);
    void handleRead(const boost::system::error_code& ec, unsigned generation);
    void handleTimeout(const boost::system::error_code& ec, unsigned generation);
    void processResponseLine(const std::string& line);
    void setNetworkRegistrationStatus(int status);
    void handleError();
    void handleQCCIDError(const std::string& line);
    void begin_cycle();
    // Moves to the next command; false when the cycle is over.
    bool advance();
    void end_cycle();
    void arm_read();
    void flush_input();
    const std::string& command_in_flight() const;

    void measurementLoop();
    bool writeToFile(const std::string& path, const std::string& text);
    void start_io_thread();
    // Runs the function on the I/O thread and waits for it (directly when that thread does not run).
    void run_on_io(const std::function<void()>& fn);

    std::string root_;
    NetTiming timing_;
    int reply_timeout_ms_;

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::serial_port port_;
    boost::asio::streambuf rx_;
    std::vector<std::string> commands_;
    std::string data_link_command_;
    int index_;  // the command in flight: 0-4, the data-link command, or none
    LteInfo info_;
    int retries_ = 0;
    boost::asio::steady_timer timer_;
    std::atomic<bool> running_{false};
    std::thread poll_thread_;
    std::thread io_thread_;
    std::thread::id io_thread_id_;
    bool io_announced_ = false;  // a start has reported the I/O thread (process thread only)
    mutable std::mutex mutex_;  // info_

    // I/O-thread state of the exchange.
    std::string out_;
    bool write_pending_ = false;
    bool read_pending_ = false;
    unsigned read_generation_ = 0;
    unsigned timer_generation_ = 0;
    bool discarding_ = false;  // the rest of an over-long line is still to come
    bool imei_echo_next_ = true;

    DhcpClient dhcp_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cond_;
};
extern LTEManage* gLTEManage;
