// Display transport of the serial touch display: the frame queue of the display thread, the serial
// line and the reply hand-off. Other threads post interface records with dwin_interface_send.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>

class DwinDisplay {
public:
    using InterfaceHandler = std::function<void(uint16_t iface, const uint8_t* data, uint16_t len)>;

    explicit DwinDisplay(boost::asio::io_context& ctx);
    ~DwinDisplay();
    DwinDisplay(const DwinDisplay&) = delete;
    DwinDisplay& operator=(const DwinDisplay&) = delete;

    // 0 opened, -1 empty port name, -2 unsupported baud rate, -3 the port could not be opened.
    int dwin_ui_init(const std::string& port, unsigned baud);
    // The display thread's loop: executes queued frames for ever.
    void dwin_ui_process();
    // Runs the frames queued so far and returns (used by the loop; callable by tests).
    void dwin_ui_process_pending();
    // Posts a record to an interface pseudo-address; -1 when len exceeds 247.
    int dwin_interface_send(uint16_t iface, uint16_t addr, const void* data, uint16_t len);
    // Registers the handler of an interface address (the display library's interface objects).
    void register_interface(uint16_t iface, InterfaceHandler handler);

    int Uart_Send(const uint8_t* data, uint16_t len);
    int Uart_Receive(uint8_t* buf, uint16_t* len);
    void Uart_FlushRx();

private:
    void execute(const std::vector<uint8_t>& frame);

    boost::asio::io_context& ctx_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cond_;
    std::deque<std::vector<uint8_t>> frames_;
    std::mutex handler_mutex_;
    std::map<uint16_t, InterfaceHandler> handlers_;
    bool port_open_ = false;
};

extern DwinDisplay* gDwin;
