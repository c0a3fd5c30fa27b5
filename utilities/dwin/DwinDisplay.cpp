/*
 * Carries frames between the serial port and the display library. A private thread reads bytes,
 * cuts them into frames and passes each to on_frame, which either fills the reply slot of the read
 * in progress or queues the frame as an upload. Records posted by other threads join the same
 * queue, and the dispatching thread feeds its entries one by one to dwin_parse_exe. Exchanges,
 * port, owner, reply slot, queue and handlers each have a lock of their own; exchange_mutex_ is
 * taken before port_mutex or reply_mutex_, and owner_mutex is held while a received frame is
 * handled.
 */
#include "utilities/dwin/DwinDisplay.h"

#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>

#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "ground/BoardPath.h"
#include "ground/cc_log.h"
#include "ground/ThreadName.h"

// Null until assigned; neither the constructor nor the destructor touches it.
DwinDisplay* gDwin = nullptr;

namespace {
// Largest data part of a posted record; with the 9 bytes in front of the data a frame comes to 256
// bytes.
constexpr uint16_t kRecordMax = 247;
// A read that gets no answer keeps exchange_mutex_ for this long, so other senders wait as well.
constexpr unsigned kReplyWaitMs = 500;
// How long the reply of a read that timed out is still recognised as such.
constexpr unsigned kLateReplyMs = 1000;
constexpr unsigned kRetryOpenMs = 1000;

// Interfaces whose records show a state: a newer record replaces one still waiting. The others
// (0xF200: command results, stop notices, network replies) are events and keep every record.
bool is_status_interface(uint16_t addr) {
    static const uint16_t status[] = {0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF100,
                                      0xF300, 0xF400, 0xF500, 0xF600, 0xF700, 0xF800};
    return std::find(std::begin(status), std::end(status), addr) != std::end(status);
}

// The interface pseudo-addresses: records the controller posts to itself (dwin_interface_send).
constexpr uint16_t kInterfaceFirst = 0xF000, kInterfaceLast = 0xF800;
// Covers the whole range, not just the listed interfaces: 0xF006 counts as an interface address,
// yet a record sent to it is queued as an event.
bool is_interface_address(uint16_t addr) { return addr >= kInterfaceFirst && addr <= kInterfaceLast; }

// The steady clock keeps the splitter's timing independent of changes to the system time.
uint64_t now_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Library callbacks are plain functions without a context argument, so registered_interface_event
// finds its transport here. It is per thread, so transports dispatching on different threads do
// not mix.
thread_local DwinDisplay* tl_dispatching = nullptr;
}  // namespace

// The port with its read chain and reopen timer. Completion handlers hold the link, so it outlives
// the transport while one is pending; `owner` is cleared when the transport goes.
struct DwinDisplay::Link : std::enable_shared_from_this<Link> {
    Link(boost::asio::io_context& ctx, DwinDisplay* o)
        : port(ctx),
          retry(ctx),
          owner(o),
          splitter([this](const uint8_t* f, size_t n) { deliver(f, n); },
                   [](const char* why, size_t n) { LOG_WARN("DWIN receive: %s, %d bytes dropped", why, static_cast<int>(n)); }) {}

    boost::asio::serial_port port;
    boost::asio::steady_timer retry;
    std::mutex port_mutex;  // open, close and writes
    // Held for the whole delivery of received bytes, so clearing `owner` waits until a frame being
    // handled is finished.
    std::mutex owner_mutex;
    DwinDisplay* owner;
    // Device and baud rate are kept because every later reopen uses them again.
    std::string device;
    unsigned baud = 115200;
    // Set once by the destructor; from then on no reopen is scheduled or carried out.
    bool closing = false;
    bool reported_closed = false;  // a write without a port is reported once
    // Reused by the next read, so its bytes must go through the splitter before arm_read is called
    // again.
    uint8_t read_buf[2048];
    dwin_frame_splitter splitter;

    // Runs inside splitter.feed, where on_read already holds owner_mutex; taking that lock here
    // would deadlock.
    void deliver(const uint8_t* f, size_t n) {
        if (owner != nullptr) owner->on_frame(f, n);
    }

    // Opens and configures the port and arms the read; under port_mutex.
    bool open_locked(bool report) {
        boost::system::error_code ec;
        port.open(device, ec);
        // Bytes left in the driver's buffers from before the open are discarded. Each option is
        // set only if the previous step succeeded, so `ec` keeps the first failure.
        if (!ec) {
            ::tcflush(port.native_handle(), TCIOFLUSH);
            using sp = boost::asio::serial_port_base;
            port.set_option(sp::baud_rate(baud), ec);
            if (!ec) port.set_option(sp::flow_control(sp::flow_control::none), ec);
            if (!ec) port.set_option(sp::parity(sp::parity::none), ec);
            if (!ec) port.set_option(sp::character_size(8), ec);
        }
        // A half-configured port is closed too, because the reopen handler does nothing while the
        // port counts as open.
        if (ec) {
            if (report) std::printf("in SPDev open dc failed %s\n", ec.message().c_str());
            boost::system::error_code ignored;
            port.close(ignored);
            return false;
        }
        // Drops a frame cut off when the port was lost; otherwise its start would be joined to the
        // first new bytes.
        splitter.reset();
        reported_closed = false;
        arm_read();
        return true;
    }

    // Completes with whatever bytes have arrived, so a frame may be spread over several reads and
    // the splitter joins the pieces.
    void arm_read() {
        auto self = shared_from_this();
        port.async_read_some(boost::asio::buffer(read_buf),
                             [self](const boost::system::error_code& ec, size_t n) { self->on_read(ec, n); });
    }

    // Tries the port again in a second; under port_mutex.
    void schedule_reopen() {
        if (closing) return;
        auto self = shared_from_this();
        // Setting a new expiry cancels a wait still pending, whose handler then returns on its
        // error code; repeated calls leave one retry running.
        retry.expires_after(std::chrono::milliseconds(kRetryOpenMs));
        retry.async_wait([self](const boost::system::error_code& ec) {
            if (ec) return;
            std::lock_guard<std::mutex> lock(self->port_mutex);
            // The state may have changed during the wait: the transport may be going away, or
            // dwin_ui_init may have opened the port.
            if (self->closing || self->port.is_open()) return;
            if (self->open_locked(false))
                LOG_INFO("DWIN serial port %s opened", self->device.c_str());
            else
                self->schedule_reopen();
        });
    }

    // A port that failed under a read or a write is closed and tried again; under port_mutex.
    void lose_port_locked() {
        boost::system::error_code ignored;
        // Closing cancels a pending read, which then ends in on_read with operation_aborted.
        if (port.is_open()) port.close(ignored);
        schedule_reopen();
    }

    void on_read(const boost::system::error_code& ec, size_t n) {
        if (ec) {
            LOG_ERROR("DWIN async_read error: %s", ec.message().c_str());
            // An aborted read comes from a close of our own, and whoever closed the port has
            // already dealt with reopening.
            if (ec == boost::asio::error::operation_aborted) return;
            std::lock_guard<std::mutex> lock(port_mutex);
            // A pseudo-terminal whose other side went away fails every read at once: wait for it.
            lose_port_locked();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(owner_mutex);
            // Without an owner no new read is armed, which ends the chain and releases the link.
            if (owner == nullptr) return;
            owner->bytes_received_ += n;
            splitter.feed(read_buf, n, now_ms());
        }
        std::lock_guard<std::mutex> lock(port_mutex);
        // A failed write may have closed the port meanwhile; the reopen then arms the next read.
        if (port.is_open()) arm_read();
    }
};

// The length test comes first because frame[6] is read last; shorter frames never match.
bool DwinDisplay::Expect::matches(const uint8_t* frame, size_t len) const {
    return active && len >= 7 && frame[3] == cmd && dwin_frame_addr(frame) == addr && frame[6] == count;
}

// The work guard keeps port_ctx_.run() from returning while no read or timer is pending.
DwinDisplay::DwinDisplay(boost::asio::io_context&)
    : port_guard_(boost::asio::make_work_guard(port_ctx_)), link_(std::make_shared<Link>(port_ctx_, this)) {
    std::memset(reply_data_, 0, sizeof(reply_data_));
}

// The order matters: clearing the owner stops deliveries, `closing` stops retries, and only then
// is the context stopped and its thread joined, so no handler runs while the members are
// destroyed.
DwinDisplay::~DwinDisplay() {
    {
        std::lock_guard<std::mutex> lock(link_->owner_mutex);
        link_->owner = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(link_->port_mutex);
        link_->closing = true;
        link_->retry.cancel();
        boost::system::error_code ec;
        if (link_->port.is_open()) {
            link_->port.close(ec);
            if (ec) std::cerr << "关闭串口失败: " << ec.message() << std::endl;
        }
    }
    port_guard_.reset();
    port_ctx_.stop();
    if (port_thread_.joinable()) port_thread_.join();
}

// dwin_init runs on every path, so widgets can be created without a working port. The two argument
// errors return before the port thread is started.
int DwinDisplay::dwin_ui_init(const std::string& port, unsigned baud) {
    if (port.empty()) {
        std::cout << "DWIN 打开串口失败..." << std::endl;
        dwin_init();
        return -1;
    }
    std::cout << "DWIN 使用串口:" << port << std::endl;
    static const unsigned rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    // Only listed rates pass: 9600 is accepted, 14400 gives -2.
    if (std::find(std::begin(rates), std::end(rates), baud) == std::end(rates)) {
        std::cout << "DWIN 波特率错误" << baud << std::endl;
        dwin_init();
        return -2;
    }
    std::cout << "DWIN 使用波特率:" << baud << std::endl;
    // A second call keeps the running thread; assigning over a joinable std::thread would
    // terminate the program.
    if (!port_thread_.joinable()) port_thread_ = std::thread([this] {
        name_this_thread("krv-dwin-port");
        port_ctx_.run();
    });
    bool opened;
    {
        std::lock_guard<std::mutex> lock(link_->port_mutex);
        link_->device = board_path(port);
        link_->baud = baud;
        // A port that is already open stays as it is; a new device or baud rate then takes effect
        // at the next reopen.
        opened = link_->port.is_open() || link_->open_locked(true);
        if (!opened) link_->schedule_reopen();
    }
    const int r = dwin_init();
    return opened ? r : -3;
}

bool DwinDisplay::port_is_open() const {
    std::lock_guard<std::mutex> lock(link_->port_mutex);
    return link_->port.is_open();
}

// Both callers hold exchange_mutex_. The write blocks until all bytes are out or an error occurs,
// so the result can be less than len, and after an error the port is closed and retried.
int DwinDisplay::write_frame(const uint8_t* data, uint16_t len) {
    std::lock_guard<std::mutex> lock(link_->port_mutex);
    if (!link_->port.is_open()) {
        if (!link_->reported_closed) std::fprintf(stderr, "Uart_Send: serial port is not open\n");
        // Silences further messages until open_locked succeeds and clears the flag.
        link_->reported_closed = true;
        return 0;
    }
    try {
        boost::system::error_code ec;
        const size_t n = boost::asio::write(link_->port, boost::asio::buffer(data, len), ec);
        bytes_sent_ += n;
        if (ec) {
            LOG_ERROR("写操作失败：%s，已写入%zu字节（总长度%zu）", ec.message().c_str(), n, static_cast<size_t>(len));
            link_->lose_port_locked();
        }
        return static_cast<int>(n);
    } catch (const std::exception& e) {
        std::cerr << "Uart_Send异常：" << e.what() << std::endl;
        return 0;
    }
}

int DwinDisplay::Uart_Send(const uint8_t* data, uint16_t len) {
    if (data == nullptr) {
        std::fprintf(stderr, "Uart_Send: buf is NULL\n");
        return 0;
    }
    if (len == 0) {
        std::fprintf(stderr, "Uart_Send: size is 0\n");
        return 0;
    }
    // Waits for a read in progress, so a plain write cannot fall between a request and its reply.
    std::lock_guard<std::mutex> exchange(exchange_mutex_);
    return write_frame(data, len);
}

// Takes no exchange lock, because Uart_Exchange calls it while holding that one. A reply larger
// than the buffer is cut: 9 bytes into a capacity of 7 copies 7 and the rest is lost. With a null
// `len` nothing is copied, but the reply is still consumed.
int DwinDisplay::Uart_Receive(uint8_t* buf, uint16_t* len) {
    std::unique_lock<std::mutex> lock(reply_mutex_);
    // The predicate also covers a reply that arrived before the wait began, as well as spurious
    // wake-ups.
    if (!reply_cond_.wait_for(lock, std::chrono::milliseconds(kReplyWaitMs), [this] { return reply_ready_; })) return 2;
    reply_ready_ = false;
    const uint16_t cap = len != nullptr ? *len : 0;
    const uint16_t n = std::min(cap, reply_len_);
    if (buf != nullptr && n > 0) std::memcpy(buf, reply_data_, n);
    if (len != nullptr) *len = n;
    std::memset(reply_data_, 0, sizeof(reply_data_));
    return 0;
}

// Leaves expect_ alone, so a reply still being awaited can fill the slot afterwards.
void DwinDisplay::Uart_FlushRx() {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    reply_ready_ = false;
    reply_len_ = 0;
    std::memset(reply_data_, 0, sizeof(reply_data_));
}

int DwinDisplay::Uart_Exchange(const uint8_t* request, uint16_t len, uint8_t* reply, uint16_t cap) {
    // The count byte is request[6], so a read request needs at least 7 bytes.
    if (request == nullptr || len < 7) return -1;
    std::lock_guard<std::mutex> exchange(exchange_mutex_);
    {
        std::lock_guard<std::mutex> lock(reply_mutex_);
        // Set before the write, since the reply may arrive on the port thread before write_frame
        // returns. Clearing the slot discards a reply left over from an earlier read.
        expect_.active = true;
        expect_.cmd = request[3];
        expect_.addr = dwin_frame_addr(request);
        expect_.count = request[6];
        reply_ready_ = false;
        reply_len_ = 0;
    }
    if (write_frame(request, len) != len) {
        std::lock_guard<std::mutex> lock(reply_mutex_);
        expect_.active = false;
        return -1;
    }
    uint16_t n = cap;
    const int r = Uart_Receive(reply, &n);
    std::lock_guard<std::mutex> lock(reply_mutex_);
    // Still active means no reply came. The expectation moves to late_, replacing an older one:
    // after the 500 ms wait, a reply is dropped for another 1000 ms instead of being queued as an
    // upload.
    if (expect_.active) {
        late_ = expect_;
        late_.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateReplyMs);
        expect_.active = false;
    }
    return r == 0 ? n : 0;
}

// Runs on the port thread. The read in progress is checked before the late one, so when the same
// read is repeated, a delayed answer to the first satisfies the second.
void DwinDisplay::on_frame(const uint8_t* frame, size_t len) {
    const dwin_frame_kind kind = dwin_frame_check(frame, len);
    if (kind == dwin_frame_kind::ack) return;
    {
        std::lock_guard<std::mutex> lock(reply_mutex_);
        if (expect_.matches(frame, len)) {
            reply_len_ = static_cast<uint16_t>(std::min(len, sizeof(reply_data_)));
            std::memcpy(reply_data_, frame, reply_len_);
            reply_ready_ = true;
            // One reply ends the expectation; a second identical frame is no longer taken as a
            // reply to it.
            expect_.active = false;
            reply_cond_.notify_all();
            return;
        }
        if (late_.matches(frame, len)) {
            // Used up by the first match, even an expired one, which then goes on as an ordinary
            // frame.
            late_.active = false;
            if (std::chrono::steady_clock::now() < late_.until) {
                LOG_WARN("DWIN late reply of 0x%04X dropped", dwin_frame_addr(frame));
                return;
            }
        }
    }
    if (kind == dwin_frame_kind::var_data)
        dwin_hw_send(frame, static_cast<uint16_t>(len));
    else
        LOG_WARN("DWIN unexpected frame 0x%02X of 0x%04X dropped", frame[3], dwin_frame_addr(frame));
}

int DwinDisplay::enqueue(const void* data, uint16_t len, bool software) {
    if (data == nullptr || len == 0) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Frames too short to hold an address get 0, which is no status interface, so they are always
    // appended.
    const uint16_t addr = len >= 6 ? dwin_frame_addr(bytes) : 0;
    const bool status = software && is_status_interface(addr);
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (status) {
            for (Queued& q : frames_) {
                if (q.status && q.iface == addr) {
                    // The new record takes the old one's place in the queue: with 0xF100, 0xF200
                    // waiting, another 0xF100 is dispatched before the 0xF200 event. The entry was
                    // announced when first queued, so no notify is needed.
                    q.bytes.assign(bytes, bytes + len);
                    return 0;
                }
            }
        }
        // The bytes are copied, so the caller may reuse its buffer at once.
        frames_.push_back(Queued{std::vector<uint8_t>(bytes, bytes + len), addr, status});
        queue_peak_ = std::max(queue_peak_, frames_.size());
    }
    queue_cond_.notify_one();
    return 0;
}

// What the display uploads never reaches the interface handlers: a frame addressed to an interface
// would be taken for one of the controller's own records (a stop notice, a command result).
int DwinDisplay::dwin_hw_send(const void* data, uint16_t len) {
    if (data != nullptr && len >= 6 && is_interface_address(dwin_frame_addr(static_cast<const uint8_t*>(data)))) {
        LOG_WARN("DWIN upload to interface 0x%04X dropped", dwin_frame_addr(static_cast<const uint8_t*>(data)));
        return -1;
    }
    return enqueue(data, len, false);
}
int DwinDisplay::dwin_sf_send(const void* data, uint16_t len) { return enqueue(data, len, true); }

// The lock covers only the removal; handlers run without it and can post records themselves. With
// `wait` set, the result is always true.
bool DwinDisplay::take(Queued& out, bool wait) {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (wait) queue_cond_.wait(lock, [this] { return !frames_.empty(); });
    if (frames_.empty()) return false;
    out = std::move(frames_.front());
    frames_.pop_front();
    return true;
}

// Competes with the dispatch loops: a frame taken here is not dispatched by them.
int DwinDisplay::dwin_get_message(std::vector<uint8_t>& frame) {
    Queued q;
    take(q, true);
    frame = std::move(q.bytes);
    return 1;
}

size_t DwinDisplay::queue_length() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return frames_.size();
}

size_t DwinDisplay::queue_peak() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return queue_peak_;
}

void DwinDisplay::reset_queue_peak() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Frames still waiting count towards the new peak, so it restarts from the current length
    // instead of zero.
    queue_peak_ = frames_.size();
}

void DwinDisplay::dispatch(Queued& f) {
    if (!dwin_initialised()) dwin_init();
    // Saved and restored so that a handler which dispatches frames itself leaves the outer
    // dispatch with its transport.
    DwinDisplay* const previous = tl_dispatching;
    tl_dispatching = this;
    dwin_parse_exe(f.bytes.data(), static_cast<uint16_t>(f.bytes.size()));
    tl_dispatching = previous;
}

void DwinDisplay::dwin_ui_process() {
    for (;;) {
        Queued f;
        take(f, true);
        dispatch(f);
    }
}

// Runs until the queue is empty, so records that handlers post meanwhile are dispatched too.
void DwinDisplay::dwin_ui_process_pending() {
    Queued f;
    while (take(f, false)) dispatch(f);
}

int DwinDisplay::dwin_interface_send(uint16_t iface, uint16_t addr, const void* data, uint16_t len) {
    if (len > kRecordMax) {
        LOG_ERROR("dwin_interface_send: len is %d, max is 247", len);
        return -1;
    }
    uint8_t frame[kRecordMax + 9];
    const size_t n = dwin_frame_interface(frame, sizeof(frame), iface, addr, data, len);
    // A length of 0 means the frame was not built, so nothing is queued.
    if (n == 0) return -1;
    return dwin_sf_send(frame, static_cast<uint16_t>(n));
}

// Data starts after 9 bytes: a 13-byte frame hands over 4 bytes, a 9-byte frame an empty record.
void DwinDisplay::registered_interface_event(unsigned char* frame, unsigned short len) {
    DwinDisplay* d = tl_dispatching;
    if (d == nullptr || frame == nullptr || len < 9) return;
    const uint16_t iface = dwin_frame_addr(frame);
    InterfaceHandler handler;
    {
        std::lock_guard<std::mutex> lock(d->handler_mutex_);
        auto it = d->handlers_.find(iface);
        // The handler is copied and called outside the lock, so it may register interfaces itself,
        // and replacing it during the call does not destroy the running copy.
        if (it != d->handlers_.end()) handler = it->second;
    }
    if (handler) handler(iface, frame + 9, static_cast<uint16_t>(len - 9));
}

void DwinDisplay::register_interface(uint16_t iface, InterfaceHandler handler) {
    {
        std::lock_guard<std::mutex> lock(handler_mutex_);
        // Registering an address again replaces its handler.
        handlers_[iface] = std::move(handler);
    }
    // One interface widget on every page per address serves the handlers of every transport.
    static std::mutex widgets_mutex;
    static std::set<uint16_t> widgets;
    std::lock_guard<std::mutex> lock(widgets_mutex);
    // The set is shared by all transports, so a second one adds its handler but no second widget.
    // The lock also covers initialisation and creation, so concurrent registrations do not overlap
    // there.
    if (!widgets.insert(iface).second) return;
    if (!dwin_initialised()) dwin_init();
    dwin_interface_create(DWIN_ALL_PAGE, iface, &DwinDisplay::registered_interface_event);
}

// No lock guards the reporter, so set it before another thread can report a page.
void DwinDisplay::set_page_reporter(std::function<void(uint32_t)> reporter) { page_reporter_ = std::move(reporter); }

void DwinDisplay::report_page(uint16_t id) {
    // Without a reporter the switch is ignored; the 16-bit id is widened to 32 bits.
    if (page_reporter_) page_reporter_(id);
}
