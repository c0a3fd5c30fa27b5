// Display transport of the serial touch display: the port on the host's I/O context, the reply slot,
// the display thread's frame queue and loop, and the widget operations the page modules call.
//
// One exchange at a time: a lock covers a whole exchange (a frame written and, for a read, its reply),
// so that the display thread, the host's calling thread and the Modbus threads never take each other's
// replies. Received bytes are cut into frames; a reply goes to the reader waiting for it, every other
// upload joins the queue. Other threads post records to the interface pseudo-addresses with
// dwin_interface_send; a status record replaces a pending record of the same interface, events (key
// uploads, interface 0xF200) keep their order.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "utilities/dwin/basic/dwin.h"

class DwinDisplay {
public:
    using InterfaceHandler = std::function<void(uint16_t iface, const uint8_t* data, uint16_t len)>;

    explicit DwinDisplay(boost::asio::io_context& ctx);
    ~DwinDisplay();
    DwinDisplay(const DwinDisplay&) = delete;
    DwinDisplay& operator=(const DwinDisplay&) = delete;

    // Opens the port (a board path) and initialises the library whether or not it opens; a port that
    // cannot be opened is tried again every second. The library's dwin_init result (0, or 7 when
    // already initialised); -1 empty port name, -2 unsupported baud rate, -3 the port did not open.
    int dwin_ui_init(const std::string& port, unsigned baud);
    // The display thread's loop: dispatches queued frames for ever.
    void dwin_ui_process();
    // Dispatches the frames queued so far and returns.
    void dwin_ui_process_pending();
    // Posts a record to an interface pseudo-address; 0, or -1 when len exceeds 247.
    int dwin_interface_send(uint16_t iface, uint16_t addr, const void* data, uint16_t len);
    // Hands the records of an interface address (from their first data byte) to a handler on the
    // dispatching thread; call it before the display thread runs.
    void register_interface(uint16_t iface, InterfaceHandler handler);

    // Queue a received upload, or a software frame; 0, or -1 for no data. An upload addressed to an
    // interface pseudo-address (0xF000-0xF800) is dropped with a log line (-1): only the
    // controller's own records reach the interface handlers.
    int dwin_hw_send(const void* data, uint16_t len);
    int dwin_sf_send(const void* data, uint16_t len);
    // Waits for the oldest queued frame and takes it; 1.
    int dwin_get_message(std::vector<uint8_t>& frame);

    // Writes one frame; the bytes written (0 when nothing could be written).
    int Uart_Send(const uint8_t* data, uint16_t len);
    // Waits up to 500 ms for the reply of the read in progress; 0 with the reply in buf (*len: the
    // capacity of buf on entry, the bytes copied on return), 2 when none came.
    int Uart_Receive(uint8_t* buf, uint16_t* len);
    // Discards a reply waiting in the slot.
    void Uart_FlushRx();
    // One read exchange: writes the request and waits for its reply (the same command, address and
    // count); the reply's length (at most cap bytes copied), 0 when none came, -1 when not sent.
    int Uart_Exchange(const uint8_t* request, uint16_t len, uint8_t* reply, uint16_t cap);
    bool port_is_open() const;

    // The controller's hook for the page shown (dwin_run reports every switch through it).
    void set_page_reporter(std::function<void(uint32_t page_word)> reporter);
    void report_page(uint16_t id);

    // Link figures: bytes each way, frames waiting and the most that ever waited.
    uint64_t bytes_sent() const { return bytes_sent_.load(); }
    uint64_t bytes_received() const { return bytes_received_.load(); }
    size_t queue_length();
    size_t queue_peak();
    void reset_queue_peak();

    // Widget operations, forwarded to the library operations of the same names without "ui_".
    int dwin_ui_run(uint16_t id);
    dwin_page* dwin_ui_page_create(uint16_t id);
    dwin_button* dwin_ui_button_create(dwin_page* page, uint16_t addr, dwin_button_cb callback);
    int dwin_ui_button_delect(dwin_button* button);
    int dwin_ui_button_set_callback(dwin_button* button, dwin_button_cb callback);
    int dwin_ui_button_set_active(dwin_button* button, uint8_t active);
    dwin_num* dwin_ui_num_create(dwin_page* page, uint16_t addr, dwin_num_type type);
    int dwin_ui_num_delect(dwin_num* num);
    int dwin_ui_num_get_value_s16(dwin_num* num, int16_t* value);
    int dwin_ui_num_get_value_u16(dwin_num* num, uint16_t* value);
    int dwin_ui_num_get_value_s32(dwin_num* num, int32_t* value);
    int dwin_ui_num_get_value_u32(dwin_num* num, uint32_t* value);
    int dwin_ui_num_get_value_u64(dwin_num* num, unsigned long long* value);
    int dwin_ui_num_set_value_s16(dwin_num* num, int16_t value);
    int dwin_ui_num_set_value_u16(dwin_num* num, uint16_t value);
    int dwin_ui_num_set_value_s32(dwin_num* num, int32_t value);
    int dwin_ui_num_set_value_u32(dwin_num* num, uint32_t value);
    int dwin_ui_num_set_value_u64(dwin_num* num, unsigned long long value);
    dwin_num_input* dwin_ui_num_input_create(dwin_page* page, uint16_t addr, dwin_num_input_cb callback);
    int dwin_ui_num_input_delect(dwin_num_input* input);
    int dwin_ui_num_input_set_callback(dwin_num_input* input, dwin_num_input_cb callback);
    int dwin_ui_num_input_set_active(dwin_num_input* input, uint8_t active);
    int dwin_ui_num_input_read(dwin_num_input* input, unsigned int* value);
    int dwin_ui_num_input_write(dwin_num_input* input, unsigned int value);
    int dwin_ui_num_input_write_char(dwin_num_input* input, unsigned char c);
    dwin_icon* dwin_ui_icon_create(dwin_page* page, uint16_t addr, uint16_t index);
    int dwin_ui_icon_delect(dwin_icon* icon);
    int dwin_ui_icon_set_index(dwin_icon* icon, uint16_t index);
    dwin_gbk* dwin_ui_gbk_create(dwin_page* page, uint16_t addr, uint16_t max_len);
    int dwin_ui_gbk_delect(dwin_gbk* gbk);
    int dwin_ui_gbk_show_string(dwin_gbk* gbk, const char* text);
    int dwin_ui_gbk_show_utf8(dwin_gbk* gbk, const char* text);
    int dwin_ui_gbk_clear(dwin_gbk* gbk);
    dwin_gbk_input* dwin_ui_gbk_input_create(dwin_page* page, uint16_t addr, dwin_gbk_input_cb callback);
    int dwin_ui_gbk_input_delect(dwin_gbk_input* input);
    int dwin_ui_gbk_input_set_callback(dwin_gbk_input* input, dwin_gbk_input_cb callback);
    int dwin_ui_gbk_input_set_active(dwin_gbk_input* input, uint8_t active);
    int dwin_ui_gbk_input_read(dwin_gbk_input* input, char* buf, unsigned char count);
    int dwin_ui_gbk_input_write(dwin_gbk_input* input, const char* text, unsigned char len);
    dwin_curve* dwin_ui_curve_create(dwin_page* page, uint16_t channel);
    int dwin_ui_curve_delect(dwin_curve* curve);
    int dwin_ui_curve_show(dwin_curve* curve, const uint16_t* points, uint8_t n);
    int dwin_ui_curve_clear(dwin_curve* curve);
    dwin_interface* dwin_ui_interface_create(dwin_page* page, uint16_t addr, dwin_interface_cb callback);
    int dwin_ui_interface_delect(dwin_interface* iface);
    int dwin_ui_interface_set_callback(dwin_interface* iface, dwin_interface_cb callback);
    int dwin_ui_interface_set_active(dwin_interface* iface, uint8_t active);
    int dwin_ui_interface_read(dwin_interface* iface, char* buf, unsigned char len);
    int dwin_ui_interface_write(dwin_interface* iface, char* buf, unsigned char len);

private:
    struct Link;
    struct Queued {
        std::vector<uint8_t> bytes;
        uint16_t iface;
        bool status;
    };
    // What a read in progress waits for: the request's command, address and count byte.
    struct Expect {
        bool active = false;
        uint8_t cmd = 0;
        uint16_t addr = 0;
        uint8_t count = 0;
        std::chrono::steady_clock::time_point until;
        bool matches(const uint8_t* frame, size_t len) const;
    };

    // Called by the link for every whole frame received.
    void on_frame(const uint8_t* frame, size_t len);
    int enqueue(const void* data, uint16_t len, bool software);
    bool take(Queued& out, bool wait);
    void dispatch(Queued& f);
    int write_frame(const uint8_t* data, uint16_t len);
    static void registered_interface_event(unsigned char* frame, unsigned short len);

    // The port's reads and reopening run on a context and thread of the transport's own: the plug-in
    // keeps its copy of the I/O library's per-thread state private, so descriptor completions of the
    // plug-in run on the host's context find none and fail.
    boost::asio::io_context port_ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> port_guard_;
    std::thread port_thread_;
    std::shared_ptr<Link> link_;
    std::mutex exchange_mutex_;
    // The reply slot.
    std::mutex reply_mutex_;
    std::condition_variable reply_cond_;
    bool reply_ready_ = false;
    uint8_t reply_data_[DWIN_FRAME_MAX];
    uint16_t reply_len_ = 0;
    Expect expect_;
    Expect late_;  // a read that timed out: its reply, should it still come, is nobody's upload
    // The frame queue.
    std::mutex queue_mutex_;
    std::condition_variable queue_cond_;
    std::deque<Queued> frames_;
    size_t queue_peak_ = 0;
    // Handlers of register_interface.
    std::mutex handler_mutex_;
    std::map<uint16_t, InterfaceHandler> handlers_;
    std::function<void(uint32_t)> page_reporter_;
    std::atomic<uint64_t> bytes_sent_{0};
    std::atomic<uint64_t> bytes_received_{0};
};

extern DwinDisplay* gDwin;
