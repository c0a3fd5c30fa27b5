// The frames of a shared RS-485 line, as the Modbus RTU slave must see them: a frame begins after a
// silence on the line or right after a frame taken whole, and its length is the one its function
// code gives, whoever sent it (the master's requests to this slave or to others, the other slaves'
// answers). Bytes inside another frame are never taken for a request, whatever they hold: a master's
// write to another slave may carry data that reads as a request to this one, and so may another
// slave's answer.
//
// A frame of another slave is read as its answer when it follows a request to that slave with the
// same function, else as a request; when that reading fails its check sequence the other one is
// tried. A frame of this slave's address (or the broadcast address) is a request first. A function
// whose length is not known here (one no standard request has) ends at a silence of
// MODBUS_RTU_FRAME_GAP_MS. Bytes that make no frame are dropped up to the next such silence. A frame
// of known length may pause for up to MODBUS_RTU_SILENCE_MS before its end comes (a frame split by a
// short gap is one frame); after that it is dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include <modbus/modbus.h>

// The silence that ends a frame of unknown length and the dropping of bytes that make no frame: more
// than 3.5 characters at every rate the slave supports (16 ms at 2400 baud), with room for the
// scheduling of the board.
constexpr int MODBUS_RTU_FRAME_GAP_MS = 20;
// How long a frame whose length is known may pause before its end comes; after it the frame is
// dropped.
constexpr int MODBUS_RTU_SILENCE_MS = 1000;

class ModbusRtuFramer {
public:
    // Called with each whole request to this slave or to the broadcast address (check sequence
    // included).
    using Serve = std::function<void(const uint8_t* request, size_t length)>;

    explicit ModbusRtuFramer(int slave) : slave_(slave) {}

    // Bytes as they came from the line.
    void feed(const uint8_t* bytes, size_t n, const Serve& serve);
    // The line has been silent for `ms` since the last byte fed.
    void silence(long ms, const Serve& serve);
    // After how long a silence (from the last byte fed) silence() has something to do; -1: none.
    int silence_due_ms() const;

private:
    enum class Reading { request, answer };
    // Takes every frame that the bytes held make; `gap`: the line is silent (a frame of unknown
    // length ends here), `stale`: it has been silent longer than a frame may pause.
    void frame(bool gap, bool stale, const Serve& serve);
    // The length of the frame at the start of the bytes held when read this way: > 0 known (it may
    // be longer than the bytes held), 0 while the bytes that give it are missing, -1 when only a
    // silence ends it.
    long length_as(Reading reading) const;
    void take(size_t length, Reading reading, const Serve& serve);
    void end_drop();

    int slave_;
    uint8_t buf_[2 * MODBUS_RTU_MAX_ADU_LENGTH];
    size_t used_ = 0;
    // Bytes that make no frame are being dropped until the next silence.
    bool dropping_ = false;
    size_t dropped_ = 0;
    // The silence since the last byte has been seen to reach MODBUS_RTU_FRAME_GAP_MS.
    bool gap_seen_ = false;
    // The slave and function of the last request to another slave, whose answer may come next.
    int answer_from_ = -1;
    uint8_t answer_function_ = 0;
};
