/*
 * Pins the memory image of the work data block and the lookup tables for run states and stop
 * reasons. The first two tests view a block as raw bytes, so a field that moves or changes width
 * fails at a fixed offset; they expect a little-endian host. The last test checks texts and
 * classes, including what numbers without an entry give.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ground/QBMS_F_Data_t.h"

TEST(WorkDataBlock, DefaultStateIsZeroButStopReasons) {
    QBMS_F_Data_t block;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
    for (size_t i = 0; i < sizeof(block); ++i) {
        // These eight bytes are the two 32-bit stop reasons, which start at 255 and are compared
        // below.
        if (i >= 5360 && i < 5368) continue;
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    // Little-endian 255 at both stop-reason offsets.
    const uint8_t never[4] = {255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 5360, never, 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 5364, never, 4), 0);
}

TEST(WorkDataBlock, FieldsLandAtTheirOffsetsLittleEndian) {
    QBMS_F_Data_t block;
    block.dsg_start_status = 0x0102;  // unaligned u16 at 4708
    block.cycle_mode = -2;            // unaligned i16 at 5163
    block.dsg_run_capacity = 1.5f;    // unaligned f32 at 4710
    block.cell_voltage[479] = 3.25f;  // last cell
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
    EXPECT_EQ(bytes[4708], 0x02);
    EXPECT_EQ(bytes[4709], 0x01);
    // As a 16-bit two's complement number -2 is 0xFFFE, stored low byte first.
    EXPECT_EQ(bytes[5163], 0xFE);
    EXPECT_EQ(bytes[5164], 0xFF);
    float f;
    // Offset 4710 is no multiple of 4, so the float is copied out rather than read through a cast
    // pointer.
    std::memcpy(&f, bytes + 4710, 4);
    EXPECT_EQ(f, 1.5f);
    // 68 + 479 * 4 = 1984 is where the last of the 480 cells starts.
    std::memcpy(&f, bytes + 68 + 479 * 4, 4);
    EXPECT_EQ(f, 3.25f);
}

TEST(WorkDataBlock, RunStateAndStopReasonTexts) {
    EXPECT_STREQ(device_run_state_text(STANDBY), "待机");
    EXPECT_STREQ(device_run_state_text(ALL_DONE), "循环完成");
    EXPECT_STREQ(device_run_state_text(11), "未知");
    EXPECT_EQ(stop_reason_status_text(2), "组电压下限到终止");
    EXPECT_EQ(stop_reason_status_text(19), "模块异常最大索引");
    EXPECT_EQ(stop_reason_status_text(255), "尚未停止过");
    // A reason without a text comes back as its number.
    EXPECT_EQ(stop_reason_status_text(42), "42");
    EXPECT_STREQ(stop_reason_record_text(12), "触发系统电压保护");
    EXPECT_STREQ(stop_reason_record_text(19), "无线单体模块异常");
    // Unlike the status text, the record text can be null, so a caller has to check it before use.
    EXPECT_EQ(stop_reason_record_text(255), nullptr);
    // The rows sit on the class borders: 7 is done and 8 a fault, 13 is done and 14 a fault, 18 is
    // a fault and 19 done again.
    struct { uint32_t reason; E_STOP_CLASS cls; } cases[] = {
        {0, STOP_CLASS_STANDBY}, {1, STOP_CLASS_PAUSED}, {2, STOP_CLASS_DONE}, {7, STOP_CLASS_DONE},
        {8, STOP_CLASS_FAULT}, {13, STOP_CLASS_DONE}, {14, STOP_CLASS_FAULT}, {18, STOP_CLASS_FAULT},
        {19, STOP_CLASS_DONE}};
    for (const auto& c : cases) EXPECT_EQ(stop_reason_class(c.reason), c.cls) << c.reason;
}
