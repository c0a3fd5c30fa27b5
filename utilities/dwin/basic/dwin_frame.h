// The display's serial frames: 0x5A 0xA5, a length byte counting every byte after it, the command
// byte, a big-endian address and the data. The builders write one frame into a caller's buffer and
// return its length (0 when it does not fit); the splitter cuts a received byte stream into frames,
// whatever chunks the port delivers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

constexpr uint8_t DWIN_HEAD_0 = 0x5A;
constexpr uint8_t DWIN_HEAD_1 = 0xA5;
constexpr uint8_t DWIN_CMD_REG_WRITE = 0x80;
constexpr uint8_t DWIN_CMD_REG_READ = 0x81;
constexpr uint8_t DWIN_CMD_VAR_WRITE = 0x82;
constexpr uint8_t DWIN_CMD_VAR_READ = 0x83;
// The longest frame: three header bytes and 255 counted bytes.
constexpr size_t DWIN_FRAME_MAX = 258;
// Words that one variable write carries at most (its frame buffer holds 128 bytes).
constexpr uint8_t DWIN_VAR_WRITE_MAX_WORDS = 61;
// The write acknowledgement of the display.
extern const uint8_t DWIN_FRAME_ACK[6];

// Variable write of n host-order words, each sent high byte first: 2n + 6 bytes.
size_t dwin_frame_var_write(uint8_t* out, size_t cap, uint16_t addr, const uint16_t* words, size_t n);
// Variable read request of n words: 7 bytes.
size_t dwin_frame_var_read(uint8_t* out, size_t cap, uint16_t addr, uint8_t n);
// Register write of len raw bytes: len + 6 bytes.
size_t dwin_frame_reg_write(uint8_t* out, size_t cap, uint16_t addr, const uint8_t* bytes, size_t len);
// Register read request of len bytes: 7 bytes.
size_t dwin_frame_reg_read(uint8_t* out, size_t cap, uint16_t addr, uint8_t len);
// Curve points for one trend channel through VP 0x0310: 2n + 12 bytes.
size_t dwin_frame_curve(uint8_t* out, size_t cap, uint8_t channel, const uint16_t* points, size_t n);
// A record posted to an interface pseudo-address, shaped like an upload: the interface address, the
// word count len / 2, the VP address and the len data bytes unchanged: len + 9 bytes.
size_t dwin_frame_interface(uint8_t* out, size_t cap, uint16_t iface, uint16_t vp, const void* data, size_t len);

// What a received frame is.
enum class dwin_frame_kind {
    ack,        // 5A A5 03 82 4F 4B
    var_data,   // 0x83: a read reply or an upload of a touched control
    reg_data,   // 0x81: a register read reply
    malformed,  // anything else
};
// Classifies one whole frame (len bytes, len = byte 2 + 3).
dwin_frame_kind dwin_frame_check(const uint8_t* frame, size_t len);

// The big-endian address of a frame (bytes 4-5).
inline uint16_t dwin_frame_addr(const uint8_t* frame) {
    return static_cast<uint16_t>(frame[4] << 8 | frame[5]);
}

// Cuts a byte stream into whole frames. Bytes before a header, a frame whose length or content is
// not one the display sends, and a frame whose rest has not come within `stale_ms` are dropped and
// reported; nothing is ever read past what was received.
class dwin_frame_splitter {
public:
    using FrameFn = std::function<void(const uint8_t* frame, size_t len)>;
    using DropFn = std::function<void(const char* why, size_t bytes)>;

    dwin_frame_splitter(FrameFn on_frame, DropFn on_drop, unsigned stale_ms = 500);
    // Takes the bytes received at `now_ms` (a monotonic time).
    void feed(const uint8_t* data, size_t len, uint64_t now_ms);
    // Forgets an unfinished frame (a port opened anew).
    void reset() { len_ = 0; }
    // Bytes held of an unfinished frame.
    size_t pending() const { return len_; }

private:
    void drop(size_t n, const char* why);
    void consume(size_t n);
    // Takes one frame or drops what cannot begin one; false when more bytes are needed.
    bool parse_one(uint64_t now_ms);
    FrameFn on_frame_;
    DropFn on_drop_;
    unsigned stale_ms_;
    uint8_t buf_[2 * DWIN_FRAME_MAX];
    size_t len_ = 0;
    uint64_t since_ms_ = 0;  // when the unfinished frame began
};
