// The simulated touch display: a DGUS II model behind a pseudo-terminal pair. The controller's side
// of the pair is linked at the display port's board path; the model holds the display's variable
// memory and system variables (page id, clock), answers variable and register reads, applies writes,
// page switches and clock sets, and acknowledges every write as the display does. Touches are
// played from outside: a key or number upload, a text input. It counts the bytes each way.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "platform/sim/PtyLink.h"

class SimDisplay {
public:
    struct LinkFigures {
        uint64_t to_display = 0;    // bytes the controller wrote
        uint64_t from_display = 0;  // bytes the display sent
        uint64_t to_display_last_s = 0;  // in the last whole second
        uint64_t from_display_last_s = 0;
        double seconds = 0;              // since the start
    };

    SimDisplay();
    ~SimDisplay();
    SimDisplay(const SimDisplay&) = delete;
    SimDisplay& operator=(const SimDisplay&) = delete;

    // Opens the pair and links `link_path` to the controller's side (PtyLink); false with the reason.
    bool start(const std::string& link_path, std::string& error);
    // Ends the display as if it were taken away: its link is removed, then the pair closed. Safe to
    // call again and from another thread.
    void stop();
    bool running() const { return running_; }
    // The controller's side of the pair (a /dev/pts path).
    const std::string& device() const { return pty_.device(); }

    // A touch upload of a key or number: one word, or two for a value that needs them.
    bool key(uint16_t vp, long long value);
    // A text input: the UTF-8 text as GBK bytes, ended by 0xFF 0xFF.
    bool input(uint16_t vp, const std::string& utf8);
    // Bytes sent to the controller as they stand (split, joined or broken frames).
    bool send_raw(const std::vector<uint8_t>& bytes);

    uint16_t page();
    // The operator switches the page on the display itself (a page key of the display's own project,
    // which the controller learns only by reading the page id).
    void set_page(uint16_t id);
    // The points a curve channel holds, oldest first (at most kCurveKeep, the newest).
    std::vector<uint16_t> curve(int channel);
    static constexpr size_t kCurveKeep = 1024;
    std::vector<uint16_t> read(uint16_t vp, unsigned n);
    // The text held from vp (GBK up to the first zero byte or max_words words), as UTF-8.
    std::string text(uint16_t vp, unsigned max_words = 64);
    bool window_open();
    // The page, the window, the variables written since the last look (contiguous runs, with their
    // text where they hold one), the curve channels' point counts and the link figures; the written
    // set starts anew.
    Json::Value show();
    LinkFigures link();
    // Frames received of each command (0x80-0x83), for tests.
    uint64_t frames(uint8_t cmd);
    // A silent display (as if unplugged): it takes bytes and answers nothing.
    void set_silent(bool silent) { silent_ = silent; }

private:
    void serve();
    void take(const uint8_t* data, size_t len);
    void frame(const uint8_t* f, size_t len);
    void write_vars(uint16_t addr, const uint8_t* data, size_t len);
    void answer(const std::vector<uint8_t>& bytes);
    void refresh_clock();
    void count(uint64_t& total, uint64_t& bucket, size_t n);

    PtyLink pty_;
    int master_ = -1;  // the pair's master side, while started
    std::atomic<bool> running_{false};
    std::atomic<bool> silent_{false};
    std::thread thread_;
    std::mutex write_mutex_;  // writes on the master side, and its closing
    std::mutex stop_mutex_;

    std::mutex mutex_;  // everything below
    std::vector<uint16_t> vars_;
    std::vector<bool> written_;
    uint8_t regs_[256];
    bool window_ = false;
    std::map<int, size_t> curve_points_;
    std::map<int, std::vector<uint16_t>> curve_data_;
    std::vector<uint8_t> rx_;
    // The clock: the time set last and when it was set.
    std::chrono::system_clock::time_point clock_base_;
    std::chrono::steady_clock::time_point clock_set_at_;
    std::map<uint8_t, uint64_t> frames_;
    // Link figures.
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point bucket_start_;
    uint64_t to_total_ = 0, from_total_ = 0, to_bucket_ = 0, from_bucket_ = 0, to_last_ = 0, from_last_ = 0;
};

// Parses a display address or value: decimal (optionally negative) or 0x hexadecimal.
bool parse_display_number(const std::string& text, long long& out);
