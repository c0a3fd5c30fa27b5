// The frames the RTU slave (address 5) takes from a shared line: traffic of a master and of another
// slave (7) as it comes, with the silences between, and the requests served.
#include <gtest/gtest.h>

#include <vector>

#include "modbus/ModbusFixture.h"
#include "remote/ModbusRtuFramer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kRead = rtu_frame(5, {0x03, 0x00, 0x00, 0x00, 0x09});
// Exit the running discharge: 204 into 0xF100.
const Bytes kExit = rtu_frame(5, {0x06, 0xF1, 0x00, 0x00, 0xCC});

// A master's write of registers to slave 7 whose data bytes are `data` (padded to whole registers).
Bytes write_to_7(Bytes data) {
    if (data.size() % 2) data.push_back(0);
    Bytes pdu = {0x10, 0x00, 0x20, 0x00, static_cast<uint8_t>(data.size() / 2), static_cast<uint8_t>(data.size())};
    pdu.insert(pdu.end(), data.begin(), data.end());
    return rtu_frame(7, pdu);
}

// Slave 7's answer to a read, its register bytes `data`.
Bytes answer_of_7(Bytes data) {
    Bytes pdu = {0x03, static_cast<uint8_t>(data.size())};
    pdu.insert(pdu.end(), data.begin(), data.end());
    return rtu_frame(7, pdu);
}

struct Step {
    Bytes bytes;
    long silence_ms;  // after the bytes
};

std::vector<Bytes> served(const std::vector<Step>& steps) {
    ModbusRtuFramer framer(5);
    std::vector<Bytes> out;
    const ModbusRtuFramer::Serve serve = [&](const uint8_t* f, size_t n) { out.emplace_back(f, f + n); };
    for (const Step& s : steps) {
        framer.feed(s.bytes.data(), s.bytes.size(), serve);
        // The thread looks at the line when the framer asks it to (at the gap, at the pause limit).
        for (int last = -1;;) {
            const int due = framer.silence_due_ms();
            if (due < 0 || due > s.silence_ms || due <= last) break;
            framer.silence(due, serve);
            last = due;
        }
        framer.silence(s.silence_ms, serve);
    }
    return out;
}

}  // namespace

TEST(RtuFramer, RequestsInsideOtherFramesAreNeverTaken) {
    const Bytes read_of_7 = rtu_frame(7, {0x03, 0x00, 0x20, 0x00, 0x02});
    const Bytes written_by_7 = rtu_frame(7, {0x10, 0x00, 0x20, 0x00, 0x04});
    const Bytes exception_of_7 = rtu_frame(7, {0x83, 0x02});
    Bytes hidden_read = kRead;
    hidden_read.insert(hidden_read.begin(), 0x00);  // at an odd offset of the data
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Bytes> want;
    };
    const Case cases[] = {
        {"an exit inside a write to slave 7, its answer, then a read of ours",
         {{cat({write_to_7(kExit), written_by_7, kRead}), 100}}, {kRead}},
        {"a read inside a write to slave 7", {{write_to_7(kRead), 100}, {written_by_7, 100}}, {}},
        {"a read at an odd offset inside a write to slave 7", {{write_to_7(hidden_read), 100}}, {}},
        {"a read inside slave 7's answer, then a read of ours",
         {{read_of_7, 5}, {answer_of_7(cat({kRead, {0, 0}})), 5}, {kRead, 100}}, {kRead}},
        {"an exit inside slave 7's answer, back to back with its request",
         {{cat({read_of_7, answer_of_7(cat({kExit, {0, 0}}))}), 100}}, {}},
        {"slave 7's exception, then a read of ours", {{cat({read_of_7, exception_of_7, kRead}), 100}}, {kRead}},
        {"a read of slave 7 that gets no answer, its retry, then a read of ours",
         {{read_of_7, 300}, {read_of_7, 300}, {kRead, 100}}, {kRead}},
        {"two reads of ours back to back", {{cat({kRead, kRead}), 100}}, {kRead, kRead}},
        {"a read of ours split by a short gap", {{Bytes(kRead.begin(), kRead.begin() + 3), 150},
                                                  {Bytes(kRead.begin() + 3, kRead.end()), 100}},
         {kRead}},
        {"a broadcast write", {{rtu_frame(0, {0x06, 0x11, 0x0C, 0x00, 0x01}), 100}},
         {rtu_frame(0, {0x06, 0x11, 0x0C, 0x00, 0x01})}},
        {"a function of unknown length, ended by the silence", {{rtu_frame(5, {0x41, 0x01, 0x02, 0x03}), 100}},
         {rtu_frame(5, {0x41, 0x01, 0x02, 0x03})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, served(c.steps));
    }
}

TEST(RtuFramer, BytesThatMakeNoFrameAreDroppedUntilTheLineFallsSilent) {
    Bytes noise;
    for (int k = 0; k < 30; ++k) noise.push_back(static_cast<uint8_t>(k * 53 + 5));  // begins with 5
    Bytes bad = kRead;
    bad.back() ^= 0x5A;
    const Bytes long_head = {5, 0x10, 0x11, 0x04, 0x00, 0x64, 0xC8, 0x00};  // 209 bytes announced
    struct Case {
        const char* name;
        Bytes before;
        long then_ms;  // the silence before the read of ours
        bool served;
    };
    const Case cases[] = {
        {"noise right before", noise, 0, false},
        {"noise, then a silence", noise, MODBUS_RTU_FRAME_GAP_MS, true},
        {"a bad check sequence right before", bad, 0, false},
        {"a bad check sequence, then a silence", bad, MODBUS_RTU_FRAME_GAP_MS, true},
        {"the head of a long write that pauses", long_head, MODBUS_RTU_SILENCE_MS / 2, false},
        {"the head of a long write that never ends", long_head, MODBUS_RTU_SILENCE_MS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> got = served({{c.before, c.then_ms}, {kRead, 100}});
        EXPECT_EQ(c.served ? std::vector<Bytes>{kRead} : std::vector<Bytes>{}, got);
    }
}
