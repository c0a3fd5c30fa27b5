/*
 * Powers the modem, opens its serial port, asks for a lease on usb0 and then polls the modem with
 * a fixed list of AT commands. The poll thread only posts begin_cycle() to the I/O thread, where a
 * write is followed by a read, and a reply line, an error or a time-out advances, retries or ends
 * the cycle. The port, the buffers and the command state belong to the I/O thread and need no
 * lock; other threads reach them through run_on_io() or a post. Parsed values go into info_ under
 * mutex_.
 */
#include "services/LTEManage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <stdexcept>
#include <termios.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "ground/ChildProcess.h"
#include "services/NetPrint.h"
#include "ground/ThreadName.h"

LTEManage* gLTEManage = nullptr;

namespace {

// Both marks lie outside the positions of the command list (0 to 4), so index_ alone tells idle,
// data link and list command apart.
constexpr int kIdle = -1;
constexpr int kDataLink = 100;
constexpr const char* kPort = "/dev/ttyEC800M";
constexpr const char* kPowerNode = "/proc/rp_gpio/4g_pwr";
constexpr const char* kResetNode = "/proc/rp_gpio/4g_rst";

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool starts_with(const std::string& text, const char* head) { return text.compare(0, std::strlen(head), head) == 0; }

}  // namespace

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool checkNetworkInterface(const std::string& name, const std::string& root) {
    std::ifstream in(board_path_in(root, "/sys/class/net/" + name + "/operstate"));
    return static_cast<bool>(in);
}

// The work guard keeps io_.run() from returning while no handler waits. The reply time never drops
// below 250 ms, however far the timing is scaled down.
LTEManage::LTEManage()
    : root_(board_root()),
      timing_(NetTiming::from_environment()),
      reply_timeout_ms_(std::max(250, timing_.scaled(1000))),
      work_(boost::asio::make_work_guard(io_)),
      port_(io_),
      rx_(kReceiveLimit),
      index_(kIdle),
      timer_(io_),
      dhcp_(root_, "usb0") {
    initCommands();
}

LTEManage::~LTEManage() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        running_ = false;
    }
    stop_cond_.notify_all();
    if (poll_thread_.joinable()) poll_thread_.join();
    work_.reset();
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
}

void LTEManage::initCommands() {
    commands_.clear();
    for (const char* c : {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"}) commands_.push_back(std::string(c) + "\r\n");
    data_link_command_ = "AT+QNETDEVCTL=1,1,1\r\n";
}

LteInfo LTEManage::getResults() const {
    // The copy is taken under the lock, but fields are stored one by one, so during a cycle it can
    // mix new values with those of the cycle before.
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

int LTEManage::csq_percent(int rssi) {
    // Integer division: 15 gives 1500 / 31 = 48 and 30 gives 96; 31 is full scale, and values
    // outside the range, such as 99, give 0.
    if (rssi >= 0 && rssi <= 30) return rssi * 100 / 31;
    return rssi == 31 ? 100 : 0;
}

const char* LTEManage::registration_text(int status) {
    static const char* const texts[] = {"未注册", "已注册", "未注册，尝试附着", "注册被拒绝", "未知", "已注册，漫游"};
    return status >= 0 && status <= 5 ? texts[status] : "未知状态";
}

const char* LTEManage::sim_error_text(int code) {
    static const char* const texts[] = {"PH - SIM PIN required", "PH - FSIM PIN required", "PH - FSIM PUK required",
                                        "unknown - 8",           "unknown - 9",            "SIM not inserted",
                                        "SIM PIN required",      "SIM PUK required",       "SIM failure",
                                        "SIM busy",              "SIM wrong"};
    // Code 5 is the first entry, so 10 gives texts[5], SIM not inserted. The null for other codes
    // sends handleQCCIDError() to the ordinary retries.
    return code >= 5 && code <= 15 ? texts[code - 5] : nullptr;
}

bool LTEManage::writeToFile(const std::string& path, const std::string& text) {
    std::ofstream out(board_path_in(root_, path), std::ios::trunc);
    if (!out) {
        net_print_error("[ERROR] Failed to open " + path);
        return false;
    }
    out << text;
    out.flush();
    net_print("[INFO] Successfully wrote to file: " + path);
    return true;
}

void LTEManage::start_io_thread() {
    if (io_thread_.joinable()) return;
    std::promise<std::thread::id> id;
    std::future<std::thread::id> started = id.get_future();
    io_thread_ = std::thread([this, &id] {
        name_this_thread("krv-lte-io");
        id.set_value(std::this_thread::get_id());
        io_.run();
    });
    // Waits until the thread has reported its id: run_on_io() compares against it, and the promise
    // lives on this stack.
    io_thread_id_ = started.get();
}

void LTEManage::run_on_io(const std::function<void()>& fn) {
    // On the I/O thread itself fn runs directly, since waiting there for a posted job would block
    // the thread that has to run it. Without an I/O thread nothing else uses the port yet.
    if (!io_thread_.joinable() || std::this_thread::get_id() == io_thread_id_) {
        fn();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // The references stay valid because the caller waits below. fn must not throw: the exception
    // would leave io_.run(), and done would not be set.
    boost::asio::post(io_, [&fn, &done] {
        fn();
        done.set_value();
    });
    finished.wait();
}

void LTEManage::openLteModule() {
    if (!writeToFile(kPowerNode, "0")) return;
    sleep_ms(timing_.scaled(200));
    if (!writeToFile(kResetNode, "0")) return;
    sleep_ms(timing_.scaled(2000));
    start_io_thread();
    setSerialOptions(115200);
    start();
}

bool LTEManage::setSerialOptions(unsigned baud) {
    using boost::asio::serial_port_base;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        enum { kOpened, kAlreadyOpen, kFailed } outcome = kFailed;
        std::string error;
        run_on_io([&] {
            if (port_.is_open()) {
                outcome = kAlreadyOpen;
                return;
            }
            boost::system::error_code ec;
            port_.open(board_path_in(root_, kPort), ec);
            if (!ec) port_.set_option(serial_port_base::baud_rate(baud), ec);
            if (!ec) port_.set_option(serial_port_base::character_size(8), ec);
            if (!ec) port_.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one), ec);
            if (!ec) port_.set_option(serial_port_base::parity(serial_port_base::parity::none), ec);
            if (!ec) port_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none), ec);
            if (ec) {
                boost::system::error_code ignored;
                // A port that opened but refused a setting is closed again; otherwise the next
                // attempt would find it open and take it as ready.
                if (port_.is_open()) port_.close(ignored);
                error = ec.message();
                return;
            }
            outcome = kOpened;
        });
        if (outcome == kAlreadyOpen) {
            net_print_error("[ERROR] Serial port is already open. Skipping open operation.");
            return true;
        }
        if (outcome == kOpened) {
            net_print("[INFO] Serial port opened and configured successfully.");
            return true;
        }
        net_print_error("[ERROR] Failed to initialize serial port (attempt " + std::to_string(attempt) + "): " + error);
        if (attempt < 10) sleep_ms(timing_.scaled(1000));
    }
    net_print_error("[ERROR] Failed to open serial port after 10 attempts. Exiting.");
    return false;
}

void LTEManage::start() {
    if (poll_thread_.joinable()) {
        net_print_error("[ERROR] Measurement thread is already running. Skipping start operation.");
        return;
    }
    if (!io_thread_.joinable()) start_io_thread();
    // Only the DHCP client this manager started for usb0 is ended, never those of other interfaces.
    dhcp_.end();
    if (dhcp_.obtain_lease(timing_.program_limit(20000)).ok())
        net_print("[INFO] DHCP lease obtained on usb0.");
    else
        net_print_error("[ERROR] No DHCP lease on usb0.");
    sleep_ms(timing_.scaled(2000));
    run_on_io([this] {
        // The data-link command is a command in flight of its own: its reply never counts for the list.
        flush_input();
        index_ = kDataLink;
        retries_ = 0;
        sendATCommand(data_link_command_);
    });
    sleep_ms(timing_.scaled(2000));
    running_ = true;
    poll_thread_ = std::thread(&LTEManage::measurementLoop, this);
    // The I/O thread runs from the first switch-on (the port is opened on it) to the end of the process:
    // the first start announces it, every later one finds it running.
    if (io_announced_) {
        net_print_error("[ERROR] io_context_thread is already running. Skipping start operation.");
    } else {
        io_announced_ = true;
        net_print("[INFO] LTEManage started successfully.");
    }
}

void LTEManage::stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        // Changed under stop_mutex_ so the poll thread cannot test the flag, miss the notification
        // and then sleep out its full wait.
        running_ = false;
    }
    stop_cond_.notify_all();
    if (poll_thread_.joinable()) poll_thread_.join();
    net_print("[INFO] LTEManage stopped successfully.");
}

void LTEManage::closeLteModule() {
    // Polling ends first; a begin_cycle() already posted then finds running_ false and sends
    // nothing to a port about to close.
    stop();
    run_on_io([this] {
        if (!port_.is_open()) return;
        net_print("[INFO] Serial now port closed.");
        // index_ goes idle before the close, so the write, read and timer handlers that complete
        // afterwards start no retry.
        end_cycle();
        flush_input();
        boost::system::error_code ec;
        port_.close(ec);
        if (ec)
            net_print_error("[ERROR] Failed to close serial port: " + ec.message());
        else
            net_print("[INFO] Serial port closed successfully.");
    });
    dhcp_.end();
    if (checkNetworkInterface("usb0", root_)) {
        net_print("网卡 usb0 存在，正在关闭...");
        const ChildResult r =
            run_child(board_path_in(root_, "/sbin/ifconfig"), {"ifconfig", "usb0", "down"}, timing_.program_limit(5000));
        if (r.ok())
            net_print("网卡 usb0 已成功关闭");
        else
            net_print_error("关闭网卡 usb0 失败，返回码: " + std::to_string(r.exited ? r.status : -1));
    } else {
        net_print("网卡 usb0 不存在，无需操作");
    }
    // The last values read stay as they are (the status shows what the modem last reported).
    writeToFile(kPowerNode, "1");
    sleep_ms(timing_.scaled(1000));
}

void LTEManage::measurementLoop() {
    name_this_thread("krv-lte");
    while (running_) {
        boost::asio::post(io_, [this] { begin_cycle(); });
        std::unique_lock<std::mutex> lock(stop_mutex_);
        // Sleeps one period, or less when stop() wakes it. It does not wait for the cycle to end,
        // so a slow modem can still be busy at the next post.
        stop_cond_.wait_for(lock, std::chrono::milliseconds(timing_.scaled(5000)), [this] { return !running_; });
    }
}

// ---- the exchange with the modem, on the I/O thread ----------------------------------------------

const std::string& LTEManage::command_in_flight() const {
    static const std::string none;
    if (index_ == kDataLink) return data_link_command_;
    return index_ >= 0 && index_ < static_cast<int>(commands_.size()) ? commands_[index_] : none;
}

void LTEManage::begin_cycle() {
    // Tested again here because the post may run after stop().
    if (!running_) return;
    // A cycle starts only after the previous one ended, so two never share the command state.
    if (index_ != kIdle) {
        net_print("[DEBUG] Previous poll cycle still running; no new cycle.");
        return;
    }
    flush_input();
    sendNextCommand(0);
}

void LTEManage::flush_input() {
    if (read_pending_) {
        // A finished read may already be queued with success, which cancel() cannot undo; the new
        // number makes handleRead() drop it.
        ++read_generation_;
        read_pending_ = false;
        boost::system::error_code ignored;
        // This cancels a write under way as well; handleWrite() then clears write_pending_ and
        // does no more.
        port_.cancel(ignored);
    }
    rx_.consume(rx_.size());
    discarding_ = false;
    // Drops bytes the driver has received but nobody has read, so a late reply is not taken for
    // the answer to the next command.
    if (port_.is_open()) ::tcflush(port_.native_handle(), TCIFLUSH);
}

void LTEManage::sendNextCommand(size_t index) {
    if (index >= commands_.size()) return;
    index_ = static_cast<int>(index);
    retries_ = 0;
    sendATCommand(commands_[index]);
}

void LTEManage::sendATCommand(const std::string& command) {
    net_print("[INFO] Sending command: " + trim(command));
    setupTimeout();
    // A write still under way is left to finish; the time-out then retries the command.
    if (write_pending_) return;
    // async_write does not copy the bytes, so they are kept in a member until handleWrite() runs;
    // write_pending_ guards it from being overwritten.
    out_ = command;
    write_pending_ = true;
    boost::asio::async_write(port_, boost::asio::buffer(out_),
                             [this](const boost::system::error_code& ec, std::size_t) { handleWrite(ec); });
}

void LTEManage::setupTimeout() {
    // Restarting the timer cancels the old wait, but a handler already queued still runs without
    // an error; its older number tells handleTimeout() to ignore it.
    const unsigned generation = ++timer_generation_;
    timer_.expires_after(std::chrono::milliseconds(reply_timeout_ms_));
    timer_.async_wait([this, generation](const boost::system::error_code& ec) { handleTimeout(ec, generation); });
}

void LTEManage::handleWrite(const boost::system::error_code& ec) {
    write_pending_ = false;
    if (ec == boost::asio::error::operation_aborted || index_ == kIdle) return;
    if (ec) {
        net_print_error("[ERROR] Write error: " + ec.message());
        handleError();
        return;
    }
    // At most one read uses rx_ at a time; one left waiting from the command before serves this
    // one too.
    if (!read_pending_) arm_read();
}

void LTEManage::arm_read() {
    read_pending_ = true;
    const unsigned generation = read_generation_;
    boost::asio::async_read_until(port_, rx_, '\n', [this, generation](const boost::system::error_code& ec, std::size_t) {
        handleRead(ec, generation);
    });
}

void LTEManage::handleRead(const boost::system::error_code& ec, unsigned generation) {
    // An outdated handler must leave before it clears read_pending_, which may already belong to a
    // newer read.
    if (generation != read_generation_) return;
    read_pending_ = false;
    if (ec == boost::asio::error::not_found) {
        // The bounded buffer filled without a line end: the line is dropped, up to its end.
        net_print_error("[ERROR] Reply line longer than " + std::to_string(kReceiveLimit) + " bytes dropped.");
        rx_.consume(rx_.size());
        discarding_ = true;
        arm_read();
        return;
    }
    if (ec) {
        if (ec == boost::asio::error::operation_aborted) return;
        net_print_error("[ERROR] Read error: " + ec.message());
        handleError();
        return;
    }
    const std::string data(boost::asio::buffers_begin(rx_.data()), boost::asio::buffers_end(rx_.data()));
    const size_t last = data.rfind('\n');
    if (last == std::string::npos) {
        arm_read();
        return;
    }
    // A read can deliver several lines and the start of another. Complete lines are taken out and
    // the rest stays in rx_ for the next read. For +CSQ: 20,99, an empty line and OK in one read,
    // the loop stores 64 percent, skips the blank and then advances.
    rx_.consume(last + 1);
    for (size_t start = 0; start <= last;) {
        const size_t end = data.find('\n', start);
        const std::string line = trim(data.substr(start, end - start));
        start = end + 1;
        if (discarding_) {
            // The first line end after a dropped line closes its tail, so this piece is not
            // parsed.
            discarding_ = false;
            continue;
        }
        if (line.empty()) continue;
        net_print("[DEBUG] Received line: " + line);
        if (index_ == kIdle) continue;
        const std::string command = trim(command_in_flight());
        if (line == "OK") {
            net_print("[INFO] Command executed successfully: " + command);
            if (!advance()) return;
        } else if (line.find("ERROR") != std::string::npos) {
            net_print_error("[ERROR] Command failed: " + command);
            if (command.find("AT+QCCID") != std::string::npos)
                handleQCCIDError(line);
            else
                handleError();
        } else {
            processResponseLine(line);
        }
    }
    // An error that ended the cycle still leaves a read waiting here; flush_input() cancels it at
    // the next cycle.
    if (!read_pending_) arm_read();
}

void LTEManage::handleTimeout(const boost::system::error_code& ec, unsigned generation) {
    if (ec || generation != timer_generation_ || index_ == kIdle) return;
    net_print_error("[ERROR] Command timed out: " + trim(command_in_flight()));
    handleError();
}

void LTEManage::end_cycle() {
    index_ = kIdle;
    retries_ = 0;
    ++timer_generation_;
    timer_.cancel();
}

bool LTEManage::advance() {
    // The data-link command stands alone and the list stops after its last entry; a stop() lets
    // the command in flight finish and ends the cycle here.
    if (index_ == kDataLink || index_ + 1 >= static_cast<int>(commands_.size()) || !running_) {
        end_cycle();
        return false;
    }
    sendNextCommand(static_cast<size_t>(index_ + 1));
    return true;
}

void LTEManage::handleError() {
    if (index_ == kIdle) return;
    const std::string command = command_in_flight();
    // A command is sent three times at most. With a reply time of 1000 ms a silent modem costs 3 s
    // per command and 15 s for the five, longer than a 5 s poll period, and begin_cycle() then
    // skips its turn.
    if (retries_ < 2) {
        ++retries_;
        net_print("[INFO] Retrying command (" + std::to_string(retries_) + "/2): " + trim(command));
        sendATCommand(command);
        return;
    }
    net_print_error("[ERROR] Failed after 2 retries. Skipping to next command: " + trim(command));
    advance();
}

void LTEManage::handleQCCIDError(const std::string& line) {
    int code = 0;
    // A listed SIM code is stored in place of the number and skips the retries: +CME ERROR: 10
    // puts SIM not inserted into iccid. Plain ERROR or an unlisted code is retried.
    const char* text = std::sscanf(line.c_str(), "+CME ERROR: %d", &code) == 1 ? sim_error_text(code) : nullptr;
    if (text == nullptr) {
        handleError();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.iccid = text;
    }
    net_print_error(std::string("[ERROR] QCCID Error: ") + text);
    advance();
}

void LTEManage::setNetworkRegistrationStatus(int status) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.status = status;
        info_.registered = status == 1;
    }
    net_print(std::string("[INFO] Network Registration Status: ") + registration_text(status));
}

void LTEManage::processResponseLine(const std::string& line) {
    // Lines are judged by the command in flight, not by their own text, so an echo such as AT+CSQ
    // arrives here too and is dropped because the pattern does not match.
    const std::string& command = command_in_flight();
    if (starts_with(command, "AT+CSQ")) {
        int rssi = 0, ber = 0;
        if (std::sscanf(line.c_str(), "+CSQ: %d,%d", &rssi, &ber) != 2) return;
        const int percent = csq_percent(rssi);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.signal = percent;
        }
        net_print("[INFO] Signal Strength: " + std::to_string(percent) + "%");
    } else if (starts_with(command, "ATI")) {
        const size_t pos = line.find("Revision:");
        if (pos == std::string::npos) return;
        const size_t from = pos + 10;  // the label, its colon and the one character after it
        const std::string revision = from < line.size() ? line.substr(from) : "";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.revision = revision;
        }
        net_print("[INFO] Version: " + revision);
    } else if (starts_with(command, "AT+CGSN")) {
        // The modem echoes each command: the line after the echo is the IMEI.
        if (imei_echo_next_) {
            if (line == "AT+CGSN") imei_echo_next_ = false;
            return;
        }
        imei_echo_next_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.imei = line;
        }
        net_print("[INFO] IMEI: " + line);
    } else if (starts_with(command, "AT+QCCID")) {
        if (line.find("+QCCID:") == std::string::npos) return;
        // Skips the colon and the blank after it. A reply with no number is just +QCCID: after
        // trimming, 7 characters, so from is 8 and the result is empty.
        const size_t from = line.find(':') + 2;
        const std::string iccid = from < line.size() ? line.substr(from) : "";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.iccid = iccid;
        }
        net_print("[INFO] ICCID: " + iccid);
    } else if (starts_with(command, "AT+CGREG?")) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) return;
        // Read as a number-reading conversion reads it: blanks before the number are skipped and what
        // follows it (location fields) is left.
        int status = 0;
        try {
            // +CGREG: 0,1 gives 1, the field after the first comma. stoi throws when there is no
            // number or it does not fit, and uncaught that would leave io_.run() and terminate the
            // program.
            status = std::stoi(line.substr(comma + 1));
        } catch (const std::exception& e) {
            net_print_error(std::string("[ERROR] Failed to convert network status to integer: ") + e.what());
            return;
        }
        setNetworkRegistrationStatus(status);
    }
}
