/*
 * Turns device blocks into the fixed-layout cache records and checks the result at literal byte
 * offsets, so a field that moves or changes width shows up at once. Date conversion and version
 * parsing are tested by themselves first, since the records carry a time stamp and a build
 * version. Most record tests start from known_block, run one qbms_to_cache_* conversion and read
 * the bytes back with read_at, le16_at or le32_at. The last tests cover the choice of record by
 * model and the handling of null pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "controller/util.h"
#include "remote/cache_records.h"

namespace {

// Splits the year over two bytes, low byte first: 2024 is 0x07E8, so byte 0 gets 0xE8 and byte 1
// gets 0x07. The other fields take one byte each and are stored without a range check, which lets
// the tests pass in day 0 or month 13.
void set_stamp(QBMS_F_Data_t& d, unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
               unsigned second) {
    d.time_stamp[0] = static_cast<uint8_t>(year & 0xFF);
    d.time_stamp[1] = static_cast<uint8_t>(year >> 8);
    d.time_stamp[2] = static_cast<uint8_t>(month);
    d.time_stamp[3] = static_cast<uint8_t>(day);
    d.time_stamp[4] = static_cast<uint8_t>(hour);
    d.time_stamp[5] = static_cast<uint8_t>(minute);
    d.time_stamp[6] = static_cast<uint8_t>(second);
}

// Copies the bytes out instead of casting the pointer, because the floats stand at offsets such as
// 6 and 10 that are not aligned for them.
template <typename T>
T read_at(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof(T));
    return value;
}

// Assembles the value byte by byte, so the check demands little-endian storage whatever the byte
// order of the machine running the test.
uint16_t le16_at(const void* record, size_t offset) {
    const uint8_t* b = static_cast<const uint8_t*>(record) + offset;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Each byte is widened to uint32_t before the shift; a top byte of 0x80 or more shifted by 24 as a
// plain int would run into the sign bit.
uint32_t le32_at(const void* record, size_t offset) {
    const uint8_t* b = static_cast<const uint8_t*>(record) + offset;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

// A block in a known running state of every side.
QBMS_F_Data_t known_block() {
    // Fields not set below keep the block's own defaults. The discharge stop reason is one of
    // them, and the record tests expect it to read 255.
    QBMS_F_Data_t d;
    set_stamp(d, 2024, 2, 29, 12, 0, 0);
    d.work_kind = 4;
    d.board_temperature = 25.5f;
    d.dsg_current = 12.5f;
    d.dsg_voltage = 48.0f;
    d.dsg_capacity = 3.75f;
    d.dsg_time = 3723;
    d.chg_current = 10.0f;
    d.chg_voltage = 53.5f;
    d.chg_capacity = 1.25f;
    d.chg_time = 59;
    d.cell_min_voltage = 1.95f;
    d.cell_max_voltage = 2.25f;
    d.cell_voltage_diff = 0.3f;
    d.chg_stop_reason = 0x10003;  // only the low 16 bits reach the records
    d.device_state = 6;
    d.cycle_mode = 2;
    d.cycle_total = 5;
    d.cycle_current = 0;
    d.online_voltage = 220.25f;
    d.terminal_voltage = 52.5f;
    d.positive_current = 3.5f;
    d.negative_current = -3.25f;
    d.positive_capacity = 0.75f;
    d.negative_capacity = 0.5f;
    d.fan_state = 1;
    d.fan_countdown = 0x10000 + 60;
    return d;
}

}  // namespace

// The fields are counted without being validated. For year 0, no year from 1970 on is counted,
// month 0 adds no days and day 0 counts as one day before the first, which gives 4294967296 -
// 86400 = 4294880896 in 32 bits.
TEST(DateToEpochSeconds, CountsCalendarFieldsAsTheyStand) {
    struct Case {
        unsigned y, mo, d, h, mi, s;
        uint32_t expected;
    } cases[] = {
        {2024, 2, 29, 12, 0, 0, 1709208000u},
        {1970, 1, 1, 0, 0, 0, 0u},
        {0, 0, 0, 0, 0, 0, 4294880896u},     // day 0 wraps to -86400
        {2000, 3, 1, 0, 0, 0, 951868800u},   // 2000 is a leap year
        {2100, 3, 1, 0, 0, 0, 4107542400u},  // 2100 is not
        {2025, 12, 31, 23, 59, 59, 1767225599u},
        {2025, 13, 1, 0, 0, 0, 1767225600u},  // a month past December counts the whole year, no more
    };
    for (const auto& c : cases) {
        QBMS_F_Data_t d;
        set_stamp(d, c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(date_to_epoch_seconds(d.time_stamp), c.expected) << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(DateToEpochSeconds, CountsTheDaysOfEveryYearOfTheRecord) {
    // Every year the two-byte field can hold, on the first and the last day of the year: the days
    // before the year are those of the years from 1970, each counted.
    uint32_t days = 0;
    // The counter is wider than the field on purpose: a 16-bit y could never exceed 0xFFFF and the
    // loop would not end.
    for (uint32_t y = 0; y <= 0xFFFF; ++y) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        QBMS_F_Data_t d;
        set_stamp(d, y, 1, 1, 0, 0, 0);
        // The expected value is computed in 32 bits, so for late years it wraps modulo 2^32 and
        // the function has to wrap in the same way.
        ASSERT_EQ(date_to_epoch_seconds(d.time_stamp), days * 86400u) << y;
        set_stamp(d, y, 12, 31, 23, 59, 59);
        // The last day of the year has 365 days before it in a leap year and 364 otherwise; 86399
        // is its last second.
        ASSERT_EQ(date_to_epoch_seconds(d.time_stamp), (days + (leap ? 365u : 364u)) * 86400u + 86399u) << y;
        // Years before 1970 add nothing, so the years 0 to 1970 all start at second 0. The sum
        // grows only after both checks, because it must hold the days before year y while they
        // run.
        if (y >= 1970) days += leap ? 366u : 365u;
    }
}

// The accepted form is eight date digits, a dash and six time digits, 15 characters in all. Only
// the last two digits of the year are kept, so 2026 is stored as 26.
TEST(SoVersion, AcceptsOnlyAFullValidText) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t y, mo, d, h, mi, s;
    } cases[] = {
        {"20260105-134509", true, 26, 1, 5, 13, 45, 9},
        {"19991231-235959", true, 99, 12, 31, 23, 59, 59},
        {"2026015-134509", false, 0, 0, 0, 0, 0, 0},   // 14 characters
        {"20261305-134509", false, 0, 0, 0, 0, 0, 0},  // month 13
        {"20260100-134509", false, 0, 0, 0, 0, 0, 0},  // day 0
        {"20260105-244509", false, 0, 0, 0, 0, 0, 0},  // hour 24
        {"20260105-136009", false, 0, 0, 0, 0, 0, 0},  // minute 60
        {"2026O105-134509", false, 0, 0, 0, 0, 0, 0},  // not a number
    };
    for (const auto& c : cases) {
        cache_bash_data_t r;
        // The record is filled with a nonzero pattern so that the zeros expected after a refused
        // text must have been written by the parser. The marker and the reserved field are set on
        // success and failure alike.
        std::memset(&r, 0xAA, sizeof(r));
        EXPECT_EQ(parse_so_version(c.text, &r), c.ok) << c.text;
        EXPECT_EQ(r.base_marker, 2) << c.text;
        EXPECT_EQ(r.base_reserved, 0) << c.text;
        EXPECT_EQ(r.sw_year, c.y) << c.text;
        EXPECT_EQ(r.sw_month, c.mo) << c.text;
        EXPECT_EQ(r.sw_day, c.d) << c.text;
        EXPECT_EQ(r.sw_hour, c.h) << c.text;
        EXPECT_EQ(r.sw_minute, c.mi) << c.text;
        EXPECT_EQ(r.sw_second, c.s) << c.text;
    }
}

TEST(CacheRecords, BaseRecordCarriesTheBuildVersionAndTheFan) {
    const std::string version = util_get_so_version();
    // The version changes with the build, so the expected fields are parsed from the same text
    // instead of being written here. That only works if the text is in the full form the parser
    // accepts.
    ASSERT_EQ(version.size(), 15u) << version;
    cache_bash_data_t expected;
    ASSERT_TRUE(parse_so_version(version, &expected));

    QBMS_F_Data_t d = known_block();
    cache_bash_data_t r;
    qbms_to_cache_base(&d, &r);
    EXPECT_EQ(le16_at(&r, 0), 2);  // first word reads 2
    EXPECT_EQ(r.sw_year, expected.sw_year);
    EXPECT_EQ(r.sw_month, expected.sw_month);
    EXPECT_EQ(r.sw_day, expected.sw_day);
    EXPECT_EQ(r.sw_second, expected.sw_second);
    EXPECT_EQ(le16_at(&r, 14), 1);   // fan on
    // The block holds 0x10000 + 60, which does not fit the 16-bit field; the upper part is dropped
    // and 60 remains.
    EXPECT_EQ(le16_at(&r, 16), 60);  // low 16 bits of the countdown
}

// Both records share one layout of 42 bytes without padding: the float at offset 6 directly
// follows a 4-byte time and a 2-byte work kind. What differs is the side the values come from, and
// offset 30 holds the lowest cell voltage for discharge but the highest for charge.
TEST(CacheRecords, DischargeAndChargeRecordsAtTheirOffsets) {
    QBMS_F_Data_t d = known_block();
    cache_dsg_data_t dsg;
    qbms_to_cache_dsg(&d, &dsg);
    EXPECT_EQ(le32_at(&dsg, 0), 1709208000u);
    EXPECT_EQ(le16_at(&dsg, 4), 4);
    EXPECT_EQ(read_at<float>(&dsg, 6), 12.5f);
    EXPECT_EQ(read_at<float>(&dsg, 10), 25.5f);
    EXPECT_EQ(read_at<float>(&dsg, 14), 48.0f);
    EXPECT_EQ(read_at<float>(&dsg, 18), 3.75f);
    EXPECT_EQ(le32_at(&dsg, 22), 3723u);
    // Power has no field in the block; it is current times voltage, 12.5 * 48 = 600 here and 10 *
    // 53.5 = 535 on the charge side.
    EXPECT_EQ(read_at<float>(&dsg, 26), 600.0f);
    EXPECT_EQ(read_at<float>(&dsg, 30), 1.95f);
    EXPECT_EQ(read_at<float>(&dsg, 34), 0.3f);
    EXPECT_EQ(le16_at(&dsg, 38), 255);  // never stopped
    EXPECT_EQ(le16_at(&dsg, 40), 6);

    cache_chg_data_t chg;
    qbms_to_cache_chg(&d, &chg);
    EXPECT_EQ(read_at<float>(&chg, 6), 10.0f);
    EXPECT_EQ(read_at<float>(&chg, 14), 53.5f);
    EXPECT_EQ(read_at<float>(&chg, 18), 1.25f);
    EXPECT_EQ(le32_at(&chg, 22), 59u);
    EXPECT_EQ(read_at<float>(&chg, 26), 535.0f);
    EXPECT_EQ(read_at<float>(&chg, 30), 2.25f);
    // 0x10003 cut to its low 16 bits is 3.
    EXPECT_EQ(le16_at(&chg, 38), 3);
}

TEST(CacheRecords, PowerIsTheSinglePrecisionProduct) {
    QBMS_F_Data_t d;
    d.dsg_current = 0.1f;
    d.dsg_voltage = 3.3f;
    cache_dsg_data_t r;
    qbms_to_cache_dsg(&d, &r);
    const float expected = 0.1f * 3.3f;
    // Compares the bits, not a rounded value: a product formed in double and stored otherwise, or
    // a value off by one unit in the last place, would fail.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&r) + 26, &expected, 4), 0);
}

// The record has a 12-byte head, then the whole discharge record at 12 and the whole charge record
// at 12 + 42 = 54. A change to the size of either side's record therefore moves what follows it.
TEST(CacheRecords, CycleRecordEmbedsBothSidesAndCountsCyclesFromOne) {
    QBMS_F_Data_t d = known_block();
    cache_dsgchg_data_t r;
    qbms_to_cache_dsgchg(&d, &r);
    EXPECT_EQ(le16_at(&r, 6), 2);
    EXPECT_EQ(le16_at(&r, 8), 5);
    EXPECT_EQ(le16_at(&r, 10), 1);  // first cycle reads 1
    cache_dsg_data_t dsg;
    cache_chg_data_t chg;
    qbms_to_cache_dsg(&d, &dsg);
    qbms_to_cache_chg(&d, &chg);
    // The embedded parts must match the stand-alone conversions byte for byte, so a field added to
    // one side has to appear in both places.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&r) + 12, &dsg, sizeof(dsg)), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&r) + 54, &chg, sizeof(chg)), 0);
}

TEST(CacheRecords, OnlineRecordRepeatsTheOnlineVoltage) {
    QBMS_F_Data_t d = known_block();
    cache_ups_data_t ups, dc;
    qbms_to_cache_ups(&d, &ups);
    qbms_to_cache_dc(&d, &dc);
    // The two conversions must give identical bytes for the same block.
    EXPECT_EQ(std::memcmp(&ups, &dc, sizeof(ups)), 0);
    EXPECT_EQ(read_at<float>(&ups, 38), 220.25f);
    EXPECT_EQ(read_at<float>(&ups, 42), 220.25f);
    EXPECT_EQ(read_at<float>(&ups, 46), 52.5f);
    EXPECT_EQ(read_at<float>(&ups, 50), 3.5f);
    EXPECT_EQ(read_at<float>(&ups, 54), -3.25f);
    EXPECT_EQ(read_at<float>(&ups, 58), 2.25f);
    EXPECT_EQ(le32_at(&ups, 62), 59u);
    EXPECT_EQ(read_at<float>(&ups, 66), 0.75f);
    EXPECT_EQ(read_at<float>(&ups, 70), 0.5f);
    // The two stop reasons stand next to each other, discharge first and charge second, followed
    // by the device state.
    EXPECT_EQ(le16_at(&ups, 74), 255);
    EXPECT_EQ(le16_at(&ups, 76), 3);
    EXPECT_EQ(le16_at(&ups, 78), 6);
}

// Live voltages start at offset 4 and start voltages at 4 + 480 * 4 = 1924. The count word keeps
// the block's number even when it is larger than what is copied, so a count of 500 is stored as
// 500 with 480 cells behind it.
TEST(CacheRecords, CellRecordCopiesAtMost480Cells) {
    struct Case {
        uint32_t count;
        uint32_t copied;
    } cases[] = {{500, 480}, {480, 480}, {3, 3}, {0, 0}};
    for (const auto& c : cases) {
        QBMS_F_Data_t d;
        d.cell_count = c.count;
        for (int i = 0; i < 480; ++i) {
            d.cell_voltage[i] = 2.0f + i / 1000.0f;
            d.cell_start_voltage[i] = 2.1f + i / 1000.0f;
        }
        // The nonzero fill proves that unused cells are cleared by the conversion: with a count of
        // 3, cells 3 to 479 must read 0 in both lists.
        std::vector<char> buffer(sizeof(cache_bat_data_t), 0x55);
        cache_bat_data_t* r = reinterpret_cast<cache_bat_data_t*>(buffer.data());
        qbms_to_cache_bat(&d, r);
        EXPECT_EQ(le32_at(r, 0), c.count);
        for (uint32_t i = 0; i < 480; ++i) {
            const float live = read_at<float>(r, 4 + 4 * i), start = read_at<float>(r, 1924 + 4 * i);
            ASSERT_EQ(live, i < c.copied ? d.cell_voltage[i] : 0.0f) << c.count << " cell " << i;
            ASSERT_EQ(start, i < c.copied ? d.cell_start_voltage[i] : 0.0f) << c.count << " cell " << i;
        }
    }
}

TEST(CacheRecords, ModelDispatchFillsTheModelsRecord) {
    QBMS_F_Data_t d = known_block();
    struct Case {
        int model;
        size_t size;
    } cases[] = {{0, sizeof(cache_dsg_data_t)}, {1, sizeof(cache_dsgchg_data_t)}, {2, sizeof(cache_chg_data_t)},
                 {4, sizeof(cache_ups_data_t)}, {5, sizeof(cache_ups_data_t)},    {11, sizeof(cache_ups_data_t)}};
    for (const auto& c : cases) {
        // Both buffers are larger than any record used here and start zeroed, so the full
        // comparison also covers the bytes behind the record.
        std::vector<char> got(128, 0), want(128, 0);
        ASSERT_EQ(qbms_to_cache(&d, c.model, got.data()), 0) << c.model;
        switch (c.model) {
            case 0: qbms_to_cache_dsg(&d, reinterpret_cast<cache_dsg_data_t*>(want.data())); break;
            case 1: qbms_to_cache_dsgchg(&d, reinterpret_cast<cache_dsgchg_data_t*>(want.data())); break;
            case 2: qbms_to_cache_chg(&d, reinterpret_cast<cache_chg_data_t*>(want.data())); break;
            default: qbms_to_cache_ups(&d, reinterpret_cast<cache_ups_data_t*>(want.data())); break;
        }
        EXPECT_EQ(got, want) << c.model;
        // Nothing may be written past the size of the model's own record, since a caller may
        // provide just that much room.
        EXPECT_TRUE(std::all_of(got.begin() + c.size, got.end(), [](char b) { return b == 0; })) << c.model;
    }

    std::vector<char> untouched(128, 0x5A);
    const std::vector<char> before = untouched;
    // Model 3 has no record: the call returns -1 and leaves the buffer as it was.
    EXPECT_EQ(qbms_to_cache(&d, 3, untouched.data()), -1);
    EXPECT_EQ(untouched, before);
    EXPECT_EQ(qbms_to_cache(nullptr, 0, untouched.data()), -1);
    EXPECT_EQ(qbms_to_cache(&d, 0, nullptr), -1);
}

TEST(CacheRecords, NullPointersWriteNothing) {
    QBMS_F_Data_t d = known_block();
    // The cell record's size gives enough room for each of the conversions below, so one buffer
    // serves them all and a single comparison at the end finds a stray write.
    std::vector<char> buffer(sizeof(cache_bat_data_t), 0x5A);
    const std::vector<char> before = buffer;
    qbms_to_cache_base(nullptr, reinterpret_cast<cache_bash_data_t*>(buffer.data()));
    qbms_to_cache_dsg(nullptr, reinterpret_cast<cache_dsg_data_t*>(buffer.data()));
    qbms_to_cache_chg(nullptr, reinterpret_cast<cache_chg_data_t*>(buffer.data()));
    qbms_to_cache_dsgchg(nullptr, reinterpret_cast<cache_dsgchg_data_t*>(buffer.data()));
    qbms_to_cache_ups(nullptr, reinterpret_cast<cache_ups_data_t*>(buffer.data()));
    qbms_to_cache_dc(nullptr, reinterpret_cast<cache_ups_data_t*>(buffer.data()));
    qbms_to_cache_bat(nullptr, reinterpret_cast<cache_bat_data_t*>(buffer.data()));
    EXPECT_EQ(buffer, before);
    // And a null record is simply ignored.
    qbms_to_cache_base(&d, nullptr);
    qbms_to_cache_bat(&d, nullptr);
}
