/*
 * Plays a serial display on the master side of a pseudo-terminal, backed by a 64K-word variable
 * memory and 256 registers. A thread runs serve(), which passes received bytes to take(); that
 * cuts them into frames, frame() applies each one, and answer() sends the reply. Other threads may
 * press keys, enter text or inspect the memory meanwhile. mutex_ guards the memory and counters,
 * write_mutex_ the outgoing bytes; where both are needed, write_mutex_ is taken first.
 */
#include "platform/sim/SimDisplay.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>


namespace {
// Word addresses in vars_. A write to the set, window or curve addresses makes frame() act as well
// as store the words.
constexpr uint16_t kPage = 0x0014;
constexpr uint16_t kClock = 0x0010;
constexpr uint16_t kVersion = 0x000F;
constexpr uint16_t kPageSet = 0x0084;
constexpr uint16_t kClockSet = 0x009C;
constexpr uint16_t kWindow = 0x00E8;
constexpr uint16_t kCurve = 0x0310;
constexpr uint16_t kCurveClear = 0x0301;  // + 2 x channel
// The reply to a write. The third byte counts the bytes after it, and the fourth repeats the
// command; frame() changes that one for register writes.
const uint8_t kAck[6] = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};

// Gives an empty string on any failure, including a single invalid or cut-off character, so a
// caller that must tell this from empty input has to check the input itself.
std::string convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = &out[0];
    size_t dst_left = out.size();
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return std::string();
    out.resize(out.size() - dst_left);
    return out;
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof(b), "0x%04X", v & 0xFFFF);
    return b;
}

}  // namespace

// Takes decimal or 0x-prefixed hex and insists on using the whole text: "0x1F" gives 31 and "-5"
// gives -5, but "0x-5", "12a" and numbers beyond 64 bits fail. `out` may be overwritten even on
// failure.
bool parse_display_number(const std::string& text, long long& out) {
    if (text.empty()) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.c_str() + (hex ? 2 : 0);
    if (*begin == '+' || *begin == ' ' || (hex && *begin == '-')) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(begin, &end, hex ? 16 : 10);
    return errno == 0 && end != begin && *end == 0;
}

// With 65536 entries, every 16-bit address is a valid index; code that adds to an address casts
// back to 16 bits and so wraps round.
SimDisplay::SimDisplay() : vars_(65536, 0), written_(65536, false) {
    std::memset(regs_, 0, sizeof(regs_));
    vars_[kVersion] = 0x0A2C;  // a DGUS II kernel and its OS version
    vars_[kPage] = 0;
    clock_base_ = std::chrono::system_clock::now();
    clock_set_at_ = std::chrono::steady_clock::now();
    started_ = bucket_start_ = clock_set_at_;
}

SimDisplay::~SimDisplay() { stop(); }

bool SimDisplay::start(const std::string& link_path, std::string& error) {
    if (!pty_.open(link_path, error)) return false;
    master_ = pty_.master();
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Byte rates and elapsed time count from here, not from construction.
    started_ = bucket_start_ = std::chrono::steady_clock::now();
    // Must be set before the thread starts, or serve() could see false and return at once.
    running_ = true;
    thread_ = std::thread(&SimDisplay::serve, this);
    return true;
}

void SimDisplay::stop() {
    // The control socket's "end" and the host's own end may stop the display at once.
    std::lock_guard<std::mutex> once(stop_mutex_);
    // Ends the loop in serve() after at most one poll timeout, and the retry loop in answer() too.
    running_ = false;
    // Joined before write_mutex_ is taken: the thread may need that lock in answer() to finish,
    // and holding it here would block both for ever.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(write_mutex_);
    // A late answer() from another thread sees -1 and gives up instead of writing to a closed
    // descriptor.
    master_ = -1;
    // The link goes before the pair: the controller never finds it naming a terminal that is freed.
    pty_.close();
}

void SimDisplay::serve() {
    uint8_t buf[4096];
    while (running_) {
        pollfd p{master_, POLLIN, 0};
        // The 100 ms limit lets the loop notice stop() while the line is idle.
        const int r = ::poll(&p, 1, 100);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Adding zero bytes still moves the one-second window on, so the figures fall back to
            // zero on a quiet line.
            count(to_total_, to_bucket_, 0);
        }
        if (r <= 0) continue;
        const ssize_t n = ::read(master_, buf, sizeof(buf));
        if (n > 0) take(buf, static_cast<size_t>(n));
    }
}

// Needs mutex_ held. Both directions share one window, so they roll over together before the bytes
// are added. With a window begun at 10.0 s, a call at 11.3 s saves its counts and starts the next
// at 11.0 s; a call at 12.5 s finds a whole second or more without traffic, reports zero and
// starts afresh at 12.5 s.
void SimDisplay::count(uint64_t& total, uint64_t& bucket, size_t n) {
    const auto now = std::chrono::steady_clock::now();
    if (now - bucket_start_ >= std::chrono::seconds(1)) {
        const bool gap = now - bucket_start_ >= std::chrono::seconds(2);
        to_last_ = gap ? 0 : to_bucket_;
        from_last_ = gap ? 0 : from_bucket_;
        to_bucket_ = from_bucket_ = 0;
        bucket_start_ = gap ? now : bucket_start_ + std::chrono::seconds(1);
    }
    total += n;
    bucket += n;
}

// Holds write_mutex_ for the whole message, so a key press cannot land in the middle of a reply.
// It takes mutex_ at the end, so a caller must not hold that.
void SimDisplay::answer(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (bytes.empty() || master_ < 0) return;
    size_t done = 0;
    while (done < bytes.size() && running_) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (errno == EAGAIN || errno == EINTR) {
            // The terminal's buffer is full because the other side is not reading; wait briefly,
            // then test running_ again.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else {
            // Any other error drops the rest of the message, and what was already sent goes
            // uncounted.
            return;
        }
    }
    std::lock_guard<std::mutex> count_lock(mutex_);
    count(from_total_, from_bucket_, done);
}

void SimDisplay::take(const uint8_t* data, size_t len) {
    std::vector<std::vector<uint8_t>> frames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count(to_total_, to_bucket_, len);
        rx_.insert(rx_.end(), data, data + len);
        size_t at = 0;
        while (rx_.size() - at >= 3) {
            if (rx_[at] != 0x5A || rx_[at + 1] != 0xA5) {
                // Not a frame start: move on one byte, so that noise or a broken frame costs only
                // the bytes up to the next header.
                ++at;
                continue;
            }
            // The length byte leaves out the two header bytes and itself: a value of 0x03 means 6
            // bytes in all.
            const size_t flen = static_cast<size_t>(rx_[at + 2]) + 3;
            // The rest has not arrived yet; the part stays in rx_ for the next read.
            if (rx_.size() - at < flen) break;
            frames.emplace_back(rx_.begin() + static_cast<long>(at), rx_.begin() + static_cast<long>(at + flen));
            at += flen;
        }
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(at));
    }
    // Handled after the lock is released, because frame() takes mutex_ itself.
    for (const auto& f : frames) frame(f.data(), f.size());
}

// Stores bytes high half first; an odd last byte changes only the high half of its word. Needs
// mutex_ held. The marks in written_ are what show() reports.
void SimDisplay::write_vars(uint16_t addr, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        uint16_t& w = vars_[static_cast<uint16_t>(addr + i / 2)];
        w = i % 2 == 0 ? static_cast<uint16_t>((w & 0x00FF) | data[i] << 8) : static_cast<uint16_t>((w & 0xFF00) | data[i]);
        written_[static_cast<uint16_t>(addr + i / 2)] = true;
    }
}

// Adds the steady time since the last setting to the base, so later jumps of the host's clock do
// not show. Needs mutex_ held.
void SimDisplay::refresh_clock() {
    const auto now = clock_base_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::steady_clock::now() - clock_set_at_);
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm;
    ::localtime_r(&t, &tm);
    // Two values share each word: March 2024 becomes 0x1803, with year 24 in the high byte and
    // month 3 in the low one.
    vars_[kClock] = static_cast<uint16_t>(((tm.tm_year + 1900 - 2000) & 0xFF) << 8 | (tm.tm_mon + 1));
    vars_[kClock + 1] = static_cast<uint16_t>(tm.tm_mday << 8 | tm.tm_wday);
    vars_[kClock + 2] = static_cast<uint16_t>(tm.tm_hour << 8 | tm.tm_min);
    vars_[kClock + 3] = static_cast<uint16_t>(tm.tm_sec << 8);
}

// Carries out one complete frame: command in byte 3, address in bytes 4 and 5, data after that.
// Shorter frames are dropped without a reply or a count, and unknown commands are counted but not
// answered.
void SimDisplay::frame(const uint8_t* f, size_t len) {
    if (len < 6) return;
    const uint8_t cmd = f[3];
    const uint16_t addr = static_cast<uint16_t>(f[4] << 8 | f[5]);
    const uint8_t* data = f + 6;
    const size_t dlen = len - 6;
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++frames_[cmd];
        if (cmd == 0x82) {
            write_vars(addr, data, dlen);
            if (addr == kPageSet && dlen >= 4 && data[0] == 0x5A && data[1] == 0x01) {
                // Data 5A 01 00 07 selects page 7.
                vars_[kPage] = static_cast<uint16_t>(data[2] << 8 | data[3]);
                vars_[kPageSet] = 0x0001;  // the display clears the request flag once done
            } else if (addr == kClockSet && dlen >= 8 && data[0] == 0x5A && data[1] == 0xA5) {
                std::tm tm;
                std::memset(&tm, 0, sizeof(tm));
                // Years arrive counted from 2000 and tm counts from 1900, so 24 becomes 124.
                tm.tm_year = 2000 + data[2] - 1900;
                tm.tm_mon = data[3] - 1;
                tm.tm_mday = data[4];
                tm.tm_hour = data[5];
                tm.tm_min = data[6];
                tm.tm_sec = data[7];
                // Lets mktime decide whether summer time applies on that date.
                tm.tm_isdst = -1;
                clock_base_ = std::chrono::system_clock::from_time_t(std::mktime(&tm));
                clock_set_at_ = std::chrono::steady_clock::now();
                vars_[kClockSet] = 0;
            } else if (addr == kWindow && dlen >= 1) {
                window_ = data[0] == 0x5A;
            } else if (addr == kCurve && dlen >= 6 && data[0] == 0x5A && data[1] == 0xA5) {
                // The total grows by the announced number of points, while the loop below stores
                // just the words that fully arrived.
                curve_points_[data[4]] += data[5];
                std::vector<uint16_t>& points = curve_data_[data[4]];
                for (size_t k = 0; k < data[5] && 6 + 2 * k + 1 < dlen; ++k)
                    points.push_back(static_cast<uint16_t>(data[6 + 2 * k] << 8 | data[7 + 2 * k]));
                // Keeps the newest points, which bounds the memory over a long run.
                if (points.size() > kCurveKeep) points.erase(points.begin(), points.end() - kCurveKeep);
            } else if (addr >= kCurveClear && addr < kCurveClear + 16 && (addr - kCurveClear) % 2 == 0) {
                // 0x0305 lies 4 past the base, so it clears channel 2.
                curve_points_[(addr - kCurveClear) / 2] = 0;
                curve_data_[(addr - kCurveClear) / 2].clear();
            }
            reply.assign(kAck, kAck + sizeof(kAck));
        } else if (cmd == 0x83 && dlen == 1) {
            const uint8_t n = data[0];
            // The reply's length must fit one byte, which allows up to 125 words (2 x 125 + 4 =
            // 254). A larger request gets no answer.
            if (2u * n + 4 <= 255) {
                // The clock words are brought up to date only when somebody reads them.
                refresh_clock();
                reply = {0x5A, 0xA5, static_cast<uint8_t>(2 * n + 4), 0x83, f[4], f[5], n};
                for (unsigned i = 0; i < n; ++i) {
                    const uint16_t w = vars_[static_cast<uint16_t>(addr + i)];
                    reply.push_back(static_cast<uint8_t>(w >> 8));
                    reply.push_back(static_cast<uint8_t>(w & 0xFF));
                }
            }
        } else if (cmd == 0x80) {
            for (size_t i = 0; i < dlen; ++i) regs_[(addr + i) & 0xFF] = data[i];
            reply.assign(kAck, kAck + sizeof(kAck));
            reply[3] = 0x80;
        } else if (cmd == 0x81 && dlen == 1) {
            const uint8_t n = data[0];
            if (n + 4u <= 255) {
                reply = {0x5A, 0xA5, static_cast<uint8_t>(n + 4), 0x81, f[4], f[5], n};
                for (unsigned i = 0; i < n; ++i) reply.push_back(regs_[(addr + i) & 0xFF]);
            }
        }
    }
    // A silent display still applies what it receives and only withholds replies. mutex_ is free
    // again here, as answer() requires.
    if (!silent_) answer(reply);
}

// Sends a value unasked, in the layout of a read reply. Values from -32768 to 65535 fit one word,
// with negatives in two's complement; larger ones take two, high word first: 70000 goes out as
// 0x0001, 0x1170.
bool SimDisplay::key(uint16_t vp, long long value) {
    if (!running_ || value < -32768 || value > 0xFFFFFFFFll) return false;
    const bool two = value > 0xFFFF;
    const uint32_t v = static_cast<uint32_t>(value);
    std::vector<uint8_t> up = {0x5A, 0xA5, static_cast<uint8_t>(two ? 8 : 6), 0x83, static_cast<uint8_t>(vp >> 8),
                               static_cast<uint8_t>(vp & 0xFF), static_cast<uint8_t>(two ? 2 : 1)};
    if (two) {
        up.push_back(static_cast<uint8_t>(v >> 24));
        up.push_back(static_cast<uint8_t>(v >> 16));
    }
    up.push_back(static_cast<uint8_t>(v >> 8));
    up.push_back(static_cast<uint8_t>(v & 0xFF));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the frame is sent, so a controller that reads the address in response
        // finds the new value.
        vars_[vp] = static_cast<uint16_t>(two ? v >> 16 : v);
        if (two) vars_[static_cast<uint16_t>(vp + 1)] = static_cast<uint16_t>(v & 0xFFFF);
    }
    answer(up);
    return true;
}

bool SimDisplay::input(uint16_t vp, const std::string& utf8) {
    if (!running_) return false;
    std::string gbk = convert("GBK", "UTF-8", utf8);
    // Text that cannot be converted is refused, while empty input goes through and sends just the
    // terminator.
    if (gbk.empty() && !utf8.empty()) return false;
    gbk += "\xFF\xFF";
    // The frame counts whole words: "abc" with its terminator is 5 bytes, padded to 6, so n is 3.
    if (gbk.size() % 2) gbk.push_back('\0');
    const size_t n = gbk.size() / 2;
    // At most 125 words fit, which leaves 248 bytes for the text itself.
    if (2 * n + 4 > 255) return false;
    const uint8_t head[7] = {0x5A, 0xA5, static_cast<uint8_t>(2 * n + 4), 0x83, static_cast<uint8_t>(vp >> 8),
                             static_cast<uint8_t>(vp & 0xFF), static_cast<uint8_t>(n)};
    std::vector<uint8_t> up(sizeof(head) + gbk.size());
    std::copy(head, head + sizeof(head), up.begin());
    std::copy(gbk.begin(), gbk.end(), up.begin() + sizeof(head));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < n; ++i)
            vars_[static_cast<uint16_t>(vp + i)] =
                static_cast<uint16_t>(static_cast<uint8_t>(gbk[2 * i]) << 8 | static_cast<uint8_t>(gbk[2 * i + 1]));
    }
    answer(up);
    return true;
}

// Sends the bytes as given, without checking them or touching the memory. True means that the
// display was running, not that the bytes went out.
bool SimDisplay::send_raw(const std::vector<uint8_t>& bytes) {
    if (!running_) return false;
    answer(bytes);
    return true;
}

uint16_t SimDisplay::page() {
    std::lock_guard<std::mutex> lock(mutex_);
    return vars_[kPage];
}

// Sends nothing: the controller sees the change when it next reads the page word.
void SimDisplay::set_page(uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    vars_[kPage] = id;
}

std::vector<uint16_t> SimDisplay::curve(int channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = curve_data_.find(channel);
    return it == curve_data_.end() ? std::vector<uint16_t>() : it->second;
}

std::vector<uint16_t> SimDisplay::read(uint16_t vp, unsigned n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refreshes for any range that reaches the clock words; ranges wholly beyond them pass the
    // test too, at no harm.
    if (vp == kClock || vp + n > kClock) refresh_clock();
    std::vector<uint16_t> out;
    for (unsigned i = 0; i < n; ++i) out.push_back(vars_[static_cast<uint16_t>(vp + i)]);
    return out;
}

std::string SimDisplay::text(uint16_t vp, unsigned max_words) {
    std::string gbk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (unsigned i = 0; i < max_words; ++i) {
            const uint16_t w = vars_[static_cast<uint16_t>(vp + i)];
            // A zero in either half of a word ends the text.
            if ((w >> 8) == 0) break;
            gbk.push_back(static_cast<char>(w >> 8));
            if ((w & 0xFF) == 0) break;
            gbk.push_back(static_cast<char>(w & 0xFF));
        }
    }
    return convert("UTF-8", "GBK", gbk);
}

bool SimDisplay::window_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_;
}

uint64_t SimDisplay::frames(uint8_t cmd) {
    std::lock_guard<std::mutex> lock(mutex_);
    // find() rather than [], so that asking about a command does not add an entry for it.
    auto it = frames_.find(cmd);
    return it != frames_.end() ? it->second : 0;
}

SimDisplay::LinkFigures SimDisplay::link() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rolls the window on first, so the last-second figures are current at the time of the call.
    count(to_total_, to_bucket_, 0);
    LinkFigures f;
    f.to_display = to_total_;
    f.from_display = from_total_;
    f.to_display_last_s = to_last_;
    f.from_display_last_s = from_last_;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return f;
}

// Reports the state and the words written by the controller since the previous call, then clears
// those marks, so each write is listed once. Words set by key() or input() carry no mark.
Json::Value SimDisplay::show() {
    // Called before the lock below, because link() takes mutex_ itself.
    const LinkFigures lf = link();
    Json::Value out(Json::objectValue);
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> runs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out["page"] = vars_[kPage];
        out["window"] = window_ ? "open" : "closed";
        for (unsigned a = 0; a < 65536; ++a) {
            if (!written_[a]) continue;
            // Starts a new run unless this address directly follows the last one, so neighbouring
            // words form one entry.
            if (runs.empty() || runs.back().first + runs.back().second.size() != a)
                runs.emplace_back(static_cast<uint16_t>(a), std::vector<uint16_t>());
            runs.back().second.push_back(vars_[a]);
            written_[a] = false;
        }
        Json::Value curves(Json::objectValue);
        for (const auto& c : curve_points_) curves[std::to_string(c.first)] = static_cast<Json::UInt64>(c.second);
        out["curves"] = curves;
    }
    Json::Value written(Json::arrayValue);
    for (const auto& r : runs) {
        Json::Value e(Json::objectValue);
        e["vp"] = hex4(r.first);
        Json::Value words(Json::arrayValue);
        std::string gbk;
        bool ended = false;
        for (uint16_t w : r.second) {
            words.append(w);
            // Collects text up to the first zero byte, high half first; the word list still gets
            // every word of the run.
            for (int half = 0; half < 2 && !ended; ++half) {
                const char c = static_cast<char>(half == 0 ? w >> 8 : w & 0xFF);
                if (c == 0)
                    ended = true;
                else
                    gbk.push_back(c);
            }
        }
        e["words"] = words;
        const std::string text = convert("UTF-8", "GBK", gbk);
        bool printable = !text.empty();
        // One control character is enough to leave the text out, as the run is then probably plain
        // numbers.
        for (unsigned char c : text) printable = printable && c >= 0x20;
        if (printable) e["text"] = text;
        written.append(e);
    }
    out["written"] = written;
    Json::Value l(Json::objectValue);
    l["to_display_bytes"] = static_cast<Json::UInt64>(lf.to_display);
    l["from_display_bytes"] = static_cast<Json::UInt64>(lf.from_display);
    l["to_display_last_second"] = static_cast<Json::UInt64>(lf.to_display_last_s);
    l["from_display_last_second"] = static_cast<Json::UInt64>(lf.from_display_last_s);
    l["seconds"] = lf.seconds;
    out["link"] = l;
    return out;
}
