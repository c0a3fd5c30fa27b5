/*
 * Saves device blocks through a recording host and compares the JSON documents it receives with
 * complete expected texts. A save first derives the shown fields from raw channels, totals and
 * work mode, then writes three documents in a fixed order: status, cells, settings. golden_block
 * supplies the input, the expected texts are kept readable and pass through escaped before the
 * comparison, and expect_three_documents checks keys, order, lengths and flags. Further tests
 * cover the raw cache entries, the derivation by itself and the text formats the documents are
 * built from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/RecordingHost.h"
#include "support/Packed.h"
#include "remote/StatusCache.h"

namespace pt = boost::posix_time;

namespace {

// The JSON writers escape every non-ASCII character as \uXXXX; the expected documents below are
// written readable, in UTF-8, and escaped the same way before they are compared.
std::string escaped(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        unsigned cp;
        size_t len;
        // The lead byte gives the length: 110xxxxx starts two bytes, and anything else above ASCII
        // is taken as the start of three. A four-byte character would be decoded wrongly, so the
        // expected texts must not contain one.
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else {
            cp = c & 0x0F;  // the documents hold only characters of the basic plane
            len = 3;
        }
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Backslash, u, four hex digits and the terminating zero take 7 bytes, which fits because
        // the value stays below 0x10000.
        char buf[8];
        std::snprintf(buf, sizeof(buf), "\\u%04x", cp);
        out += buf;
        i += len;
    }
    return out;
}

// The year is stored low byte first: 2025 is 0x07E9, so byte 0 is 0xE9 and byte 1 is 0x07.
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

// A block as the frame handling leaves it before the save: raw channels, saved and run totals, and
// the totals last shown (6.5 Ah / 3600 s discharge, 7.5 Ah / 7200 s charge).
QBMS_F_Data_t golden_block(uint8_t model, uint8_t work_kind) {
    QBMS_F_Data_t d;
    d.device_model = model;
    d.work_kind = work_kind;
    d.storage_location = 1;
    d.save_interval = 60;
    set_stamp(d, 2025, 3, 7, 14, 5, 9);
    // Selector 0 belongs to the discharge side and selector 1 to the charge side. The four
    // channels used are different, so a mixed-up selector gives a visibly wrong number.
    d.voltage_channel[2] = 48.5f;
    d.voltage_channel_select[0] = 2;
    d.current_channel[1] = 12.25f;
    d.current_channel_select[0] = 1;
    d.voltage_channel[3] = 53.2f;
    d.voltage_channel_select[1] = 3;
    d.current_channel[4] = 10.0f;
    d.current_channel_select[1] = 4;
    // While discharging these add up to 1.5 + 2.25 = 3.75 Ah and 100 + 3623 = 3723 s, shown as
    // 01:02:03. The charge totals below give 1.75 Ah and 59 s.
    d.dsg_saved_capacity = 1.5f;
    d.dsg_run_capacity = 2.25f;
    d.dsg_saved_time = 100;
    d.dsg_run_time = 3623;
    d.chg_saved_capacity = 0.5f;
    d.chg_run_capacity = 1.25f;
    d.chg_saved_time = 0;
    d.chg_run_time = 59;
    // Deliberately different from the sums above, so a document tells whether a side was derived
    // anew or kept what it last showed.
    d.dsg_capacity = 6.5f;
    d.dsg_time = 3600;
    d.chg_capacity = 7.5f;
    d.chg_time = 7200;
    d.board_temperature = 25.0f;
    d.cell_min_voltage = 1.95f;
    d.cell_max_voltage = 2.07f;
    // Not the difference of the two voltages above, which is 0.12: the documents must show this
    // field as it stands rather than compute it.
    d.cell_voltage_diff = 0.125f;
    d.chg_stop_reason = 3;
    d.fan_state = 1;
    d.cycle_mode = 2;
    d.cycle_total = 5;
    d.cycle_current = 0;
    d.online_voltage = 220.25f;
    d.terminal_voltage = 52.5f;
    d.positive_current = 3.5f;
    d.negative_current = -3.5f;
    d.positive_capacity = 0.75f;
    d.negative_capacity = 0.5f;
    d.cell_count = 3;
    // The third cell tests the rounding to three places: 2.0713 becomes 2.071 and -0.0002 becomes
    // 0.0 without a minus sign.
    const float live[3] = {2.0f, 1.95f, 2.0713f}, start[3] = {2.1f, 2.05f, -0.0002f};
    for (int i = 0; i < 3; ++i) {
        d.cell_voltage[i] = live[i];
        d.cell_start_voltage[i] = start[i];
    }
    return d;
}

// Sets only the state; the countdown keeps its default, and the documents expected from it show no
// remaining time.
cache_work_mode_state running_state(int32_t state) {
    cache_work_mode_state s;
    s.device_state = state;
    return s;
}

// The discharge part shared by the discharge and cycle documents. The power is 12.25 * 48.5 =
// 594.125, and the last member reads as running because the countdown is 0 while the device
// discharges with its fan on.
const std::string kDischargeRunning =
    "\"放电参数\":{\"放电时长\":\"01:02:03\",\"放电电流\":\"12.25A\",\"整组电压\":\"48.5V\",\"放出容量\":\"3.75AH\","
    "\"放电功率\":\"594.125W\",\"电芯最小电压\":\"1.95V\",\"电芯压差\":\"0.125V\",\"设备温度\":\"25℃\","
    "\"放电停止原因\":\"尚未停止过\",\"is_block\":\"1\",\"风扇状态\":\"开启\",\"风扇关闭计时\":\"运行中\"}";

struct GoldenCase {
    const char* name;
    uint8_t model;
    uint8_t work_kind;
    int32_t state;
    const char* key;
    std::string document;
};

// In the cycle case the work kind is 1, so only the discharge totals are derived; the charge side
// keeps 7200 s and 7.5 Ah, unlike the charge case, which shows 59 s and 1.75 Ah. The cycle number
// 0 is shown as 1. The charge part has no fan members.
const GoldenCase kGolden[] = {
    {"discharge", 0, 1, 1, "4096",
     "{\"放电仪\":{\"数据更新时间\":\"2025.03.07-14:05:09\",\"设备状态\":\"放电运行\"," + kDischargeRunning + "}}\n"},
    {"charge", 2, 4, 6, "8192",
     "{\"充电仪\":{\"数据更新时间\":\"2025.03.07-14:05:09\",\"设备状态\":\"充电运行\",\"充电参数\":{"
     "\"充电时长\":\"00:00:59\",\"充电电流\":\"10A\",\"整组电压\":\"53.2V\",\"充出容量\":\"1.75AH\","
     "\"充电功率\":\"532W\",\"电芯最大电压\":\"2.07V\",\"电芯压差\":\"0.125V\",\"设备温度\":\"25℃\","
     "\"充电停止原因\":\"放电容量到终止\",\"is_block\":\"1\"}}}\n"},
    {"cycle", 1, 1, 1, "12288",
     "{\"充放电仪\":{\"数据更新时间\":\"2025.03.07-14:05:09\",\"设备状态\":\"放电运行\",\"循环模式\":\"放充电\","
     "\"循环总次数\":\"5\",\"当前循环次数\":\"1\"," +
         kDischargeRunning +
         ",\"充电参数\":{\"充电时长\":\"02:00:00\",\"充电电流\":\"10A\",\"整组电压\":\"53.2V\",\"充出容量\":\"7.5AH\","
         "\"充电功率\":\"532W\",\"电芯最大电压\":\"2.07V\",\"电芯压差\":\"0.125V\",\"设备温度\":\"25℃\","
         "\"充电停止原因\":\"放电容量到终止\",\"is_block\":\"0\"}}}\n"},
};

// Expected for a charging device: the charge time is the derived 59 s, while the discharge side
// keeps its 3600 s and 6.5 Ah. The fan is on, yet its countdown reads as standby, because the
// running text is given only in a discharge state. The charge side lists the two battery groups
// instead of a single current and capacity.
std::string online_document(const std::string& wrapper) {
    return "{\"" + wrapper +
           "\":{\"数据更新时间\":\"2025.03.07-14:05:09\",\"设备状态\":\"充电运行\",\"放电参数\":{"
           "\"放电时长\":\"01:00:00\",\"放电电流\":\"12.25A\",\"整组电压\":\"48.5V\",\"在线电压\":\"220.25V\","
           "\"放出容量\":\"6.5AH\",\"放电功率\":\"594.125W\",\"电芯最小电压\":\"1.95V\",\"电芯压差\":\"0.125V\","
           "\"设备温度\":\"25℃\",\"放电停止原因\":\"尚未停止过\",\"is_block\":\"0\",\"风扇状态\":\"开启\","
           "\"风扇关闭计时\":\"待机\"},\"充电参数\":{\"充电时长\":\"00:00:59\",\"组端电压\":\"52.5V\","
           "\"在线电压\":\"220.25V\",\"正组电流\":\"3.5A\",\"负组电流\":\"-3.5A\",\"正组容量\":\"0.75AH\","
           "\"负组容量\":\"0.5AH\",\"电芯最大电压\":\"2.07V\",\"充电停止原因\":\"放电容量到终止\",\"is_block\":\"1\"}}}\n";
}

// Unlike the other documents, this one holds real JSON numbers, keeps one decimal for whole values
// (2.0) and has no newline at the end.
const char kCellDocument[] =
    "{\"电池电压数据\":{\"单体实时电压\":[{\"n\":1,\"v\":2.0},{\"n\":2,\"v\":1.95},{\"n\":3,\"v\":2.071}],"
    "\"单体起始电压\":[{\"n\":1,\"v\":2.1},{\"n\":2,\"v\":2.05},{\"n\":3,\"v\":0.0}],\"总节数\":3}}";

// The model number is expected twice, inside the settings object and beside it, both times as
// text.
std::string public_document(unsigned model) {
    const std::string m = std::to_string(model);
    return "{\"系统设置\":{\"保存间隔\":\"60秒\",\"存储位置\":\"外部\",\"设备型号\":\"" + m + "\"},\"设备型号\":\"" + m +
           "\"}\n";
}

std::vector<RecordingHost::Call> cache_writes(const RecordingHost& host) {
    return host.calls_of(RecordingHost::Kind::SetCache);
}

// Requires exactly three writes in this order, so an additional or missing document fails as well
// as a wrong one.
void expect_three_documents(const RecordingHost& host, const std::string& status_key,
                            const std::string& status_document, unsigned model) {
    const auto writes = cache_writes(host);
    // Has to be an ASSERT, since the lines below index the list.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].key, status_key);
    EXPECT_EQ(writes[0].payload, escaped(status_document));
    EXPECT_EQ(writes[1].key, "24576");
    EXPECT_EQ(writes[1].payload, escaped(kCellDocument));
    EXPECT_EQ(writes[2].key, "256");
    EXPECT_EQ(writes[2].payload, escaped(public_document(model)));
    for (const auto& w : writes) {
        // The length handed to the host counts bytes, and must cover the whole text with nothing
        // after it.
        EXPECT_EQ(w.n, static_cast<int>(w.payload.size())) << w.key;
        EXPECT_EQ(w.flag, 0) << w.key;
        EXPECT_EQ(w.payload.find('\0'), std::string::npos) << w.key;  // length without a terminating zero
    }
}

}  // namespace

TEST(StatusDocuments, GoldenDocumentsOfTheFixedModels) {
    for (const auto& c : kGolden) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<RecordingHost>();
        QBMS_F_Data_t d = golden_block(c.model, c.work_kind);
        EXPECT_TRUE(cache_device_save(host, d, running_state(c.state)));
        expect_three_documents(*host, c.key, c.document, c.model);
        // The save also writes the state it was given back into the block, where later users of
        // the block find it.
        EXPECT_EQ(d.device_state, c.state);
    }
}

TEST(StatusDocuments, GoldenDocumentsOfTheOnlineModels) {
    struct Case {
        uint8_t model;
        const char* wrapper;
        // Models 4 and 11 share one key and differ only in the wrapper name, so the last one saved
        // is what a reader of that key finds.
        const char* key;
    } cases[] = {{5, "在线UPS", "16384"}, {4, "在线KWI", "20480"}, {11, "在线KWO", "20480"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrapper);
        auto host = std::make_shared<RecordingHost>();
        QBMS_F_Data_t d = golden_block(c.model, 4);
        EXPECT_TRUE(cache_device_save(host, d, running_state(CHG_RUN)));
        expect_three_documents(*host, c.key, online_document(c.wrapper), c.model);
    }
}

TEST(StatusDocuments, CycleFlagsFollowTheRunState) {
    // Standby: both sides free; discharging: the charge side blocked; charging: the discharge side.
    struct Case {
        int32_t state;
        const char* dsg_flag;
        // The states are chosen at the edges of the two ranges: 1 and 4 end the discharge range, 6
        // and 9 the charge range. States 0, 5 and 10 lie outside both and block neither side. The
        // flag is "1" for a free side and "0" for a blocked one.
        const char* chg_flag;
    } cases[] = {{0, "1", "1"}, {1, "1", "0"}, {4, "1", "0"}, {5, "1", "1"}, {6, "0", "1"}, {9, "0", "1"}, {10, "1", "1"}};
    for (const auto& c : cases) {
        auto host = std::make_shared<RecordingHost>();
        QBMS_F_Data_t d = golden_block(1, 0);
        ASSERT_TRUE(cache_device_save_json(host, d, c.state));
        const std::string doc = cache_writes(*host).at(0).payload;
        // is_block occurs once for each side, so the search includes the stop reason in front of
        // it to hit the right one.
        const std::string dsg_flag = escaped("\"设备温度\":\"25℃\",\"放电停止原因\":\"尚未停止过\",\"is_block\":\"") + c.dsg_flag;
        const std::string chg_flag = escaped("\"充电停止原因\":\"放电容量到终止\",\"is_block\":\"") + c.chg_flag;
        EXPECT_NE(doc.find(dsg_flag), std::string::npos) << c.state << " " << doc;
        EXPECT_NE(doc.find(chg_flag), std::string::npos) << c.state << " " << doc;
    }
}

TEST(StatusDocuments, EmptyCellListGivesEmptyArrays) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t d;
    d.cell_count = 0;
    // A voltage is present, but the count decides what is listed.
    d.cell_voltage[0] = 2.0f;
    ASSERT_TRUE(cache_device_save_bat_json(host, d));
    EXPECT_EQ(cache_writes(*host).at(0).payload, escaped("{\"电池电压数据\":{\"单体实时电压\":[],\"单体起始电压\":[],\"总节数\":0}}"));
}

TEST(StatusDocuments, CellDocumentNeverListsMoreThan480Cells) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t d;
    d.cell_count = 500;
    for (int i = 0; i < 480; ++i) d.cell_voltage[i] = d.cell_start_voltage[i] = 2.0f;
    ASSERT_TRUE(cache_device_save_bat_json(host, d));
    const std::string doc = cache_writes(*host).at(0).payload;
    // The closing bracket right after cell 480 shows that it is the last entry of its list.
    EXPECT_NE(doc.find("{\"n\":480,\"v\":2.0}]"), std::string::npos);
    EXPECT_EQ(doc.find("\"n\":481"), std::string::npos);
    // The total is limited too, so it agrees with the length of the lists even though the block
    // says 500.
    EXPECT_NE(doc.find(escaped("\"总节数\":480}")), std::string::npos);
}

TEST(StatusDocuments, PublicDocumentStorageTexts) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t d;
    d.device_model = 11;
    // Location 0 reads as internal; golden_block uses 1, which reads as external.
    d.storage_location = 0;
    d.save_interval = 5;
    ASSERT_TRUE(cache_device_save_public_json(host, d));
    EXPECT_EQ(cache_writes(*host).at(0).payload,
              escaped("{\"系统设置\":{\"保存间隔\":\"5秒\",\"存储位置\":\"内部\",\"设备型号\":\"11\"},\"设备型号\":\"11\"}\n"));
}

// Without a host each function returns false, and the save stops before the derivation, so the
// caller's block must stay as it was.
TEST(StatusCacheSave, EmptyServiceDoesNothing) {
    QBMS_F_Data_t d = golden_block(0, 1);
    QBMS_F_Data_t before = d;
    EXPECT_FALSE(cache_device_save(nullptr, d, running_state(1)));
    EXPECT_FALSE(cache_device_save(nullptr, d));
    EXPECT_EQ(std::memcmp(&d, &before, sizeof(d)), 0);
    EXPECT_FALSE(cache_device_save_json(nullptr, d, 1));
    EXPECT_FALSE(cache_device_save_bat_json(nullptr, d));
    EXPECT_FALSE(cache_device_save_public_json(nullptr, d));
    std::string text;
    char byte = 0;
    EXPECT_FALSE(cache_device_set(nullptr, 1, "x", 1));
    EXPECT_FALSE(cache_device_get(nullptr, 1, &byte, 1));
    EXPECT_FALSE(cache_device_get_json(nullptr, 1, text));
}

// Model 3 has no status document, which makes the result false, but this must not hold back the
// other two. False therefore does not mean that nothing was written.
TEST(StatusCacheSave, ModelWithoutDocumentStillWritesCellsAndSettings) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t d = golden_block(3, 1);
    EXPECT_FALSE(cache_device_save(host, d, running_state(1)));
    const auto writes = cache_writes(*host);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].key, "24576");
    EXPECT_EQ(writes[1].key, "256");
    // golden_block does not set this field; the value comes from channel 2, which selector 0
    // names.
    EXPECT_EQ(d.dsg_voltage, 48.5f);  // the block is derived all the same
}

TEST(StatusCacheSave, FailedWriteIsReportedAndTheOthersStillGoOut) {
    auto host = std::make_shared<RecordingHost>();
    // The host records each write and then refuses it.
    host->set_setcache_result(false);
    QBMS_F_Data_t d = golden_block(0, 1);
    EXPECT_FALSE(cache_device_save(host, d, running_state(1)));
    const auto writes = cache_writes(*host);
    ASSERT_EQ(writes.size(), 3u);  // every document is still tried
    EXPECT_EQ(writes[0].key, "4096");
    EXPECT_EQ(writes[1].key, "24576");
    EXPECT_EQ(writes[2].key, "256");
    // 1.5 saved plus 2.25 run, replacing the 6.5 shown before.
    EXPECT_EQ(d.dsg_capacity, 3.75f);  // and the block is derived all the same
}

TEST(StatusCacheSave, WithoutWorkModeTheStateIsStandby) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t d = golden_block(0, 0);
    // Stale values that the call without a work mode must replace with 0, not carry into the
    // document.
    d.device_state = 4;
    d.fan_countdown = 77;
    EXPECT_TRUE(cache_device_save(host, d));
    EXPECT_EQ(d.device_state, 0);
    EXPECT_EQ(d.fan_countdown, 0u);
    EXPECT_NE(cache_writes(*host).at(0).payload.find(escaped("\"设备状态\":\"待机状态\"")), std::string::npos);
    // The fan is on in this block, but in standby the text does not depend on it.
    EXPECT_NE(cache_writes(*host).at(0).payload.find(escaped("\"风扇关闭计时\":\"待机\"")), std::string::npos);
}

TEST(CacheEntries, SetAndGetGuardsAndLengths) {
    auto host = std::make_shared<RecordingHost>();
    // A null pointer or a zero length is refused before the host is called, as the empty list of
    // writes shows.
    EXPECT_FALSE(cache_device_set(host, 7, nullptr, 3));
    EXPECT_FALSE(cache_device_set(host, 7, "abc", 0));
    EXPECT_TRUE(cache_writes(*host).empty());
    ASSERT_TRUE(cache_device_set(host, 7, "abc", 3));
    EXPECT_EQ(cache_writes(*host).at(0).key, "7");

    char four[4] = {0, 0, 0, 0};
    char three[3] = {0, 0, 0};
    // The entry holds 3 bytes. A read into a buffer of another size fails instead of filling part
    // of it, so the caller has to know the exact length.
    EXPECT_FALSE(cache_device_get(host, 7, four, 4));  // stored length differs
    EXPECT_TRUE(cache_device_get(host, 7, three, 3));
    EXPECT_EQ(std::string(three, 3), "abc");
    EXPECT_FALSE(cache_device_get(host, 8, three, 3));
    // Counts the host's reads before the two bad calls. An unchanged count afterwards shows that
    // they were turned away without asking the host.
    const size_t reads = host->calls_of(RecordingHost::Kind::GetCache).size();
    EXPECT_FALSE(cache_device_get(host, 7, nullptr, 3));
    EXPECT_FALSE(cache_device_get(host, 7, three, 0));
    EXPECT_EQ(host->calls_of(RecordingHost::Kind::GetCache).size(), reads);

    std::string text;
    // The text variant takes the entry at whatever length it was stored.
    EXPECT_TRUE(cache_device_get_json(host, 7, text));
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(cache_device_get_json(host, 9, text));
}

TEST(DerivedFields, SelectedChannels) {
    QBMS_F_Data_t d;
    // Each channel gets its own value, so the result names the channel it came from: current
    // channel 12 holds 20 + 12 = 32, voltage channel 5 holds 10 + 5 = 15.
    for (int i = 0; i < 13; ++i) {
        d.voltage_channel[i] = 10.0f + i;
        d.current_channel[i] = 20.0f + i;
    }
    d.voltage_channel_select[0] = 0;
    d.current_channel_select[0] = 12;
    d.voltage_channel_select[1] = 5;
    d.current_channel_select[1] = 3;
    cache_device_data_sync(d);
    EXPECT_EQ(d.dsg_voltage, 10.0f);
    EXPECT_EQ(d.dsg_current, 32.0f);
    EXPECT_EQ(by_value(d.chg_voltage), 15.0f);
    EXPECT_EQ(by_value(d.chg_current), 23.0f);

    // A selector naming a channel no frame has written reads 0; one outside the table names no channel.
    QBMS_F_Data_t e;
    e.voltage_channel[2] = 48.0f;
    // An old value that must not survive: selector 7 names a channel without data, so the voltage
    // becomes 0 instead of staying at 99.
    e.dsg_voltage = 99.0f;
    e.voltage_channel_select[0] = 7;
    // The channels run from 0 to 12, so 13 is the first index outside the table and must give 0
    // rather than read past it.
    e.current_channel_select[0] = 13;
    e.voltage_channel_select[1] = 255;
    // A valid selection beside the bad ones still works, so each selector is judged separately.
    e.current_channel_select[1] = 2;
    e.current_channel[2] = 4.0f;
    cache_device_data_sync(e);
    EXPECT_EQ(e.dsg_voltage, 0.0f);
    EXPECT_EQ(e.dsg_current, 0.0f);
    EXPECT_EQ(by_value(e.chg_voltage), 0.0f);
    EXPECT_EQ(by_value(e.chg_current), 4.0f);
}

// The work kind decides which side is derived and whether the run part is added. With kind 1 the
// discharge side shows 1.5 + 2 = 3.5 Ah and 100 + 30 = 130 s, and the charge side is left alone.
TEST(DerivedFields, ShownTotalsByWorkKind) {
    struct Case {
        uint8_t work_kind;
        float run_capacity;
        float dsg_capacity;
        uint32_t dsg_time;
        float chg_capacity;
        uint32_t chg_time;
    } cases[] = {
        {0, 2.0f, 1.5f, 100, 7.5f, 7200},   // idle: the saved totals
        {2, 2.0f, 1.5f, 100, 7.5f, 7200},   // paused: the same as idle
        {1, 2.0f, 3.5f, 130, 7.5f, 7200},   // running: saved + run
        {1, 0.0f, 6.5f, 130, 7.5f, 7200},   // running, nothing integrated yet: capacity kept, time summed
        {3, 2.0f, 6.5f, 3600, 0.5f, 10},    // charge idle
        {5, 2.0f, 6.5f, 3600, 0.5f, 10},    // charge paused
        {4, 2.0f, 6.5f, 3600, 2.5f, 50},    // charge running
        {4, 0.0f, 6.5f, 3600, 7.5f, 50},    // charge running, nothing integrated yet
        {6, 2.0f, 6.5f, 3600, 7.5f, 7200},  // any other kind: nothing changes
    };
    for (const auto& c : cases) {
        QBMS_F_Data_t d;
        d.work_kind = c.work_kind;
        d.dsg_saved_capacity = 1.5f;
        // The same run capacity goes to both sides, so only the work kind can explain why one side
        // changes and the other does not.
        d.dsg_run_capacity = c.run_capacity;
        d.dsg_saved_time = 100;
        d.dsg_run_time = 30;
        d.chg_saved_capacity = 0.5f;
        d.chg_run_capacity = c.run_capacity;
        d.chg_saved_time = 10;
        d.chg_run_time = 40;
        // These are the totals already shown; an expected 6.5, 3600, 7.5 or 7200 in the table
        // means that the field was not touched.
        d.dsg_capacity = 6.5f;
        d.dsg_time = 3600;
        d.chg_capacity = 7.5f;
        d.chg_time = 7200;
        EXPECT_TRUE(cache_device_data_sync(d));
        EXPECT_EQ(d.dsg_capacity, c.dsg_capacity) << int(c.work_kind);
        EXPECT_EQ(d.dsg_time, c.dsg_time) << int(c.work_kind);
        EXPECT_EQ(d.chg_capacity, c.chg_capacity) << int(c.work_kind);
        EXPECT_EQ(d.chg_time, c.chg_time) << int(c.work_kind);
    }
}

TEST(DerivedFields, FanCountdownFromTheFanStopTiming) {
    // A fixed time is passed in, so the result does not depend on the clock.
    const pt::ptime now(boost::gregorian::date(2025, 3, 7), pt::hours(14));
    struct Case {
        const char* name;
        pt::ptime start;
        uint32_t seconds;
        // The countdown is the delay minus the whole seconds elapsed, kept between 0 and 1000. A
        // fraction is dropped, so 30.9 s count as 30 and 60 of 90 remain. A start later than now
        // counts as no time elapsed.
        uint32_t expected;
    } cases[] = {
        {"30 s into 90 s", now - pt::seconds(30), 90, 60},
        {"30.9 s counts 30 whole seconds", now - pt::milliseconds(30900), 90, 60},
        {"long delay just started is capped", now, 5000, 1000},
        {"delay over", now - pt::seconds(91), 90, 0},
        {"start in the future counts no time", now + pt::seconds(20), 90, 90},
        {"no start time", pt::ptime(pt::not_a_date_time), 90, 0},
        {"no length", now - pt::seconds(1), 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(cache_fan_countdown(c.start, c.seconds, now), c.expected) << c.name;
}

TEST(DerivedFields, FanCountdownAndDeviceStateFromTheWorkMode) {
    struct Case {
        uint32_t countdown;
        uint32_t published;
    } cases[] = {{0, 0}, {60, 60}, {1000, 1000}, {5000, 1000}};
    for (const auto& c : cases) {
        QBMS_F_Data_t d;
        // Must be overwritten in each case, also by 0.
        d.fan_countdown = 555;
        cache_work_mode_state mode;
        mode.device_state = CHG_PAUSE;
        mode.fan_countdown = c.countdown;
        EXPECT_TRUE(cache_device_data_sync(d, mode));
        EXPECT_EQ(d.fan_countdown, c.published) << c.countdown;
        EXPECT_EQ(d.device_state, CHG_PAUSE);
    }
}

// Follows a countdown through the whole save, from the work mode into the block and on into the
// text: 60 s is one minute and 0 seconds.
TEST(DerivedFields, CountdownReachesTheStatusDocument) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t d = golden_block(0, 0);
    cache_work_mode_state mode;
    mode.device_state = DSG_DONE;
    mode.fan_countdown = 60;
    ASSERT_TRUE(cache_device_save(host, d, mode));
    EXPECT_EQ(d.fan_countdown, 60u);
    EXPECT_EQ(d.device_state, DSG_DONE);
    EXPECT_NE(cache_writes(*host).at(0).payload.find(escaped("\"风扇关闭计时\":\"1分钟0秒\"")), std::string::npos);
}

// Numbers are rounded to three places and lose trailing zeros, and the point with them if nothing
// follows it: 3.14159 gives 3.142 and 12.0 gives 12. Small negative values that round to zero must
// not leave a minus sign.
TEST(Formats, Numbers) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{12.5, "12.5"},      {3.0, "3"},      {-0.0001, "0"},    {-0.0002f, "0"}, {12.0f, "12"},
                 {3.14159f, "3.142"}, {0.0, "0"},      {-1.25, "-1.25"},  {100.0, "100"},  {0.0005, "0.001"},
                 {1.95f, "1.95"},     {53.2f, "53.2"}, {-594.125, "-594.125"}};
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
    EXPECT_EQ(format_number_unit(12.5, "A"), "12.5A");
    EXPECT_EQ(format_number_unit(-0.0002f, "A"), "0A");
    EXPECT_EQ(format_number_unit(25.0, "℃"), "25℃");
}

TEST(Formats, DurationsAndRecordTime) {
    EXPECT_EQ(format_hms(3723), "01:02:03");
    EXPECT_EQ(format_hms(0), "00:00:00");
    // Hours neither wrap at a day nor stop at two digits: 360000 / 3600 = 100.
    EXPECT_EQ(format_hms(360000), "100:00:00");
    QBMS_F_Data_t d;
    set_stamp(d, 2025, 3, 7, 14, 5, 9);
    EXPECT_EQ(format_record_time(d.time_stamp), "2025.03.07-14:05:09");
    // A stamp that was never set is printed as zeros; the format does not check the date.
    set_stamp(d, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(format_record_time(d.time_stamp), "0000.00.00-00:00:00");
}

// A countdown above 0 decides the text alone, as minutes and seconds: 1000 is 16 * 60 + 40. At 0
// the state and the fan matter: only in states 1 and 2 does fan 0 read as stopped and fan 1 as
// running. 0x101 reads like 1, while 2 falls back to standby.
TEST(Formats, FanCountdownText) {
    struct Case {
        uint32_t countdown;
        int32_t state;
        int32_t fan;
        const char* text;
    } cases[] = {
        {90, 0, 0, "1分钟30秒"}, {60, 1, 1, "1分钟0秒"}, {5, 7, 1, "0分钟5秒"}, {1000, 2, 0, "16分钟40秒"},
        {0, 1, 0, "停止"},        {0, 2, 0, "停止"},      {0, 1, 1, "运行中"},   {0, 2, 0x101, "运行中"},
        {0, 7, 1, "待机"},        {0, 0, 1, "待机"},      {0, 3, 0, "待机"},     {0, 1, 2, "待机"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fan_countdown_text(c.countdown, c.state, c.fan), c.text) << c.countdown << "/" << c.state << "/" << c.fan;
}

TEST(Formats, StateCycleAndReasonTexts) {
    EXPECT_EQ(device_state_text(0), "待机状态");
    EXPECT_EQ(device_state_text(1), "放电运行");
    EXPECT_EQ(device_state_text(5), "循环等待");
    EXPECT_EQ(device_state_text(10), "循环完成");
    // A number outside the known states reads as standby, whereas an unknown cycle mode or stop
    // reason below is shown as its number.
    EXPECT_EQ(device_state_text(11), "待机状态");
    EXPECT_EQ(device_state_text(-1), "待机状态");
    EXPECT_EQ(cycle_mode_text(1), "充放电");
    EXPECT_EQ(cycle_mode_text(2), "放充电");
    EXPECT_EQ(cycle_mode_text(3), "充放充");
    EXPECT_EQ(cycle_mode_text(0), "0");
    EXPECT_EQ(cycle_mode_text(65535), "65535");
    EXPECT_EQ(stop_reason_text(255), "尚未停止过");
    EXPECT_EQ(stop_reason_text(14), "放电模块异常");
    EXPECT_EQ(stop_reason_text(256), "256");
    // Discharge states run from 1 to 4 and charge states from 6 to 9; 0, 5 and 10 belong to
    // neither, which is what the is_block flags rest on.
    EXPECT_TRUE(is_discharge_state(1) && is_discharge_state(4) && !is_discharge_state(5) && !is_discharge_state(0));
    EXPECT_TRUE(is_charge_state(6) && is_charge_state(9) && !is_charge_state(10) && !is_charge_state(5));
    EXPECT_EQ(round3(0.0004), 0.0);
    EXPECT_EQ(round3(-0.0004), 0.0);
    // Needed beside the comparison above, because -0.0 == 0.0 holds and would hide a leftover
    // sign.
    EXPECT_FALSE(std::signbit(round3(-0.0004)));
    EXPECT_DOUBLE_EQ(round3(2.0713), 2.071);
}

TEST(OrderedJson, KeepsInsertionOrderAndQuotes) {
    ordered_json inner;
    // Added as z before a, so a builder that sorted its keys would fail.
    ordered_json_add(inner, "z", "1");
    ordered_json_add(inner, "a", "say \"hi\"\n");
    ordered_json outer;
    ordered_json_add(outer, "b", "x");
    ordered_json_add_object(outer, "a", inner);
    // The nested object is inserted as an object, not as quoted text, and the quotes and the
    // newline in its value are escaped once.
    EXPECT_EQ(ordered_json_to_string(outer), "{\"b\":\"x\",\"a\":{\"z\":\"1\",\"a\":\"say \\\"hi\\\"\\n\"}}");
    EXPECT_EQ(ordered_json_to_string(ordered_json()), "{}");
    EXPECT_EQ(json_quote("放电"), "\"\\u653e\\u7535\"");
}

// Saves the same block six times with one change between saves, so a text kept from an earlier
// save must be renewed for a live voltage, a start voltage or the count alone.
TEST(StatusDocuments, CellDocumentFollowsEveryChangeOfTheCells) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t d = golden_block(0, 1);
    ASSERT_TRUE(cache_device_save_bat_json(host, d));
    ASSERT_TRUE(cache_device_save_bat_json(host, d));  // unchanged cells: written again, the same text
    d.cell_voltage[1] = 1.5f;
    ASSERT_TRUE(cache_device_save_bat_json(host, d));
    d.cell_start_voltage[2] = 2.25f;
    ASSERT_TRUE(cache_device_save_bat_json(host, d));
    // No voltage changes here, yet cell 3 must disappear from both lists.
    d.cell_count = 2;
    ASSERT_TRUE(cache_device_save_bat_json(host, d));
    // The third cell's values are still in the block, so raising the count again must bring back
    // the text of the fourth save exactly.
    d.cell_count = 3;
    ASSERT_TRUE(cache_device_save_bat_json(host, d));
    const auto w = cache_writes(*host);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0].payload, escaped(kCellDocument));
    EXPECT_EQ(w[1].payload, w[0].payload);
    // Cells are numbered from 1 in the document, so index 1 in the block is n 2 here.
    EXPECT_NE(w[2].payload.find("{\"n\":2,\"v\":1.5}"), std::string::npos);
    EXPECT_NE(w[3].payload.find("{\"n\":3,\"v\":2.25}"), std::string::npos);
    EXPECT_EQ(w[4].payload.find("\"n\":3"), std::string::npos);
    EXPECT_EQ(w[5].payload, w[3].payload);
}
