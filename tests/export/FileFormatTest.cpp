// The test-data file format: every packet against golden bytes, the record checks at their edges,
// and the file validator against damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "export/BatteryTestFileFormat.h"
#include "support/ExportTestUtil.h"

namespace {

// Setter results are checked with EXPECT, so a refused value is reported but the head is still
// returned. Clearing the struct first matters: the version text ends after 23 of the 28
// time_version bytes, and kHeadPacket expects five NULs after it.
head_st example_head(BatteryTestFileFormat& f) {
    head_st h;
    std::memset(&h, 0, sizeof(h));
    EXPECT_TRUE(f.setProductType(h, 8));
    EXPECT_TRUE(f.setTestType(h, 0xD1));
    EXPECT_TRUE(f.setHeaderTime(h, 2025, 6, 30, 14, 5, 9, "V1.01"));
    return h;
}

// A discharge settings record whose field at offset o holds 0xA0B00000 + o.
control_setting_param_un example_settings() {
    // The whole union is cleared before use because the encoded record runs past the last field
    // set here, and kSettPacket expects 336 zero bytes there.
    control_setting_param_un s;
    std::memset(&s, 0, sizeof(s));
    jf_setting_st& j = s.jf;
    j.common.kind = 1;
    j.common.product_type = 8;
    std::strcpy(j.common.tag, "JF_V0.1");
    // The order of this list is part of the test: each value is derived from a field's position,
    // so the list must follow the file layout. nominal_capacity comes second, gets 0xA0B00018 and
    // must appear as 18 00 b0 a0 at offset 24. Two fields swapped in the encoder would break the
    // golden comparison.
    uint32_t* const fields[] = {&j.common.rated_voltage,
                                &j.common.nominal_capacity,
                                &j.common.duration,
                                &j.common.nominal_cell_voltage,
                                &j.common.cell_sequence,
                                &j.common.cell_check,
                                &j.common.cell_check_copy,
                                &j.common.system_cell_count,
                                &j.common.template_cell_count,
                                &j.common.monomer_vol_low_limit,
                                &j.common.monomer_vol_high_limit,
                                &j.common.battery_pack_low_limit,
                                &j.common.battery_pack_high_limit,
                                &j.discharge_mode,
                                &j.group_voltage,
                                &j.hour_rate,
                                &j.discharge_current,
                                &j.discharge_power,
                                &j.load_resistance,
                                &j.discharge_capacity,
                                &j.discharge_time,
                                &j.layout_word,
                                &j.reserved_108,
                                &j.reserved_112};
    // The numbered fields start after kind (2 bytes), product_type (2) and tag (16).
    uint32_t offset = 20;
    for (uint32_t* f : fields) {
        *f = 0xA0B00000u + offset;
        offset += 4;
    }
    // This lands at offset 116, right after reserved_112. Its two low bytes differ, so the
    // expected 0d 0c also pins the byte order.
    j.loop_count = 0x0C0D;
    return s;
}

// Golden packets share one shape: a four-letter tag, a little-endian 32-bit payload length, then
// the payload. Here 0x20 is 32 bytes, 4 for the two types and 28 for the time and version text.
const std::string kHeadPacket =
    std::string("HEAD") + unhex("20000000") + "08D1" + "25-06-30 14:05:09 V1.01" + std::string(5, '\0');
// The length 0x01C8 is 456: 20 bytes up to the tag's end, 24 words from the field list, 4 bytes
// holding loop_count and 336 zeros.
const std::string kSettPacket = std::string("SETT") + unhex("c8010000") +
                                unhex(
                                    "010008004a465f56302e310000000000000000001400b0a01800b0a01c00b0a0"
                                    "2000b0a02400b0a02800b0a02c00b0a03000b0a03400b0a03800b0a03c00b0a0"
                                    "4000b0a04400b0a04800b0a04c00b0a05000b0a05400b0a05800b0a05c00b0a0"
                                    "6000b0a06400b0a06800b0a06c00b0a07000b0a00d0c0000") +
                                std::string(336, '\0');
// Nine words, 36 bytes. The current (1000) precedes the voltage (0x1392, 5010) with a zero word
// between them, then comes the capacity (0x3039, 12345), and the marker closes the payload.
const std::string kPackPacket =
    std::string("PACK") +
    unhex("24000000 e8030000 e8030000 00000000 92130000 39300000 00000000 00000000 00000000 e29a0000");
// The length is 8 bytes for count and time plus 8 per cell, so two cells give 24 (0x18). The -100
// of the first cell is stored as two's complement, 9c ff.
const std::string kCellPacket =
    std::string("CELL") + unhex("18000000 02000000 e8030000 02080000 9cff0000 34080000 c4090000");
// State code 0x0102 is stored low byte first, and the remaining 10 of the 12 payload bytes are
// zero.
const std::string kStatPacket = std::string("STAT") + unhex("0c000000 0201") + std::string(10, '\0');
const std::string kTailPacket = std::string("TAIL") + unhex("00000000");

// The marker has to be set here like the measured values, since kPackPacket expects it in the last
// word. Members left at zero account for the zero words of that packet.
control_work_test_info_st example_pack() {
    control_work_test_info_st p;
    std::memset(&p, 0, sizeof(p));
    p.time_ms = 1000;
    p.current = 1000;
    p.voltage = 5010;
    p.capacity = 12345;
    p.marker = kPackMarker;
    return p;
}

// Records built from this array hold a pointer to it, not a copy, and several tests share it.
// Changing a cell in one test would alter the packets the others write.
cell_info_st example_cells[2] = {{2050, 0, -100, 0}, {2100, 0, 2500, 0}};

store_state_change_info_st state_of_code(uint16_t code) {
    store_state_change_info_st s;
    std::memset(&s, 0, sizeof(s));
    s.state_code = code;
    return s;
}

// A file of every packet kind written by the appending operations.
std::string write_example(const TempDir& dir) {
    // The order of calls is the order in the file. createFile comes first because it writes the
    // magic, and writeTail last because the validator refuses a packet after TAIL. STAT goes
    // before the PACK and CELL rows, as in an exported record.
    BatteryTestFileFormat f;
    // The folder "sub" does not exist yet, so createFile has to make it. Its path ends in a slash
    // here, while other tests pass a folder without one, and both forms must work.
    EXPECT_TRUE(f.createFile(dir.path() + "/sub/", "a.FDY"));
    const std::string path = dir.path() + "/sub/a.FDY";
    EXPECT_TRUE(f.setHeader(path, example_head(f)));
    EXPECT_TRUE(f.setSettings(path, example_settings()));
    EXPECT_TRUE(f.addStateData(path, state_of_code(0x102)));
    EXPECT_TRUE(f.addPackData(path, example_pack()));
    monomer_info_st m = {2, 1000, example_cells};
    EXPECT_TRUE(f.addCellData(path, m));
    EXPECT_TRUE(f.writeTail(path));
    return path;
}

// The bytes with one of them replaced.
std::string patched(std::string s, size_t at, char c) {
    // at() throws when the offset lies beyond the end, so a wrong position fails the test instead
    // of writing outside the string.
    s.at(at) = c;
    return s;
}

}  // namespace

// Comparing raw bytes catches a layout mistake that a round trip would hide if the encoder and
// decoder shared it. The validator then has to accept the same bytes.
TEST(FileFormat, PacketsMatchTheirGoldenBytes) {
    TempDir dir;
    const std::string path = write_example(dir);
    EXPECT_EQ(
        std::string("ABABAABB") + kHeadPacket + kSettPacket + kStatPacket + kPackPacket + kCellPacket + kTailPacket,
        read_file(path));
    std::string error;
    EXPECT_TRUE(BatteryTestFileFormat().validateFile(path, &error)) << error;
}

// From charge_voltage on, each field except layout_word holds its own offset as its value, so the
// loop below can compare the word at off with off itself. layout_word, at offset 96, is checked
// separately, and everything from 104 to the end must be zero.
TEST(FileFormat, ChargeLayoutFieldsLandAtTheirOffsets) {
    control_setting_param_un s;
    std::memset(&s, 0, sizeof(s));
    jc_setting_st& j = s.jc;
    j.common.kind = 2;
    j.common.product_type = 9;
    std::strcpy(j.common.tag, "JC_V0.1");
    j.common.nominal_capacity = 100;
    j.charge_voltage = 72;
    j.second_charge_voltage = 76;
    j.charge_capacity = 80;
    j.charge_current = 84;
    j.charge_ratio = 88;
    j.charge_mode = 92;
    j.layout_word = 1;
    j.charge_time = 100;
    uint8_t b[kSettingsPayloadSize];
    encode_settings(s, b);
    const std::string img(reinterpret_cast<const char*>(b), sizeof(b));
    EXPECT_EQ(unhex("0200 0900") + std::string("JC_V0.1") + std::string(9, '\0'), img.substr(0, 20));
    EXPECT_EQ(100u, u32_at(img, 24));
    for (uint32_t off : {72u, 76u, 80u, 84u, 88u, 92u, 100u}) EXPECT_EQ(off, u32_at(img, off)) << off;
    EXPECT_EQ(1u, u32_at(img, 96));
    EXPECT_EQ(std::string(456 - 104, '\0'), img.substr(104));
    // back is deliberately not cleared: the memcmp passes reliably only if decode_settings fills
    // every byte of the jc layout, zeros included.
    control_setting_param_un back;
    decode_settings(b, back);
    EXPECT_EQ(0, std::memcmp(&back.jc, &s.jc, sizeof(s.jc)));
}

// generateFile takes all records at once and groups them by kind, with STAT after the rows.
// write_example puts STAT before them, and the validator accepts both orders.
TEST(FileFormat, WholeFileWriterOrdersPacketsByKind) {
    TempDir dir;
    BatteryTestFileFormat f;
    monomer_info_st m = {2, 1000, example_cells};
    const std::string path = dir.file("whole.FDY");
    ASSERT_TRUE(f.generateFile(path, example_head(f), example_settings(), {example_pack(), example_pack()}, {m, m},
                               {state_of_code(1)}));
    EXPECT_EQ("HEAD SETT PACK PACK CELL CELL STAT TAIL", tag_list(read_packets(path)));
    EXPECT_TRUE(f.validateFile(path));

    // A header that does not validate writes nothing.
    head_st bad = example_head(f);
    bad.test_type[0] = 'd';
    EXPECT_FALSE(f.generateFile(dir.file("bad.FDY"), bad, example_settings(), {}, {}, {}));
    EXPECT_EQ("", read_file(dir.file("bad.FDY")));

    // An empty file of the export: magic, HEAD, SETT, STAT and TAIL.
    BatteryTestFileFormat g;
    ASSERT_TRUE(g.createFile(dir.path(), "empty.FDY"));
    ASSERT_TRUE(g.setHeader(dir.file("empty.FDY"), example_head(g)));
    ASSERT_TRUE(g.setSettings(dir.file("empty.FDY"), example_settings()));
    ASSERT_TRUE(g.addStateData(dir.file("empty.FDY"), state_of_code(1)));
    ASSERT_TRUE(g.writeTail(dir.file("empty.FDY")));
    // The total is 8 for the magic, 40 for HEAD, 464 for SETT, 20 for STAT and 8 for TAIL, which
    // has no payload: 540 bytes.
    EXPECT_EQ(540u, read_file(dir.file("empty.FDY")).size());
}

TEST(FileFormat, RecordChecksAtTheirEdges) {
    BatteryTestFileFormat f;
    cell_info_st one[1] = {{0, 0, 0, 0}};
    // m points at one, so each change to one[0] below is seen by the next validateCellData call
    // without rebuilding m.
    monomer_info_st m = {1, 0, one};
    struct CellCase {
        uint16_t voltage;
        int16_t temperature;
        bool ok;
    };
    // The accepted ranges include their ends: voltage up to 50000, temperature from -4000 to 8000.
    // Each pair sets one value at the limit and then one step past it, with the other value at 0.
    for (const CellCase& c : {CellCase{50000, 0, true}, CellCase{50001, 0, false}, CellCase{0, -4000, true},
                              CellCase{0, -4001, false}, CellCase{0, 8000, true}, CellCase{0, 8001, false}}) {
        one[0].voltage = c.voltage;
        one[0].temperature = c.temperature;
        EXPECT_EQ(c.ok, f.validateCellData(m)) << c.voltage << " " << c.temperature;
    }
    // Back to valid values, so that the refusals below can come only from the count.
    one[0] = {0, 0, 0, 0};
    // The message numbers the cell from 1.
    cell_info_st three[3] = {{1, 0, 0, 0}, {2, 0, 0, 0}, {60000, 0, 0, 0}};
    monomer_info_st m3 = {3, 0, three};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.validateCellData(m3));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("错误：第 3 节电池电压超出范围 60000"));

    // Counts run from 1 to 250. With 251 the record still points at a single cell, so the count
    // must be refused before any cell is read. A refused allocation must leave the pointer null.
    for (uint32_t count : {0u, 251u}) {
        monomer_info_st c = {count, 0, one};
        EXPECT_FALSE(f.validateCellData(c)) << count;
        monomer_info_st a;
        f.initMonomerInfo(a);
        a.count = count;
        EXPECT_FALSE(f.allocateMonomerInfo(a, count)) << count;
        EXPECT_EQ(nullptr, a.cells);
    }
    monomer_info_st none = {1, 0, nullptr};
    EXPECT_FALSE(f.validateCellData(none));
    // 250 cells make a CELL packet of 2008 bytes.
    monomer_info_st big;
    f.initMonomerInfo(big);
    big.count = 250;
    ASSERT_TRUE(f.allocateMonomerInfo(big, 250));
    TempDir dir;
    ASSERT_TRUE(f.createFile(dir.path(), "c"));
    ASSERT_TRUE(f.addCellData(dir.file("c"), big));
    monomer_info_st copy;
    f.initMonomerInfo(copy);
    // Set after the packet was written, so it affects only the copy. Index 249 is the last cell,
    // which shows that the copy reaches the end of the array.
    big.cells[249].voltage = 4321;
    ASSERT_TRUE(f.copyMonomerInfo(big, copy));
    EXPECT_EQ(4321, copy.cells[249].voltage);
    // Both records are freed, so the copy must own its array rather than share the one in big.
    // Freeing also resets the pointer to null.
    f.freeMonomerInfo(big);
    f.freeMonomerInfo(copy);
    EXPECT_EQ(nullptr, big.cells);
    const std::vector<FilePacket> packets = read_packets(dir.file("c"));
    ASSERT_EQ(1u, packets.size());
    // 8 bytes for count and time plus 250 cells of 8 bytes.
    EXPECT_EQ(2008u, packets[0].payload.size());

    EXPECT_TRUE(f.validateStateData(state_of_code(2047)));
    EXPECT_FALSE(f.validateStateData(state_of_code(2048)));

    // The tens digit sits in the high byte: 7 becomes '0' (0x30) and '7' (0x37). 100 does not fit
    // two digits and gives "00". In the other direction 0x3A, the character just after '9', makes
    // the whole result 0.
    EXPECT_EQ(0x3037, BatteryTestFileFormat::intToAscii2Digit(7));
    EXPECT_EQ(0x3030, BatteryTestFileFormat::intToAscii2Digit(100));
    EXPECT_EQ(42, BatteryTestFileFormat::ascii2DigitToInt(0x3432));
    EXPECT_EQ(0, BatteryTestFileFormat::ascii2DigitToInt(0x3A32));
    EXPECT_STREQ("监测放电", BatteryTestFileFormat::getProductTypeString(8));
    EXPECT_STREQ("未知产品类型", BatteryTestFileFormat::getProductTypeString(0));
    EXPECT_STREQ("监测放电测试", BatteryTestFileFormat::getTestTypeString(0xD1));
    EXPECT_STREQ("未知测试类型", BatteryTestFileFormat::getTestTypeString(0xD9));
}

TEST(FileFormat, HeaderTypesAndTime) {
    BatteryTestFileFormat f;
    head_st h = example_head(f);
    EXPECT_EQ(std::string("08D1"), std::string(h.product_type, 4));
    EXPECT_EQ(8, f.getProductType(h));
    EXPECT_EQ(0xD1, f.getTestType(h));
    EXPECT_FALSE(f.setProductType(h, 16));
    // 217 is 0xD9, the code that getTestTypeString reports as unknown.
    EXPECT_FALSE(f.setTestType(h, 217));
    EXPECT_TRUE(f.validateHeader(h));

    head_st lower = h;
    lower.test_type[0] = 'd';
    // Only upper-case type digits are recognised; otherwise the result is 0 and the header check
    // fails.
    EXPECT_EQ(0, f.getTestType(lower));
    EXPECT_FALSE(f.validateHeader(lower));

    // 1999 is written (with a minus sign) and refused by the check.
    head_st old = h;
    ASSERT_TRUE(f.setHeaderTime(old, 1999, 12, 31, 23, 59, 59, nullptr));
    EXPECT_EQ('-', old.time_version[0]);
    EXPECT_FALSE(f.validateHeader(old));
    int y, mo, d, hh, mi, s;
    // Room for 7 characters and a NUL, the most getHeaderTime hands back from a longer version
    // text.
    char version[8];
    ASSERT_TRUE(f.getHeaderTime(old, y, mo, d, hh, mi, s, version));
    // The year is kept as its difference from 2000, so 1999 is stored as -1 and still reads back
    // as 1999. The null version passed above reads back as V1.00.
    EXPECT_EQ(1999, y);
    EXPECT_STREQ("V1.00", version);

    EXPECT_FALSE(f.setHeaderTime(h, 2025, 13, 1, 0, 0, 0, nullptr));
    EXPECT_FALSE(f.setHeaderTime(h, 2025, 1, 1, 0, 60, 0, nullptr));

    // A long version fills the field without a NUL; reading it back cuts it to 7 characters.
    head_st longv = h;
    ASSERT_TRUE(f.setHeaderTime(longv, 2025, 6, 30, 14, 5, 9, "V1.0123456789"));
    // Date and time with the following space take 18 of the 28 bytes, leaving 10 for the version:
    // "V1.0123456". The explicit length is needed because no NUL ends the field.
    EXPECT_EQ(std::string("25-06-30 14:05:09 V1.012345"), std::string(longv.time_version, 27));
    EXPECT_EQ('6', longv.time_version[27]);
    ASSERT_TRUE(f.getHeaderTime(longv, y, mo, d, hh, mi, s, version));
    EXPECT_STREQ("V1.0123", version);
    EXPECT_TRUE(f.validateHeader(longv));

    // An unreadable text reads as 2000-01-01 00:00:00, which passes.
    head_st blank = h;
    std::memset(blank.time_version, 0, sizeof(blank.time_version));
    // The call reports failure yet still fills its outputs. They held 2025, 6 and "V1.0123" from
    // the previous read, so the values checked next prove that the defaults were written.
    EXPECT_FALSE(f.getHeaderTime(blank, y, mo, d, hh, mi, s, version));
    EXPECT_EQ(2000, y);
    EXPECT_EQ(1, mo);
    EXPECT_STREQ("V1.00", version);
    EXPECT_TRUE(f.validateHeader(blank));
}

TEST(FileFormat, ValidatorRefusesDamagedFiles) {
    TempDir dir;
    const std::string good = read_file(write_example(dir));
    // Offsets follow the packet order of write_example: 8, 48, 512, 532, 576 and 608. Changing
    // that order or a golden packet moves them, and the size check below catches a sum that no
    // longer fits.
    const size_t head_at = 8, sett_at = head_at + kHeadPacket.size(), stat_at = sett_at + kSettPacket.size(),
                 pack_at = stat_at + kStatPacket.size(), cell_at = pack_at + kPackPacket.size(),
                 tail_at = cell_at + kCellPacket.size();
    ASSERT_EQ(tail_at + 8, good.size());
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
        const char* error;
    };
    // Within a packet the length starts at +4 and the payload at +8. Setting the low length byte
    // of SETT to C7 turns 0x01C8 into 0x01C7, or 455. A count of 3 contradicts a CELL length of
    // 24, which holds two cells. Bytes 0 and 8 in STAT read as 0x0800, or 2048. Byte 10 of HEAD is
    // the first test type digit, after two product digits.
    const Case cases[] = {
        {"no magic", [&](std::string s) { return patched(s, 0, 'X'); }, "magic"},
        {"cut inside a packet head", [&](std::string s) { return s.substr(0, tail_at + 3); }, "cut short"},
        {"cut inside a payload", [&](std::string s) { return s.substr(0, cell_at + 12); }, "CELL packet cut short"},
        {"without its tail", [&](std::string s) { return s.substr(0, tail_at); }, "no TAIL"},
        {"wrong settings length", [&](std::string s) { return patched(s, sett_at + 4, '\xC7'); },
         "SETT packet of length 455"},
        {"wrong tag", [&](std::string s) { return patched(s, pack_at + 3, 'X'); }, "unknown tag"},
        {"cell count against its length", [&](std::string s) { return patched(s, cell_at + 8, 3); }, "counts 3 cells"},
        {"cell length not a whole cell", [&](std::string s) { return patched(s, cell_at + 4, 0x17); },
         "CELL packet of length 23"},
        {"a packet after the tail", [&](std::string s) { return s + kStatPacket; }, "after the TAIL"},
        {"two headers", [&](std::string s) { return s.insert(head_at, kHeadPacket); }, "a second HEAD"},
        {"no header", [&](std::string s) { return s.erase(head_at, kHeadPacket.size()); }, "no HEAD"},
        {"lower-case test type", [&](std::string s) { return patched(s, head_at + 10, 'd'); }, "invalid HEAD"},
        {"stop code 2048", [&](std::string s) { return patched(patched(s, stat_at + 8, 0), stat_at + 9, 8); },
         "invalid STAT"},
    };
    BatteryTestFileFormat f;
    for (const Case& c : cases) {
        const std::string path = dir.file("damaged");
        // Each damage function takes its string by value, so good stays intact and every case
        // starts from the undamaged file.
        write_file(path, c.damage(good));
        std::string error;
        EXPECT_FALSE(f.validateFile(path, &error)) << c.what;
        // Matching the message text shows that the file was refused for the intended reason and
        // not by some other check.
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.what << ": " << error;
    }
    // The error pointer is optional: a file that cannot be read must be refused with null as well.
    EXPECT_FALSE(f.validateFile(dir.file("missing"), nullptr));
}

TEST(FileFormat, AppendsReportWhatTheyCannotWrite) {
    TempDir dir;
    BatteryTestFileFormat f;
    // One capture covers all three failures, and each message is then searched for separately.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.createFile(dir.path(), ""));
    // Unlike createFile, setHeader does not make missing folders, so it fails to open the file.
    EXPECT_FALSE(f.setHeader(dir.file("no/such/folder/x"), example_head(f)));
    // A plain file in the way of the folder.
    write_file(dir.file("plain"), "x");
    EXPECT_FALSE(f.createFile(dir.file("plain"), "y"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("错误：文件名不能为空"));
    EXPECT_NE(std::string::npos, err.find("错误：无法打开文件 " + dir.file("no/such/folder/x")));
    EXPECT_NE(std::string::npos, err.find("错误：无法创建文件 file" + dir.file("plain/y")));
    // A cell record without an array is refused before anything is written.
    ASSERT_TRUE(f.createFile(dir.path(), "c"));
    monomer_info_st none = {1, 0, nullptr};
    EXPECT_FALSE(f.addCellData(dir.file("c"), none));
    // Only the magic from createFile remains, so the refused record left no partial packet head
    // behind.
    EXPECT_EQ("ABABAABB", read_file(dir.file("c")));
}
