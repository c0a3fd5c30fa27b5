// Exports of stored records in-process, on real station databases and a board root: the settings,
// header and state packets field by field, the samples of the curve history, the folder and
// file-name rules, and what a failed export leaves behind (nothing).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>

#include "controller/iface_db.h"
#include "controller/manage_data.h"
#include "database/Sqlite_db.h"
#include "export/ExportBatch.h"
#include "export/ExportData.h"
#include "export/ExportLocation.h"
#include "export/ExportSettings.h"
#include "support/ExportTestUtil.h"
#include "support/LogCapture.h"
#include "ground/QBMS_F_Data_t.h"

namespace {

// The bytes of a struct as they lie in memory, padding included, which is how the tests store
// snapshots in a record. Only for plain structs without pointers or strings. The makers below zero
// their struct first, so the padding is the same on each run.
template <class T>
std::string image(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}

dsg_set_mode dsg_template() {
    dsg_set_mode d;
    std::memset(&d, 0, sizeof(d));
    d.bat_size = 100;
    d.dis_mode = 0;
    d.pre_val = 432;
    d.pre_cur = 23;  // 23 / 10 x 100 gives 229 in double precision
    d.pre_pwr = 5;
    d.pre_res = 29;  // 29 / 100 x 100 gives 28
    d.pre_time = 600;
    d.pre_size = 1005;
    d.bat_check = 1;
    d.bat_type = 3;
    d.bat_num = 24;
    d.bat_low = 1800;
    d.hour_rate = 10;
    return d;
}

// Capacity 50 and 12 cells differ from the 100 and 24 of the discharge template, so an exported
// value shows which template it was taken from.
chg_set_mode chg_template() {
    chg_set_mode c;
    std::memset(&c, 0, sizeof(c));
    c.bat_size = 50;
    c.char_ratio = 29;
    c.cha_val = 564;
    c.cha_cur = 23;
    c.cha_time = 480;
    c.cha_size = 505;
    c.equ_cha_val = 540;
    c.work_mode = 0;
    c.bat_check = 0;
    c.bat_type = 1;
    c.bat_num = 12;
    c.bat_high = 2350;
    return c;
}

// The third set of values, used for online models. Capacity 200 and the 1850 cell limit again
// differ from the other templates.
ups_set_mode ups_template(const char* group) {
    ups_set_mode u;
    std::memset(&u, 0, sizeof(u));
    u.bat_size = 200;
    u.dis_mode = 2;
    u.pre_val = 480;
    u.pre_cur = 300;
    u.pre_pwr = 7;
    u.pre_res = 100;
    u.pre_time = 90;
    u.pre_size = 2000;
    u.bat_check = 2;
    u.bat_type = 0;
    u.bat_num = 24;
    u.bat_low = 1850;
    u.hour_rate = 10;
    u.charge_curr = 155;
    // The struct is zeroed, so a shorter name is followed by zeros; a name that fills the field
    // has no terminator.
    std::strncpy(u.bat_group_name, group, sizeof(u.bat_group_name));
    return u;
}

// The upper limits 60 and 58 differ on purpose: offset 20 of the settings reads 6000 in a
// discharge record and 5800 in a charge record.
manage_sys_data sys_snapshot() {
    manage_sys_data s;
    std::memset(&s, 0, sizeof(s));
    s.single_num_seq = 2;
    s.bat_num = 24;
    s.rated_dsg_voltage_min = 40;
    s.rated_dsg_voltage_max = 60;
    s.rated_chg_voltage_max = 58;
    return s;
}

constexpr int64_t kBegin = 1751292309;  // 2025-06-30 14:05:09 UTC

// Uses the time zone of the machine. Expected names and times go through the same conversion, so
// the tests hold in any zone.
std::tm local(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    std::tm tm;
    localtime_r(&tt, &tm);
    return tm;
}

// The name a record begun at kBegin gets, in the local time of the test.
std::string name_at(int64_t begin, const std::string& rest) {
    const std::tm tm = local(begin);
    char buf[32];
    // In UTC, kBegin gives 20250630140509. The caller supplies the rest, such as "T0125.FDY".
    std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
    return buf + rest;
}

// After a failed export packets is empty, so tests assert result before they index into it.
struct Exported {
    int result = 0;
    std::vector<FilePacket> packets;
    std::string error;
};

// Each test gets a new folder and exporter. The folder is declared first, so it is set up before
// the exporter and outlasts it.
class ExportTest : public ::testing::Test {
protected:
    // Data type 0 is a discharge and 1 a charge. The default 7500 s are 125 minutes, hence "T0125"
    // in the file names. The group reaches only the online template.
    void add(uint32_t work_id, uint8_t data_type, uint8_t dev_type, uint8_t stop_reason = 2, uint64_t test_time = 7500,
             const char* group = "AB") {
        folder.add_record(work_id, data_type, dev_type, kBegin, test_time, stop_reason, image(dsg_template()),
                          image(chg_template()), image(ups_template(group)), image(sys_snapshot()));
    }
    // Exports a record and reads back the file it made (validated).
    Exported run(uint32_t work_id) {
        // The file is read back at once: records with the same start and duration share one file
        // name, so the next export may replace it.
        Exported e;
        e.result = exporter.export_record(work_id);
        if (e.result == EXPORT_DONE) {
            EXPECT_TRUE(exporter.writer.validateFile(exporter.path, &e.error)) << e.error;
            e.packets = read_packets(exporter.path, &e.error);
        }
        return e;
    }
    ExportFolder folder;
    ExportData exporter;
};

uint32_t at(const FilePacket& p, size_t off) { return u32_at(p.payload, off); }

}  // namespace

TEST_F(ExportTest, DischargeRecordFillsTheDischargeLayout) {
    add(1, 0, 0, STOP_REASON_GROUP_VOLTAGE_LOW);
    const Exported e = run(1);
    ASSERT_EQ(EXPORT_DONE, e.result);
    EXPECT_EQ(folder.local_folder() + "/" + name_at(kBegin, "T0125.FDY"), exporter.path);
    EXPECT_EQ(std::vector<std::string>{name_at(kBegin, "T0125.FDY")}, folder_names(folder.local_folder()));
    // A record without history rows has just these four packets; samples would stand between STAT
    // and TAIL.
    ASSERT_EQ("HEAD SETT STAT TAIL", tag_list(e.packets));

    const head_st h = head_of(e.packets[0]);
    // The four characters have no terminator, so the length is given.
    EXPECT_EQ("08D1", std::string(h.product_type, 4));
    const std::tm tm = local(kBegin);
    char when[32];
    std::strftime(when, sizeof(when), "%y-%m-%d %H:%M:%S V1.01", &tm);
    // Date and time take 17 characters, the space and "V1.01" six more; five zeros fill the field
    // to 28.
    EXPECT_EQ(std::string(when) + std::string(5, '\0'), std::string(h.time_version, 28));

    const FilePacket& s = e.packets[1];
    // Four bytes of codes and a 16-byte name field: "JF_V0.1" is 7 characters and 9 zeros follow.
    EXPECT_EQ(unhex("0100 0800") + "JF_V0.1" + std::string(9, '\0'), s.payload.substr(0, 20));
    // Pairs of byte offset and expected value. Settings are scaled on the way: the 600 minutes of
    // pre_time become 36000000 ms at offset 28, and pre_val 432 becomes 4320 at 76. Offset 60
    // holds 2350, the high cell limit from the charge template, although this is a discharge
    // record.
    const std::pair<size_t, uint32_t> fields[] = {
        {20, 6000}, {24, 100},  {28, 36000000}, {32, 3200}, {36, 3},         {40, 2},  {44, 2},    {48, 24},
        {52, 24},   {56, 1800}, {60, 2350},     {64, 4320}, {68, 6000},      {72, 1},  {76, 4320}, {80, 1000},
        {84, 229},  {88, 500},  {92, 28},       {96, 100},  {100, 36000000}, {104, 2}, {108, 0},   {112, 0},
    };
    for (const auto& f : fields) EXPECT_EQ(f.second, at(s, f.first)) << "offset " << f.first;
    EXPECT_EQ(1, u16_at(s.payload, 116)) << "loop count of the cycle settings";
    // The comparison runs to the end of the payload, so it also fixes its length at 456 bytes.
    EXPECT_EQ(std::string(456 - 118, '\0'), s.payload.substr(118));
    EXPECT_EQ(1, state_of(e.packets[2])) << "group voltage low";
}

TEST_F(ExportTest, ChargeRecordFillsTheChargeLayout) {
    // 59 s are less than a whole minute, so the name says T0000: minutes are cut and not rounded.
    add(3, 1, 2, STOP_REASON_TIME, 59);
    const Exported e = run(3);
    ASSERT_EQ(EXPORT_DONE, e.result);
    EXPECT_EQ(folder.local_folder() + "/" + name_at(kBegin, "T0000.CDY"), exporter.path);
    ASSERT_EQ(4u, e.packets.size());
    EXPECT_EQ("09D0", std::string(head_of(e.packets[0]).product_type, 4));
    const FilePacket& s = e.packets[1];
    EXPECT_EQ(unhex("0200 0900") + "JC_V0.1" + std::string(9, '\0'), s.payload.substr(0, 20));
    // Offset 52 holds 12, the cell count of the charge template, while offset 56 still takes its
    // 1800 from the discharge template. The 480 minutes become 28800000 ms. Current 23 and ratio
    // 29 lose a unit here too, giving 229 and 28.
    const std::pair<size_t, uint32_t> fields[] = {
        {20, 5800}, {24, 50}, {28, 28800000}, {32, 6000}, {36, 3},    {40, 1},    {44, 1},
        {48, 24},   {52, 12}, {56, 1800},     {60, 2350}, {64, 4000}, {68, 6000}, {72, 5640},
        {76, 5400}, {80, 50}, {84, 229},      {88, 28},   {92, 2},    {96, 1},    {100, 28800000},
    };
    for (const auto& f : fields) EXPECT_EQ(f.second, at(s, f.first)) << "offset " << f.first;
    EXPECT_EQ(std::string(456 - 104, '\0'), s.payload.substr(104));
    // The same reason in a discharge record gives 0x200.
    EXPECT_EQ(0x201, state_of(e.packets[2])) << "time reached, in a charge record";
}

TEST_F(ExportTest, OnlineModelsTakeTheOnlineTemplateAndGroupName) {
    // Device models 5, 4 and 10 are all online models, but only the first two have settings to
    // compare.
    add(5, 0, 5, STOP_REASON_ONLINE_LOW, 3600, "AB");
    add(6, 1, 4, STOP_REASON_MANUAL_EXIT, 4000, "AB");
    add(7, 1, 10, STOP_REASON_MANUAL_EXIT, 60, "AB");
    const Exported dsg = run(5);
    ASSERT_EQ(EXPORT_DONE, dsg.result);
    // The group name stands after the N, filled with spaces on the left to ten characters: eight
    // spaces and "AB".
    EXPECT_EQ(folder.local_folder() + "/" + name_at(kBegin, "T0060N        AB.FDY"), exporter.path);
    const FilePacket& s = dsg.packets[1];
    EXPECT_EQ(unhex("0100 0800") + "AB" + std::string(14, '\0'), s.payload.substr(0, 20));
    // Values come from the online template: 90 minutes give 5400000 ms, and pre_cur 300 gives
    // 3000. The high cell limit at offset 60 is still the charge template's 2350.
    const std::pair<size_t, uint32_t> dsg_fields[] = {
        {24, 200}, {28, 5400000}, {32, 2000}, {40, 3},   {52, 24},  {56, 1850}, {60, 2350},     {64, 4800},
        {72, 2},   {80, 100},     {84, 3000}, {88, 700}, {92, 100}, {96, 200},  {100, 5400000},
    };
    for (const auto& f : dsg_fields) EXPECT_EQ(f.second, at(s, f.first)) << "offset " << f.first;
    EXPECT_EQ(0x104, state_of(dsg.packets[2]));

    const Exported chg = run(6);
    ASSERT_EQ(EXPORT_DONE, chg.result);
    const FilePacket& c = chg.packets[1];
    EXPECT_EQ(unhex("0200 0900") + "AB" + std::string(14, '\0'), c.payload.substr(0, 20));
    // Offset 28 follows the record here: its 4000 s of test time give 4000000 ms, while the
    // template's 90 minutes stand at offset 100. In the discharge above, which ran 3600 s, offset
    // 28 held the template's time.
    const std::pair<size_t, uint32_t> chg_fields[] = {
        {24, 200},  {28, 4000000}, {32, 2000}, {52, 24}, {56, 1850}, {60, 2500}, {64, 4800},     {72, 5400},
        {76, 5400}, {80, 200},     {84, 1550}, {88, 10}, {92, 2},    {96, 1},    {100, 5400000},
    };
    for (const auto& f : chg_fields) EXPECT_EQ(f.second, at(c, f.first)) << "offset " << f.first;

    // Device model 10 writes no charge settings.
    const Exported none = run(7);
    ASSERT_EQ(EXPORT_DONE, none.result);
    // The packet is still written at its full length, so the packets after it keep their places.
    EXPECT_EQ(std::string(456, '\0'), none.packets[1].payload);
}

TEST(ExportStopCode, EveryStopReason) {
    // Indexed by stop reason, for a discharge record.
    const uint16_t expected[] = {0x500, 0x501, 1,     0x200, 0x102, 0x505, 4,     4,     0x508, 0x104,
                                 0,     0,     0x300, 0x301, 0x50D, 0x50E, 0x50F, 0x510, 3,     0x512};
    for (uint32_t r = 0; r < 20; ++r) EXPECT_EQ(expected[r], export_stop_code(r, false)) << r;
    // A charge record changes the code of the time limit from 0x200 to 0x201, but leaves the
    // manual exit as it is.
    EXPECT_EQ(0x201, export_stop_code(STOP_REASON_TIME, true));
    EXPECT_EQ(0x500, export_stop_code(STOP_REASON_MANUAL_EXIT, true));
    // A reason beyond the table gets the same code as 19, its last entry.
    EXPECT_EQ(0x512, export_stop_code(255, false));
}

TEST_F(ExportTest, HistoryIsReadInPagesAndWrittenAsSamples) {
    add(1, 0, 0);
    add(2, 0, 0);
    add(3, 0, 0);
    std::vector<float> cells(24);
    // Cell i reads 2 V plus i mV, so the first and last cell of a packet must come out as 2000 and
    // 2023 mV.
    for (int i = 0; i < 24; ++i) cells[i] = 2.0f + 0.001f * static_cast<float>(i);
    for (int k = 0; k < 25; ++k) {
        folder.add_row(1,
                       history_row(50.0f - 0.01f * static_cast<float>(k), 10.0f, 0.5f * static_cast<float>(k), cells),
                       stamp_after(k));
        // Rows of record 2 are stored between those of record 1, so a page must pick rows by their
        // record and not by position. They are 2 s apart and start at 100, yet their sample times
        // must start at 0.
        if (k < 20) folder.add_row(2, history_row(49.0f, 9.0f, 1.0f, cells), stamp_after(100 + 2 * k));
    }
    // With pages of 10 rows, 25 rows end in a page that is partly filled, while 20 rows end
    // exactly on a page boundary. Record 3 has no rows at all.
    exporter.set_page_rows(10);
    struct Case {
        uint32_t work_id;
        size_t samples;
        uint32_t step_ms;
    };
    for (const Case& c : {Case{1, 25, 1000}, Case{2, 20, 2000}, Case{3, 0, 0}}) {
        const Exported e = run(c.work_id);
        ASSERT_EQ(EXPORT_DONE, e.result) << c.work_id;
        // Four fixed packets, and for each row one PACK and one CELL.
        ASSERT_EQ(4 + 2 * c.samples, e.packets.size()) << c.work_id;
        if (c.samples == 0) {
            EXPECT_EQ(540u, read_file(exporter.path).size());
        }
        for (size_t k = 0; k < c.samples; ++k) {
            // Samples start after HEAD, SETT and STAT, at index 3; the CELL packet directly
            // follows its PACK.
            const FilePacket& p = e.packets[3 + 2 * k];
            const FilePacket& cp = e.packets[4 + 2 * k];
            ASSERT_EQ(TLV_TAG_PACK, p.tag);
            ASSERT_EQ(TLV_TAG_CELL, cp.tag);
            const control_work_test_info_st pack = pack_of(p);
            EXPECT_EQ(c.step_ms * k, pack.time_ms);
            const CellPacket cell = cells_of(cp);
            EXPECT_EQ(pack.time_ms, cell.time_ms);
            ASSERT_EQ(24u, cell.count);
            EXPECT_EQ(2000, cell.cells[0].voltage);
            EXPECT_EQ(2023, cell.cells[23].voltage);
            if (c.work_id == 1) {
                const float v = 50.0f - 0.01f * static_cast<float>(k);
                // The expected value goes through the same float steps as the row. Voltage is in
                // hundredths and the fraction is cut off, so a rounded literal could be off by
                // one.
                EXPECT_EQ(static_cast<uint32_t>(v * 100.0f), pack.voltage);
                EXPECT_EQ(1000u, pack.current);
                // Capacity is in thousandths: row 24 holds 12.0 and gives 12000.
                EXPECT_EQ(static_cast<uint32_t>(0.5f * static_cast<float>(k) * 1000.0f), pack.capacity);
                EXPECT_EQ(kPackMarker, pack.marker);
            }
        }
    }
}

TEST_F(ExportTest, SamplesTakeOnlyWhatARowHoldsAndSaturate) {
    add(1, 0, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, std::vector<float>(10, 2.1f)), stamp_after(0));  // 10 cells
    folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, {}), stamp_after(1));                            // no cells
    folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, {}).substr(0, 8), stamp_after(2));               // no capacity
    // None of these values fits the unsigned field it goes to: not a number, below zero, and 5e7
    // times 1000, which is beyond 32 bits. C++ leaves such a conversion undefined, so they have to
    // be caught before the cast.
    folder.add_row(1, history_row(nan, -3.0f, 5e7f, std::vector<float>(500, -1.0f)), stamp_after(3));
    const Exported e = run(1);
    ASSERT_EQ(EXPORT_DONE, e.result) << e.error;
    // The second and third rows have no cells and give a PACK alone. That shifts the indexes
    // below: the third row is packet 6, the fourth packets 7 and 8.
    EXPECT_EQ("HEAD SETT STAT PACK CELL PACK PACK PACK CELL TAIL", tag_list(e.packets));
    EXPECT_EQ(10u, cells_of(e.packets[4]).count) << "a row of 10 cells gives 10 of the template's 24";
    const control_work_test_info_st short_row = pack_of(e.packets[6]);
    EXPECT_EQ(5000u, short_row.voltage);
    EXPECT_EQ(1000u, short_row.current);
    EXPECT_EQ(0u, short_row.capacity);
    const control_work_test_info_st odd = pack_of(e.packets[7]);
    EXPECT_EQ(3000u, odd.time_ms);
    EXPECT_EQ(0u, odd.voltage) << "not a number";
    EXPECT_EQ(0u, odd.current) << "negative";
    EXPECT_EQ(0xFFFFFFFFu, odd.capacity) << "too large: saturated";
    const CellPacket many = cells_of(e.packets[8]);
    EXPECT_EQ(24u, many.count) << "a row longer than the template gives the template's cells";
    EXPECT_EQ(0, many.cells[0].voltage);
}

TEST_F(ExportTest, CellReadingsAboveFiftyVoltsAreWrittenAsFiftyAndCountedOnce) {
    LogCapture log("export-clipped", 512);
    add(1, 0, 0);
    std::vector<float> cells(24, 2.0f);
    cells[5] = 70.0f;  // 70000 mV would wrap to 4464 in 16 bits
    cells[6] = 50.0f;  // the highest value a file holds: kept, not counted
    cells[7] = 50.01f;   // in both rows
    folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, cells), stamp_after(0));
    cells[5] = 2.0f;
    // 1e9 V is 1e12 mV, more than even 32 bits hold, so the limit must apply before the value
    // becomes an integer.
    cells[23] = 1e9f;
    folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, cells), stamp_after(1));
    const Exported e = run(1);
    ASSERT_EQ(EXPORT_DONE, e.result) << e.error;
    EXPECT_EQ("HEAD SETT STAT PACK CELL PACK CELL TAIL", tag_list(e.packets));
    const CellPacket first = cells_of(e.packets[4]), second = cells_of(e.packets[6]);
    EXPECT_EQ(50000, first.cells[5].voltage);
    EXPECT_EQ(50000, first.cells[6].voltage);
    EXPECT_EQ(50000, first.cells[7].voltage);
    EXPECT_EQ(2000, first.cells[8].voltage);
    EXPECT_EQ(2000, second.cells[5].voltage);
    EXPECT_EQ(50000, second.cells[23].voltage);
    EXPECT_EQ(50000, second.cells[7].voltage);
    EXPECT_EQ(4, exporter.clipped_cells()) << "70 V and 50.01 V in the first row, 50.01 V and 1e9 V in the second";
    // The count must appear in one line for the whole export, not in a line for each row or cell.
    int lines = 0;
    for (const std::string& l : log.lines())
        if (l.find("cell readings above 50000 mV written as 50000 mV") != std::string::npos) {
            ++lines;
            EXPECT_NE(std::string::npos, l.find("work id 1: 4 ")) << l;
        }
    EXPECT_EQ(1, lines) << "the count is logged once";

    // The next export of a record without such readings counts none.
    add(2, 0, 0);
    folder.add_row(2, history_row(50.0f, 10.0f, 1.0f, std::vector<float>(24, 2.0f)), stamp_after(0));
    ASSERT_EQ(EXPORT_DONE, run(2).result);
    // The same exporter made both exports, so the 4 of the first must have been reset.
    EXPECT_EQ(0, exporter.clipped_cells());
}

TEST_F(ExportTest, TemplateCellCountOutOfRangeLeavesNoFile) {
    // One value below and one above the cell counts that are accepted. The row added for each
    // record gives the history something to export.
    for (uint16_t n : {0, 251}) {
        dsg_set_mode d = dsg_template();
        d.bat_num = n;
        folder.add_record(10 + n, 0, 0, kBegin, 60, 2, image(d), image(chg_template()), image(ups_template("")),
                          image(sys_snapshot()));
        folder.add_row(10 + n, history_row(50.0f, 10.0f, 1.0f, std::vector<float>(24, 2.0f)), stamp_after(0));
        testing::internal::CaptureStderr();
        EXPECT_EQ(EXPORT_HISTORY_FAILED, exporter.export_record(10 + n)) << n;
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("分配单体电池信息内存失败"));
        // The start has already made a temporary file when the history fails, so an empty folder
        // means that it was removed.
        EXPECT_TRUE(folder_names(folder.local_folder()).empty()) << n;
    }
}

TEST_F(ExportTest, ShortStoredSnapshotsReadAsZero) {
    // A record whose templates were stored shorter than their images: the missing fields are 0.
    const std::string d = image(dsg_template());
    // The discharge image is cut to 20 bytes, the charge image to 8, and the online one is empty.
    // The zeros expected below show that nothing from behind the stored bytes gets into the file.
    folder.add_record(1, 0, 0, kBegin, 60, 2, d.substr(0, 20), image(chg_template()).substr(0, 8), "",
                      image(sys_snapshot()));
    const Exported e = run(1);
    ASSERT_EQ(EXPORT_DONE, e.result);
    const FilePacket& s = e.packets[1];
    EXPECT_EQ(100u, at(s, 24)) << "bat_size lies within the stored 20 bytes";
    EXPECT_EQ(0u, at(s, 52)) << "bat_num does not";
    EXPECT_EQ(0u, at(s, 60)) << "nor the charge template's cell high limit";
}

TEST_F(ExportTest, MissingRecordsChangeNothing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(EXPORT_NO_RECORD, exporter.export_record(42));
    EXPECT_TRUE(folder_names(folder.local_folder()).empty());

    // Deleted between the start and the history.
    add(1, 0, 0);
    folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, std::vector<float>(24, 2.0f)), stamp_after(0));
    // The export is made here step by step: start, history, tail. export_record runs the whole
    // export in one call and leaves no point at which to delete the record.
    ASSERT_EQ(EXPORT_DONE, exporter.export_data_start(1));
    EXPECT_EQ(1u, folder_names(folder.local_folder()).size()) << "the temporary file";
    folder.exec("DELETE FROM qnr_data_management WHERE work_id = 1");
    EXPECT_EQ(-1, exporter.export_data_history(1));
    // After a failed history the tail must refuse, or a file without its samples would get the
    // final name.
    EXPECT_EQ(EXPORT_TAIL_FAILED, exporter.export_data_tail());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(folder_names(folder.local_folder()).empty());
}

TEST_F(ExportTest, StepsOutOfOrderWriteNothing) {
    add(1, 0, 0);
    add(2, 0, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, exporter.export_data_history(1)) << "no start";
    EXPECT_EQ(EXPORT_TAIL_FAILED, exporter.export_data_tail());
    ASSERT_EQ(EXPORT_DONE, exporter.export_data_start(1));
    EXPECT_EQ(EXPORT_TAIL_FAILED, exporter.export_data_tail()) << "no history";
    // A refused tail does not block the exporter: a new start of the same record works.
    ASSERT_EQ(EXPORT_DONE, exporter.export_data_start(1));
    EXPECT_EQ(-1, exporter.export_data_history(2)) << "another record's history";
    testing::internal::GetCapturedStderr();
    // No tail was called after the last refusal, so the history of the wrong record has itself
    // removed the temporary file.
    EXPECT_TRUE(folder_names(folder.local_folder()).empty());
}

TEST_F(ExportTest, FolderFollowsTheStorageSettingAndTheMountTable) {
    struct Case {
        int storage;
        const char* mounts;
        bool usb;   // the USB folder (else the local one)
        bool none;  // no folder: the USB disk is missing
    };
    // Among these cases only storage setting 1 leads to the USB disk; 0, 2 and 7 give the local
    // folder even with a disk mounted. For the USB folder one line of the table must name an sd
    // device and exactly /mnt/usbdisk. It need not be the first line.
    const Case cases[] = {
        {0, "/dev/sda1 /mnt/usbdisk vfat rw 0 0\n", false, false},
        {2, "", false, false},
        {7, "/dev/sda1 /mnt/usbdisk vfat rw 0 0\n", false, false},
        {1, "/dev/sda1 /mnt/usbdisk vfat rw 0 0\n", true, false},
        {1, "rootfs / rootfs rw 0 0\n/dev/sdb /mnt/usbdisk vfat rw 0 0\n", true, false},
        {1, "", false, true},
        {1, "/dev/sda1 /media/usb vfat rw 0 0\n", false, true},         // mounted elsewhere
        {1, "/dev/mmcblk0p1 /mnt/usbdisk ext4 rw 0 0\n", false, true},  // not a disk named sd
        {1, "tmpfs /mnt/usbdisk tmpfs rw 0 0\n", false, true},          // not a device
        {1, "/dev/sda1 /mnt/usbdisk\n/dev/sda1\n", false, true},        // lines of fewer than three words
    };
    for (const Case& c : cases) {
        // Replaces the mount table under the test's board root, so the mounts of the machine play
        // no part.
        folder.set_mounts(c.mounts);
        const std::string f = export_folder(static_cast<uint32_t>(c.storage));
        EXPECT_EQ(c.none ? "" : c.usb ? folder.usb_folder() : folder.local_folder(), f) << c.storage << " " << c.mounts;
    }
    // An unreadable mount table counts as no disk.
    ::unlink(folder.board("/proc/mounts").c_str());
    EXPECT_FALSE(isUsbMounteds("/mnt/usbdisk", "sd"));

    // Through a whole export.
    add(1, 0, 0);
    // The mount table is still missing here, so the first export finds no disk. The second works
    // as soon as the table lists one.
    folder.set_storage(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(EXPORT_NO_USB_DISK, exporter.export_record(1));
    EXPECT_TRUE(folder_names(folder.local_folder()).empty()) << "no fall-back to the local folder";
    folder.set_mounts("/dev/sdc1 /mnt/usbdisk vfat rw 0 0\n");
    EXPECT_EQ(EXPORT_DONE, exporter.export_record(1));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::vector<std::string>{name_at(kBegin, "T0125.FDY")}, folder_names(folder.usb_folder()));
}

TEST(ExportFileName, NamesAndTheirFolder) {
    std::tm tm;
    std::memset(&tm, 0, sizeof(tm));
    // std::tm counts years from 1900 and months from 0: 125 and 5 stand for June 2025.
    tm.tm_year = 125;
    tm.tm_mon = 5;
    tm.tm_mday = 30;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    struct Case {
        uint64_t seconds;
        uint8_t data_type;
        bool online;
        const char* group;
        const char* name;
    };
    // The four digits of the minutes are a minimum: 600000 s give 10000. The group is filled to
    // ten bytes on the left, and a longer one stays whole. Separators, control bytes and each dot
    // of a run become underscores, while a single dot stays. The GBK literal is split before its
    // "1" because a hex escape would take in that digit too.
    const Case cases[] = {
        {7500, 0, false, "", "20250630140509T0125.FDY"},
        {59, 1, false, "", "20250630140509T0000.CDY"},
        {600000, 2, false, "", "20250630140509T10000.CDY"},
        {60, 0, true, "AB", "20250630140509T0001N        AB.FDY"},
        {60, 1, true, "Bank-2_east", "20250630140509T0001NBank-2_east.CDY"},
        {60, 0, true, "../../etc", "20250630140509T0001N ______etc.FDY"},
        {60, 0, true, "a/b\\c", "20250630140509T0001N     a_b_c.FDY"},
        {60, 0, true,
         "\xB5\xE7\xB3\xD8"
         "1",
         "20250630140509T0001N     \xB5\xE7\xB3\xD8"
         "1.FDY"},  // GBK text stays
        {60, 0, true, "\x81\x5C/", "20250630140509T0001N       \x81\x5C_.FDY"},  // GBK, a backslash code second
        {60, 0, true, "a\x01\x1F\x7F", "20250630140509T0001N      a___.FDY"},        // control bytes
        {60, 0, true, "x..y.z", "20250630140509T0001N    x__y.z.FDY"},                   // a run of dots
        {60, 0, true, "A#(1)\xB5", "20250630140509T0001N    A#(1)\xB5.FDY"},           // a lone lead byte
        {60, 0, true, "", "20250630140509T0001N          .FDY"},
    };
    for (const Case& c : cases) {
        char group[16] = {0};
        std::strncpy(group, c.group, sizeof(group) - 1);
        EXPECT_EQ(c.name, export_file_name(tm, c.seconds, c.data_type, c.online, group)) << c.group;
    }
    // A name of all 16 bytes without a terminator takes the 16 bytes.
    char full[16];
    // No byte of the array is zero, so the function has to stop at 16 by itself.
    std::memset(full, 'x', sizeof(full));
    EXPECT_EQ("xxxxxxxxxxxxxxxx", safe_group_name(full));

    struct PathCase {
        const char* name;
        const char* path;
    };
    // A name that is empty, a dot entry or contains a separator gives an empty path, so a file
    // cannot land outside the folder. "..a" only begins with dots and is an ordinary name.
    for (const PathCase& c :
         {PathCase{"a.FDY", "/f/a.FDY"}, PathCase{"", ""}, PathCase{".", ""}, PathCase{"..", ""}, PathCase{"../a", ""},
          PathCase{"a/b", ""}, PathCase{"a\\b", ""}, PathCase{"..a", "/f/..a"}})
        EXPECT_EQ(c.path, path_in_folder("/f", c.name)) << c.name;
}

TEST_F(ExportTest, AFolderThatCannotTakeTheFileLeavesNothing) {
    add(1, 0, 0);
    // A plain file where the local data folder should be.
    ::rmdir(folder.local_folder().c_str());
    // The folder is replaced by a file of the same name, so no file can be created below that
    // path, whatever rights the test runs with.
    write_file(folder.local_folder(), "not a folder");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, exporter.export_record(1)) << "answered as the missing disk is";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("not a folder", read_file(folder.local_folder()));
}

TEST_F(ExportTest, AFullDiskLeavesNoPartialFileAndKeepsTheOldOne) {
    add(1, 0, 0);
    // 50 rows make a file of more than 8000 bytes, so the 4096-byte limit below strikes in the
    // middle of the export.
    for (int k = 0; k < 50; ++k)
        folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, std::vector<float>(24, 2.0f)), stamp_after(k));
    ASSERT_EQ(EXPORT_DONE, exporter.export_record(1));
    const std::string final_path = exporter.path;
    const std::string earlier = read_file(final_path);
    ASSERT_GT(earlier.size(), 8000u);
    // A text that no export writes, so any change to the file under the final name shows.
    write_file(final_path, "an earlier export");

    // In a child whose files may not grow beyond 4 KiB, as on a disk that fills up mid-export.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The signal for exceeding the limit would end the child. Ignored, it leaves the write to
        // fail with an error, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        // An SQLite connection must not be used across a fork, so the child opens the station's
        // databases itself.
        SqliteDbHolder::Instance().Init(folder.dir().path());
        ExportData child;
        // _exit skips destructors and exit handlers. An ordinary exit would run clean-up inherited
        // from the test process.
        _exit(child.export_record(1) == EXPORT_DONE ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status)) << "the export reports the failure";
    EXPECT_EQ("an earlier export", read_file(final_path)) << "the file under the final name is untouched";
    EXPECT_EQ(1u, folder_names(folder.local_folder()).size()) << "and no temporary file is left";
}

namespace {
// Keeps the messages in the order they come. describe() writes one to a line and marks those that
// wait for a key with [OK], so a test can compare the whole course as one text.
struct Recorder : ExportObserver {
    std::vector<ExportMessage> messages;
    void export_message(const ExportMessage& m) override { messages.push_back(m); }
    std::string describe() const {
        std::string s;
        for (const ExportMessage& m : messages) s += m.text + (m.confirm_key ? " [OK]" : "") + "\n";
        return s;
    }
};
}  // namespace

TEST_F(ExportTest, BatchesTellWhatHappensAndCountWhatWasWritten) {
    add(1, 0, 0);
    add(2, 0, 0);
    testing::internal::CaptureStderr();
    {
        Recorder r;
        ExportRequest req;
        req.scope = ExportScope::Template;
        req.template_no = 3;
        req.kind = 1;
        // Each item is a record and its list row. Record 9 does not exist: it is told and counted
        // as failed, and the batch goes on with record 2.
        req.items = {{1, 0}, {9, 0}, {2, 0}};
        const ExportTally t = export_records(exporter, req, &r);
        EXPECT_EQ(2, t.exported);
        EXPECT_EQ(1, t.failed);
        EXPECT_EQ(
            "正在导出模板号:3 共计 3 条数据\n"
            "正在导出模板:3 进度:1 / 3 \n"
            "正在导出模板:3 进度:2 / 3 \n"
            "数据不存在 ID:9 [OK]\n"
            "正在导出模板:3 进度:3 / 3 \n"
            "导出完成 放电模板:3 共计 2 条数据，失败 1 条 [OK]\n",
            r.describe());
        // Index 3 follows the opening line and two progress lines.
        EXPECT_EQ(ExportNotice::Missing, r.messages[3].notice);
    }
    {
        Recorder r;
        ExportRequest req;
        req.scope = ExportScope::Template;
        // The kind is left unset, so the batch ends with the message that neither discharge nor
        // charge was chosen.
        req.template_no = 3;
        EXPECT_EQ(0, export_records(exporter, req, &r).exported);
        EXPECT_EQ("正在导出模板号:3 共计 0 条数据\n未选择放电或充电 [OK]\n", r.describe());
    }
    {
        Recorder r;
        ExportRequest req;
        req.scope = ExportScope::ListRows;
        // The second number is the row told to the operator: record 2 is reported as row 4. The
        // records go out in the order given, not by number.
        req.items = {{2, 4}, {1, 7}};
        EXPECT_EQ(2, export_records(exporter, req, &r).exported);
        EXPECT_EQ(
            "转存中..\n共导出2条,正导出第4行数据ID:2\n转存成功 [OK]\n共导出2条,正导出第7行数据ID:1\n转存成功 [OK]\n",
            r.describe());
        EXPECT_EQ(ExportNotice::Saving, r.messages[0].notice);
        EXPECT_EQ(ExportNotice::Saved, r.messages[2].notice);
    }
    {
        folder.set_storage(1);
        Recorder r;
        ExportRequest req;
        req.scope = ExportScope::Record;
        req.items = {{1, 0}};
        // Storage is set to USB and no disk is found, so the record counts as failed and the
        // message names the missing disk.
        const ExportTally t = export_records(exporter, req, &r);
        EXPECT_EQ(1, t.failed);
        EXPECT_EQ("转存中..\n未识别到USB [OK]\n", r.describe());
        EXPECT_EQ(ExportNotice::NoUsbDisk, r.messages[1].notice);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(ExportTest, ABatchNamesTheCellReadingsWrittenAsFiftyVolts) {
    add(1, 0, 0);
    add(2, 0, 0);
    std::vector<float> cells(24, 2.0f);
    cells[0] = 60.0f;
    cells[1] = 55.0f;
    folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, cells), stamp_after(0));
    folder.add_row(2, history_row(50.0f, 10.0f, 1.0f, std::vector<float>(24, 2.0f)), stamp_after(0));
    // Both kinds of batch must give the notice. Record 2 follows the record with high readings, so
    // a count carried over would show up in a line for it.
    for (ExportScope scope : {ExportScope::Record, ExportScope::Template}) {
        Recorder r;
        ExportRequest req;
        req.scope = scope;
        req.template_no = 1;
        req.kind = 1;
        req.items = {{1, 0}, {2, 0}};
        EXPECT_EQ(2, export_records(exporter, req, &r).exported);
        const std::string told = r.describe();
        EXPECT_NE(std::string::npos, told.find("数据ID:1 有2个单体电压超过50V,已按50V写入 [OK]\n")) << told;
        EXPECT_EQ(std::string::npos, told.find("数据ID:2 有")) << told;
        bool clipped = false;
        for (const ExportMessage& m : r.messages) clipped = clipped || m.notice == ExportNotice::Clipped;
        EXPECT_TRUE(clipped);
    }
}

TEST_F(ExportTest, AnExportStartRemovesWhatAKilledExportLeft) {
    // 60 s give T0001 and record 2 has T0125. With equal names the second export could hide the
    // left file by writing over it.
    add(1, 0, 0, 2, 60);  // another name than record 2's
    add(2, 0, 0);
    folder.add_row(1, history_row(50.0f, 10.0f, 1.0f, std::vector<float>(24, 2.0f)), stamp_after(0));
    folder.add_row(2, history_row(50.0f, 10.0f, 1.0f, std::vector<float>(24, 2.0f)), stamp_after(0));
    // An export of record 1 killed after its start, in a child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SqliteDbHolder::Instance().Init(folder.dir().path());
        ExportData child;
        // SIGKILL cannot be caught, so no destructor or handler removes the temporary file. If the
        // start fails, the child exits with 3 and the signal check below fails.
        if (child.export_data_start(1) == EXPORT_DONE) ::raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was killed mid-export";
    const std::vector<std::string> left = folder_names(folder.local_folder());
    ASSERT_EQ(1u, left.size());
    ASSERT_TRUE(export_temp_file_name(left[0])) << left[0];
    // Files of the operator's own beside it stay, whatever their names.
    write_file(folder.local_folder() + "/notes.part", "mine");
    write_file(folder.local_folder() + "/20240101000000T0001.CDY", "an earlier export");

    // The next export, of another record, removes the left file and writes its own.
    ASSERT_EQ(EXPORT_DONE, exporter.export_record(2));
    std::vector<std::string> names = folder_names(folder.local_folder());
    // A directory listing has no fixed order, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    const std::string own = exporter.path.substr(exporter.path.rfind('/') + 1);
    std::vector<std::string> expected = {"20240101000000T0001.CDY", "notes.part", own};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
}

TEST(ExportFileName, TemporaryNames) {
    // A temporary name is a whole export name with .part added: 14 digits of time, T and the
    // minutes, perhaps a group, then .FDY or .CDY. The refused names include one with 13 digits
    // and one with another extension.
    for (const char* yes : {"20250630140509T0125.FDY.part", "20250630140509T0125.CDY.part",
                            "20250630140509T0125N        AB.FDY.part"})
        EXPECT_TRUE(export_temp_file_name(yes)) << yes;
    for (const char* no : {"20240101000000T0001.CDY", "notes.part", "2025063014050T0125.FDY.part",
                           "20250630140509T0125.XDY.part", ".part", ""})
        EXPECT_FALSE(export_temp_file_name(no)) << no;
}
