// The status documents are written straight into a text buffer and rewritten only when what they
// show changes. These tests hold the writers to the JSON library's own output, and a document kept
// from earlier frames to the one a fresh save of the same block writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "remote/StatusCache.h"
#include "services/StatusText.h"
#include "support/RecordingHost.h"

namespace {

std::string utf8(unsigned cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string quoted(const std::string& text) {
    std::string out;
    json_quote_append(out, text);
    return out;
}

std::string library_round3(double v) {
    return Json::valueToString(round3(v), 3, Json::PrecisionType::decimalPlaces);
}

std::string round3_text(double v) {
    std::string out;
    json_round3_append(out, v);
    return out;
}

// What the host was handed for one key by the last save.
std::string last_payload(const RecordingHost& host, const std::string& key) {
    std::string text;
    for (const auto& c : host.calls_of(RecordingHost::Kind::SetCache))
        if (c.key == key) text = c.payload;
    return text;
}

// The three documents of `block` as a save on a thread of its own writes them: with nothing kept
// from earlier saves.
std::vector<std::string> fresh_documents(const QBMS_F_Data_t& block, const cache_work_mode_state& mode) {
    std::vector<std::string> docs;
    std::thread([&] {
        auto host = std::make_shared<RecordingHost>();
        QBMS_F_Data_t copy = block;
        cache_device_save(host, copy, mode);
        for (const auto& c : host->calls_of(RecordingHost::Kind::SetCache)) docs.push_back(c.payload);
    }).join();
    return docs;
}

}  // namespace

TEST(DocumentWriters, QuotesEveryCharacterAsTheCompactWriter) {
    std::vector<std::string> texts = {"", "plain", "say \"hi\"\\", "\b\f\n\r\t", std::string("\0x\x1f\x7f", 4),
                                      "放电仪", "25℃", "a/b</c>"};
    for (unsigned cp = 1; cp < 0x110000; cp += (cp < 0x10000 ? 1 : 97)) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        texts.push_back(utf8(cp));
    }
    // Byte sequences that are not UTF-8: cut short, stray continuation bytes, overlong forms, surrogates.
    for (const char* bad : {"\xE6\x94", "\x80", "x\xC0\x80y", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\xE6\x94\xBE\xE7"})
        texts.push_back(bad);
    std::mt19937 rng(7);
    for (int k = 0; k < 2000; ++k) {
        std::string s(rng() % 12, '\0');
        for (char& c : s) c = static_cast<char>(rng() % 256);
        texts.push_back(s);
    }
    for (const std::string& t : texts) ASSERT_EQ(quoted(t), json_quote(t)) << "text of " << t.size() << " bytes";
}

TEST(DocumentWriters, CellVoltagesAsTheStreamWriterPrintsThem) {
    std::vector<double> values = {0.0,     -0.0,    0.0004,   -0.0004, 0.0005,  -0.0005, 0.00049999, 2.0,
                                  1.95,    2.0713,  -1.5,     10.0,    999.9995, 1234567.8915, 3.6e9,  1e13,
                                  -1e13,   std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::denorm_min()};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> cells(-5.0, 5.0), wide(-1e6, 1e6);
    for (int k = 0; k < 20000; ++k) values.push_back(static_cast<float>(cells(rng)));
    for (int k = 0; k < 2000; ++k) values.push_back(wide(rng));
    for (double v : values) ASSERT_EQ(round3_text(v), library_round3(v)) << v;
}

TEST(DocumentWriters, NumbersAsPrintfPrintsThem) {
    // The documents' numbers are printf's "%.3f" without trailing zeros; the writer counts most of them
    // in integers. Every kind of value is held to printf's text: ties (exact ones, which go to the even
    // thousandth, and their neighbours), both zeros, the ends of the range and beyond, values of every
    // exponent.
    auto printf_text = [](double v) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.3f", v);
        std::string s(text);
        if (s.find('.') != std::string::npos) {
            while (!s.empty() && s.back() == '0') s.pop_back();
            if (!s.empty() && s.back() == '.') s.pop_back();
        }
        if (s == "-0") s = "0";
        return s;
    };
    auto written = [](double v) {
        char text[kNumberTextMax];
        return std::string(text, number_text_write(text, v));
    };
    std::vector<double> values = {0.0,        -0.0,     0.0005,   -0.0005,  0.0625,   -0.0625, 1.0625,
                                  0.1875,     2.0005,   0.00049999, 999.9995, 53.2f,   1.95f,   -594.125,
                                  1e12,       -1e12,    999999999999.9995, 1e15, 1e300, -1e300,
                                  std::numeric_limits<double>::max(), std::numeric_limits<float>::max(),
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(13);
    for (int k = 0; k < 20000; ++k) {
        // Exact ties k/2^n with an odd thousandth half, and the doubles next to them.
        const double tie = static_cast<double>(rng() % 2000000) / 16.0 + 0.0625 * static_cast<double>(rng() % 2);
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(std::nextafter(tie, 1e9));
        values.push_back(-tie);
        // Thousandths and a half, as the nearest double.
        values.push_back(static_cast<double>(rng() % 100000000) / 1000.0 + 0.0005);
        // Any float and any double.
        const uint32_t fbits = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &fbits, sizeof(f));
        values.push_back(f);
        const uint64_t dbits = rng();
        double d;
        std::memcpy(&d, &dbits, sizeof(d));
        values.push_back(d);
        // Values a document shows.
        values.push_back(static_cast<float>(std::uniform_real_distribution<double>(-2000.0, 2000.0)(rng)));
    }
    for (double v : values) ASSERT_EQ(written(v), printf_text(v)) << std::hexfloat << v;
}

TEST(DocumentWriters, CellDocumentAsTheLibraryBuildsIt) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> volts(1.7f, 4.3f);
    for (uint32_t count : {0u, 1u, 24u, 479u, 480u, 600u}) {
        QBMS_F_Data_t d;
        d.cell_count = count;
        for (int i = 0; i < 480; ++i) {
            d.cell_voltage[i] = volts(rng);
            d.cell_start_voltage[i] = i % 7 == 0 ? -0.0001f : volts(rng);
        }
        auto host = std::make_shared<RecordingHost>();
        ASSERT_TRUE(cache_device_save_bat_json(host, d));

        // The document as the Part builds it: a JSON value, written with precision 3.
        cache_bat_data_t cells;
        qbms_to_cache_bat(&d, &cells);
        Json::Value inner(Json::objectValue);
        inner["总节数"] = Json::UInt(count < 480 ? count : 480);
        inner["单体实时电压"] = cell_voltage_array(cells, false);
        inner["单体起始电压"] = cell_voltage_array(cells, true);
        Json::Value doc(Json::objectValue);
        doc["电池电压数据"] = inner;
        Json::StreamWriterBuilder b;
        b["precision"] = 3;
        b["precisionType"] = "decimal";
        b["indentation"] = "";
        EXPECT_EQ(last_payload(*host, "24576"), Json::writeString(b, doc)) << count;
    }
}

TEST(DocumentWriters, ParameterObjectsAsTheOrderedBuilders) {
    // The documents' parameter objects and the ordered-object builders share one definition; the
    // numbers of both go through the same format.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (int k = 0; k < 300; ++k) {
        QBMS_F_Data_t d;
        d.device_model = 0;
        d.work_kind = 1;
        d.voltage_channel[1] = value(rng);
        d.current_channel[3] = k % 5 == 0 ? -0.0002f : value(rng);
        d.voltage_channel_select[0] = 1;
        d.current_channel_select[0] = 3;
        d.dsg_saved_capacity = value(rng);
        d.dsg_run_capacity = value(rng);
        d.dsg_saved_time = static_cast<uint32_t>(rng() % 400000);
        d.board_temperature = value(rng);
        d.cell_min_voltage = value(rng);
        d.cell_voltage_diff = value(rng);
        d.dsg_stop_reason = rng() % 300;
        cache_work_mode_state mode;
        mode.device_state = static_cast<int32_t>(rng() % 12);
        auto host = std::make_shared<RecordingHost>();
        ASSERT_TRUE(cache_device_save(host, d, mode));

        cache_dsg_data_t record;
        std::memset(static_cast<void*>(&record), 0, sizeof(record));
        qbms_to_cache_dsg(&d, &record);
        ordered_json params;
        build_discharge_params(params, record, "1");
        const std::string object = ordered_json_to_string(params);
        const std::string doc = last_payload(*host, "4096");
        // The builders' object, without its closing brace, is the start of the document's one (the
        // fan's two members follow it there).
        EXPECT_NE(doc.find(object.substr(0, object.size() - 1) + ","), std::string::npos) << doc << "\n" << object;
    }
}

TEST(DocumentWriters, KeptDocumentsFollowEveryChangeOfTheBlock) {
    // A block changed frame by frame, field by field: after each change the documents handed to the
    // host equal those of a save with nothing kept.
    std::mt19937 rng(9);
    for (uint8_t model : {0, 1, 2, 4, 5, 11}) {
        SCOPED_TRACE(static_cast<int>(model));
        QBMS_F_Data_t d;
        d.device_model = model;
        d.cell_count = 8;
        cache_work_mode_state mode;
        auto host = std::make_shared<RecordingHost>();
        for (int frame = 0; frame < 400; ++frame) {
            switch (rng() % 16) {
                case 0: d.time_stamp[rng() % 7] = static_cast<uint8_t>(rng()); break;
                case 1: mode.device_state = static_cast<int32_t>(rng() % 12); break;
                case 2: d.fan_state = static_cast<int32_t>(rng() % 3); break;
                case 3: mode.fan_countdown = rng() % 1200; break;
                case 4: d.voltage_channel[rng() % 13] = static_cast<float>(rng() % 1000) / 10.0f; break;
                case 5: d.current_channel[rng() % 13] = static_cast<float>(rng() % 1000) / 10.0f; break;
                case 6: d.work_kind = static_cast<uint8_t>(rng() % 7); break;
                case 7: d.dsg_run_capacity = static_cast<float>(rng() % 100) / 7.0f; break;
                case 8: d.chg_run_time = rng() % 10000; break;
                case 9: d.cell_voltage[rng() % 8] = static_cast<float>(rng() % 4000) / 1000.0f; break;
                case 10: d.cell_start_voltage[rng() % 8] = static_cast<float>(rng() % 4000) / 1000.0f; break;
                case 11: d.cell_count = rng() % 9; break;
                case 12: d.save_interval = rng() % 5; break;
                case 13: d.storage_location = static_cast<uint8_t>(rng() % 2); break;
                case 14: d.cycle_current = rng() % 4; d.online_voltage = static_cast<float>(rng() % 300); break;
                default: d.dsg_module_current[rng() % 20] = static_cast<float>(rng() % 50); break;  // not shown
            }
            host->clear_calls();
            cache_device_save(host, d, mode);
            std::vector<std::string> kept;
            for (const auto& c : host->calls_of(RecordingHost::Kind::SetCache)) kept.push_back(c.payload);
            ASSERT_EQ(kept, fresh_documents(d, mode)) << "frame " << frame;
        }
    }
}
