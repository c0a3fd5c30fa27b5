#include "utilities/dwin/DwinDisplay.h"

#include "ground/cc_log.h"

DwinDisplay* gDwin = nullptr;

DwinDisplay::DwinDisplay(boost::asio::io_context& ctx) : ctx_(ctx) {}

DwinDisplay::~DwinDisplay() = default;

int DwinDisplay::dwin_ui_init(const std::string& port, unsigned baud) {
    if (port.empty()) return -1;
    static const unsigned rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    bool ok = false;
    for (unsigned r : rates) ok = ok || r == baud;
    if (!ok) return -2;
    // The serial line of the display is not driven yet.
    port_open_ = false;
    return -3;
}

int DwinDisplay::dwin_interface_send(uint16_t iface, uint16_t addr, const void* data, uint16_t len) {
    if (len > 247) {
        LOG_ERROR("dwin_interface_send: len is %d, max is 247", len);
        return -1;
    }
    std::vector<uint8_t> frame;
    frame.reserve(9u + len);
    frame.push_back(0x5A);
    frame.push_back(0xA5);
    frame.push_back(static_cast<uint8_t>(len + 6));
    frame.push_back(0x83);
    frame.push_back(static_cast<uint8_t>(iface >> 8));
    frame.push_back(static_cast<uint8_t>(iface & 0xFF));
    frame.push_back(static_cast<uint8_t>(len / 2));
    frame.push_back(static_cast<uint8_t>(addr >> 8));
    frame.push_back(static_cast<uint8_t>(addr & 0xFF));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes) frame.insert(frame.end(), bytes, bytes + len);
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        frames_.push_back(std::move(frame));
    }
    queue_cond_.notify_one();
    return 0;
}

void DwinDisplay::register_interface(uint16_t iface, InterfaceHandler handler) {
    std::lock_guard<std::mutex> lock(handler_mutex_);
    handlers_[iface] = std::move(handler);
}

void DwinDisplay::execute(const std::vector<uint8_t>& frame) {
    if (frame.size() < 9) return;
    uint16_t iface = static_cast<uint16_t>(frame[4] << 8 | frame[5]);
    InterfaceHandler handler;
    {
        std::lock_guard<std::mutex> lock(handler_mutex_);
        auto it = handlers_.find(iface);
        if (it != handlers_.end()) handler = it->second;
    }
    if (handler) handler(iface, frame.data() + 9, static_cast<uint16_t>(frame.size() - 9));
}

void DwinDisplay::dwin_ui_process_pending() {
    for (;;) {
        std::vector<uint8_t> frame;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            if (frames_.empty()) return;
            frame = std::move(frames_.front());
            frames_.pop_front();
        }
        execute(frame);
    }
}

void DwinDisplay::dwin_ui_process() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queue_cond_.wait(lock, [this] { return !frames_.empty(); });
        }
        dwin_ui_process_pending();
    }
}

int DwinDisplay::Uart_Send(const uint8_t*, uint16_t len) { return port_open_ ? len : -1; }

int DwinDisplay::Uart_Receive(uint8_t*, uint16_t* len) {
    if (len) *len = 0;
    return 2;
}

void DwinDisplay::Uart_FlushRx() {}
