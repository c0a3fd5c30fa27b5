// The display's frames: every frame the library builds, what a received frame is, and cutting a
// byte stream into frames whatever chunks the port delivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utilities/dwin/DwinDisplay.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Runs one builder and returns just the bytes it reports, so a builder that refuses and returns 0
// yields an empty vector, which is what the two refusing cases expect. build is a plain function
// pointer, so the lambdas passed in can capture nothing; that is why the sample words, points and
// registers are constants at namespace scope.
Bytes frame_of(size_t (*build)(uint8_t*, size_t), size_t cap = DWIN_FRAME_MAX) {
    // The 16 spare bytes keep a builder that writes slightly past a full-size cap inside the
    // array.
    uint8_t buf[DWIN_FRAME_MAX + 16];
    const size_t n = build(buf, cap);
    return Bytes(buf, buf + n);
}

// Gives "5A A5 " for the bytes 0x5A, 0xA5. Comparing these strings instead of the vectors makes a
// failing case readable as a frame dump.
std::string hex(const Bytes& b) {
    std::string s;
    char t[4];
    for (uint8_t c : b) {
        std::snprintf(t, sizeof(t), "%02X ", c);
        s += t;
    }
    return s;
}

// The high and low bytes differ within each word, so a swapped byte order shows: 0x1234 must go
// out as 0x12, 0x34.
const uint16_t kWords[3] = {0x1234, 0x0001, 0xABCD};
const uint16_t kPoints[2] = {0x0102, 0x0304};
const uint8_t kRegs[2] = {0x11, 0x22};
}  // namespace

TEST(DwinFrames, EveryFrameTheLibrarySends) {
    // The third byte of a frame counts what follows it. Three words give 1 command byte, 2 address
    // bytes and 6 data bytes, hence 0x09, and a whole frame of 12 bytes; the "no room" case offers
    // 11, one too few. The curve's 0x0D is 1 + 2 + 6 bytes of curve header + 4 bytes for two
    // points.
    struct Case {
        const char* what;
        Bytes built;
        Bytes expected;
    } cases[] = {
        {"variable write",
         frame_of([](uint8_t* b, size_t c) { return dwin_frame_var_write(b, c, 0x5200, kWords, 3); }),
         {0x5A, 0xA5, 0x09, 0x82, 0x52, 0x00, 0x12, 0x34, 0x00, 0x01, 0xAB, 0xCD}},
        {"variable read", frame_of([](uint8_t* b, size_t c) { return dwin_frame_var_read(b, c, 0x0014, 1); }),
         {0x5A, 0xA5, 0x04, 0x83, 0x00, 0x14, 0x01}},
        {"register write", frame_of([](uint8_t* b, size_t c) { return dwin_frame_reg_write(b, c, 0x0003, kRegs, 2); }),
         {0x5A, 0xA5, 0x05, 0x80, 0x00, 0x03, 0x11, 0x22}},
        {"register read", frame_of([](uint8_t* b, size_t c) { return dwin_frame_reg_read(b, c, 0x0003, 2); }),
         {0x5A, 0xA5, 0x04, 0x81, 0x00, 0x03, 0x02}},
        {"curve points", frame_of([](uint8_t* b, size_t c) { return dwin_frame_curve(b, c, 3, kPoints, 2); }),
         {0x5A, 0xA5, 0x0D, 0x82, 0x03, 0x10, 0x5A, 0xA5, 0x01, 0x00, 0x03, 0x02, 0x01, 0x02, 0x03, 0x04}},
        {"interface record",
         frame_of([](uint8_t* b, size_t c) { return dwin_frame_interface(b, c, 0xF004, 0x560D, "\x01\x00\x07", 3); }),
         {0x5A, 0xA5, 0x09, 0x83, 0xF0, 0x04, 0x01, 0x56, 0x0D, 0x01, 0x00, 0x07}},
        {"no room", frame_of([](uint8_t* b, size_t c) { return dwin_frame_var_write(b, c, 0, kWords, 3); }, 11), {}},
        {"more words than a frame holds",
         frame_of([](uint8_t* b, size_t c) {
             // 127 words need 3 + 254 = 257 bytes after the length byte, more than one byte can
             // count, so the builder has to refuse whatever room the buffer has.
             static const uint16_t many[127] = {};
             return dwin_frame_var_write(b, c, 0, many, 127);
         }),
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.expected), hex(c.built)) << c.what;

    // The command-result record: 152 bytes make a 161-byte frame, length byte 158, 76 words.
    uint8_t rec[152] = {};
    uint8_t f[DWIN_FRAME_MAX];
    // Nine bytes precede the record: header 2, length 1, command 1, address 2, count 1 and the
    // two-byte code. The count at f[6] covers the record alone, 152 / 2 = 76, and leaves the code
    // out; the three-byte record in the table above likewise counts as 1.
    ASSERT_EQ(161u, dwin_frame_interface(f, sizeof(f), 0xF200, 1, rec, sizeof(rec)));
    EXPECT_EQ(158, f[2]);
    EXPECT_EQ(76, f[6]);
}

TEST(DwinFrames, WhatAReceivedFrameIs) {
    // An ack is a write command echoed with 0x4F 0x4B. In a data reply the count must agree with
    // the length byte, but its unit depends on the command: for 0x83 a count of 1 means one word,
    // for 0x81 a count of 2 means two bytes, and both come to a length of 6.
    struct Case {
        Bytes frame;
        dwin_frame_kind kind;
    } cases[] = {
        {{0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B}, dwin_frame_kind::ack},
        {{0x5A, 0xA5, 0x03, 0x80, 0x4F, 0x4B}, dwin_frame_kind::ack},
        {{0x5A, 0xA5, 0x06, 0x83, 0x00, 0x14, 0x01, 0x00, 0x03}, dwin_frame_kind::var_data},
        {{0x5A, 0xA5, 0x06, 0x81, 0x00, 0x03, 0x02, 0x11, 0x22}, dwin_frame_kind::reg_data},
        {{0x5A, 0xA5, 0x07, 0x83, 0x00, 0x14, 0x01, 0x00, 0x03, 0x00}, dwin_frame_kind::malformed},  // count 1, length 2
        {{0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4C}, dwin_frame_kind::malformed},
        {{0x5A, 0xA5, 0x05, 0x82, 0x00, 0x10, 0x00, 0x01}, dwin_frame_kind::malformed},  // a write, from the display
        {{0x5A, 0xA5, 0x03, 0x99, 0x00, 0x00}, dwin_frame_kind::malformed},
        {{0x5A, 0xA4, 0x03, 0x82, 0x4F, 0x4B}, dwin_frame_kind::malformed},
        {{0x5A, 0xA5, 0x06, 0x83, 0x00, 0x14, 0x01, 0x00}, dwin_frame_kind::malformed},  // one byte short
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(dwin_frame_check(c.frame.data(), c.frame.size())))
            << hex(c.frame);
}

namespace {
// Records what a splitter delivers and what it discards. Both callbacks hold this, so a Cut must
// not be copied or moved: the copy's splitter would go on filling the first object's vectors. The
// vectors are declared before the splitter so that they exist before it and outlive it.
struct Cut {
    std::vector<Bytes> frames;
    std::vector<std::string> drops;
    dwin_frame_splitter splitter;
    Cut()
        : splitter([this](const uint8_t* f, size_t n) { frames.emplace_back(f, f + n); },
                   [this](const char* why, size_t) { drops.emplace_back(why); }) {}
};

const Bytes kAck = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};
// A reply carrying one word, 3, from address 0x0014; kKey below has the same shape with the word 2
// from 0x51FF.
const Bytes kPage = {0x5A, 0xA5, 0x06, 0x83, 0x00, 0x14, 0x01, 0x00, 0x03};
const Bytes kKey = {0x5A, 0xA5, 0x06, 0x83, 0x51, 0xFF, 0x01, 0x00, 0x02};

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
}  // namespace

TEST(DwinFrames, SplitsAStreamWhateverItsChunks) {
    const Bytes stream = joined({kAck, kPage, kKey, kAck});
    // The stream is 6 + 9 + 9 + 6 = 30 bytes, so the sizes run from single bytes to the whole
    // stream at once. With chunks of 7 the first ends one byte into kPage and the fifth holds only
    // the last 2 bytes, which is why the feed below takes the smaller of chunk and remainder.
    for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        Cut c;
        for (size_t at = 0; at < stream.size(); at += chunk)
            c.splitter.feed(stream.data() + at, std::min(chunk, stream.size() - at), 0);
        ASSERT_EQ(4u, c.frames.size()) << "chunks of " << chunk;
        EXPECT_EQ(kPage, c.frames[1]);
        EXPECT_EQ(kKey, c.frames[2]);
        EXPECT_TRUE(c.drops.empty());
        EXPECT_EQ(0u, c.splitter.pending());
    }
}

TEST(DwinFrames, DropsWhatIsNoFrameAndFindsTheNext) {
    // In the last case the length byte 8 claims five bytes of kKey as well. The splitter must look
    // for the next header inside the rejected bytes; skipping the claimed length would lose kKey.
    // In the first case a 0x5A without 0xA5 after it is no header.
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Bytes> frames;
    } cases[] = {
        {"noise before a header", joined({{0x00, 0x5A, 0x13, 0xFF}, kKey}), {kKey}},
        {"a length byte too short for a command", joined({{0x5A, 0xA5, 0x01}, kKey}), {kKey}},
        {"a malformed frame before a good one", joined({{0x5A, 0xA5, 0x04, 0x83, 0x00, 0x14, 0x07}, kPage}), {kPage}},
        {"a frame whose length runs into the next one", joined({{0x5A, 0xA5, 0x08, 0x83, 0x10, 0x00}, kKey, kAck}),
         {kKey, kAck}},
    };
    for (const Case& c : cases) {
        Cut cut;
        cut.splitter.feed(c.stream.data(), c.stream.size(), 0);
        EXPECT_EQ(c.frames, cut.frames) << c.what;
        // Only the presence of a drop is checked, since how many pieces the discarded bytes are
        // reported in is left open.
        EXPECT_FALSE(cut.drops.empty()) << c.what;
    }
}

TEST(DwinFrames, AFrameWhoseRestNeverComesIsDropped) {
    Cut c;
    const Bytes head(kKey.begin(), kKey.begin() + 5);
    // The last argument is the caller's clock, so the test needs no sleep: five of kKey's nine
    // bytes arrive at 1000 and the next chunk at 3000. The stale head has to go before the new
    // bytes are joined to it, or the first four bytes of kPage would fill up the old frame and
    // kPage itself would be damaged.
    c.splitter.feed(head.data(), head.size(), 1000);
    EXPECT_EQ(5u, c.splitter.pending());
    EXPECT_TRUE(c.frames.empty());
    // The next bytes come much later: they begin frames of their own.
    c.splitter.feed(kPage.data(), kPage.size(), 3000);
    ASSERT_EQ(1u, c.frames.size());
    EXPECT_EQ(kPage, c.frames[0]);
    ASSERT_EQ(1u, c.drops.size());
    EXPECT_EQ("truncated frame", c.drops[0]);
}

TEST(DwinFrames, AChunkLongerThanAnyFrameIsTakenWhole) {
    Bytes stream;
    // 300 acks make 1800 bytes in a single feed, while a one-byte length limits a frame to 3 + 255
    // = 258.
    for (int i = 0; i < 300; ++i) stream.insert(stream.end(), kAck.begin(), kAck.end());
    Cut c;
    c.splitter.feed(stream.data(), stream.size(), 0);
    EXPECT_EQ(300u, c.frames.size());
}
