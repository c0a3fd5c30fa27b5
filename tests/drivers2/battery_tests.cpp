/*
 * Runs the cell-monitor drivers against a recording host and a data block, and checks return
 * codes, exact host calls, log lines and decoded cells. A driver is first bound to an id, host and
 * block with battery_set_driver, then given its cell count by battery_init or
 * battery_update_total. After that its commands go out through the host, and battery_get_data
 * fills the block from a frame or, for the test monitor, from files. Host calls and log lines pile
 * up within a test, so steps that compare a whole trace clear the host first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "Drivers2Fixture.h"
#include "drivers/battery/BatteryFactory.h"
#include "drivers/battery/BatteryHuasuN600A0.h"
#include "drivers/battery/BatteryQNR.h"
#include "drivers/battery/BatteryTest.h"

namespace {
// Must not be 0, since the drivers send nothing to data id 0. The expected traces below spell this
// id out as 9.
constexpr uint32_t kMonitorId = 9;

// Exposes the protected counters of a driver for the checks.
template <typename Driver>
struct Probe : Driver {
    // The this-> is required: the base class depends on the template parameter, so an unqualified
    // member name would not be looked up in it.
    uint16_t total() const { return this->total_bat_num; }
    uint16_t group() const { return this->group_; }
    uint16_t version() const { return this->version_; }
};

// The test framework builds a new fixture for each test, so every test starts with an empty host,
// block and log. The log is declared last and therefore destroyed first, which puts the previous
// logger back while the host and block still exist.
struct MonitorFixture : ::testing::Test {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t block;
    LogCapture log;
};

// A QNR monitor frame of `len` bytes whose cell k (from 0) holds 3.0 + k / 1000.
Frame qnr_frame(size_t len = BatteryQNR::kFullFrameLength) {
    // Cell k sits at byte 4 + 4k as a float, so 480 cells end at byte 1924. The loop also stops at
    // the last cell that fits whole into a shorter frame. Each cell has its own value, which makes
    // a shifted or swapped cell visible.
    Frame f(len);
    for (size_t k = 0; k < 480 && 4 + 4 * k + 4 <= len; ++k) f.f32(4 + 4 * k, 3.0f + k / 1000.0f);
    return f;
}
}  // namespace

TEST(BatteryBase, TotalIsTheProductCappedAt480) {
    // 25 x 20 is 500 and 300 x 300 is 90000, more than 16 bits hold; both come out as 480, the
    // number of cells in the block. A zero factor gives 0, which the decoders treat as no layout.
    struct Case {
        uint16_t per_group, groups, total;
    } cases[] = {{24, 20, 480}, {25, 20, 480}, {0, 7, 0}, {7, 0, 0}, {300, 300, 480}, {16, 2, 32}, {480, 1, 480}};
    for (const auto& c : cases) {
        Probe<BatteryQNR> driver;
        driver.battery_update_total(c.per_group, c.groups);
        EXPECT_EQ(driver.total(), c.total) << c.per_group << " x " << c.groups;
    }
}

TEST_F(MonitorFixture, SetDriverRefusesAnEmptyServiceOrBlock) {
    auto driver = BatteryFactory::create_battery("qnrmcc");
    driver->battery_set_driver(kMonitorId, nullptr, &block);
    EXPECT_EQ(log.count(spdlog::level::err, "battery_set_driver: dm is nullptr"), 1);
    // This call passes a valid host, yet the driver must stay unbound as a whole: the zero call
    // count at the end shows that the host was not kept from the half-valid binding.
    driver->battery_set_driver(kMonitorId, host, nullptr);
    EXPECT_EQ(log.count(spdlog::level::err, "battery_set_driver: cData is nullptr"), 1);
    // Still unbound: the frame is refused, and no command reaches the host.
    Frame f = qnr_frame();
    EXPECT_EQ(driver->battery_get_data(0, f.data(), f.len()), -1);
    EXPECT_EQ(driver->battery_init(24, 1, 24, 1, 0, 0), 1);
    EXPECT_EQ(driver->battery_set_info(64, 90, 0, 0), 1);
    // Only the sign is checked, because battery_get_info returns the monitor's own answer when it
    // succeeds and a negative value when it fails.
    EXPECT_LT(driver->battery_get_info(60, 0), 0);
    EXPECT_EQ(host->call_count(), 0u);
}

TEST(BatteryFactory, KeyTable) {
    LogCapture log;
    struct Case {
        const char* key;
        const char* model;
    } good[] = {{"qnrmcc", "qnrmcc"},
                {"QNRMCC", "qnrmcc"},
                {"qnrmcccm02n600a0", "qnrmcccm02n600a0"},
                {"QNRMCCCM02N600A0", "qnrmcccm02n600a0"},
                {"BAT-TEST", "BAT-TEST"},
                {"battery_test", "BAT-TEST"}};
    // Several keys lead to one model, and get_model returns the model's fixed spelling whatever
    // key was used. The creation log for "QNRMCC", checked next, shows the key as it was passed.
    for (const auto& c : good) EXPECT_EQ(BatteryFactory::create_battery(c.key)->get_model(), c.model);
    EXPECT_TRUE(log.has(spdlog::level::info, "++++++++++++++++++++ create_battery_qnr,model=QNRMCC ++++++++++++++++++++"));
    EXPECT_TRUE(log.has(spdlog::level::info,
                        "++++++++++++++++++++ create_battery_qnrmcccm02n600a0,model=qnrmcccm02n600a0 "
                        "++++++++++++++++++++"));
    EXPECT_TRUE(
        log.has(spdlog::level::info, "++++++++++++++++++++ create_battery_test,model=BAT-TEST ++++++++++++++++++++"));
    // Keys are matched as whole strings and not case-folded: mixed case fails, and so do
    // "bat-test" and "BATTERY_TEST", although both aliases exist in the other case. "qnrkd" is a
    // key of the relay factory.
    for (const char* key : {"QnrMcc", "bat-test", "BATTERY_TEST", "qnrmcccm02n600A0", "", "qnrkd"}) {
        try {
            BatteryFactory::create_battery(key);
            ADD_FAILURE() << "accepted " << key;
        } catch (const std::invalid_argument& e) {
            // The exception is caught by hand because the message matters too: it has to end with
            // the rejected key.
            EXPECT_EQ(std::string(e.what()), std::string("不支持的电池监测模块型号：") + key);
        }
    }
}

// ---- QNR monitor -------------------------------------------------------------------------------

TEST_F(MonitorFixture, QnrLayoutCommand) {
    // The number field is the total divided by the cells per module: 24 x 20 / 24 is 20. With 0
    // cells per module it is 0 rather than a division by zero. Number is then cut to 8 bits, so
    // 480 modules become 480 - 256 = 224.
    struct Case {
        uint16_t per_group, groups, per_module, direction;
        uint16_t total;
        std::string payload;
    } cases[] = {
        {24, 20, 24, 1, 480, "{\"direction\":1,\"number\":20,\"section\":24}\\n"},
        {24, 1, 0, 0, 24, "{\"direction\":0,\"number\":0,\"section\":0}\\n"},
        {480, 1, 1, 0, 480, "{\"direction\":0,\"number\":224,\"section\":1}\\n"},  // 480 kept to 8 bits
        {16, 3, 16, 2, 48, "{\"direction\":2,\"number\":3,\"section\":16}\\n"},
    };
    for (const auto& c : cases) {
        Probe<BatteryQNR> driver;
        driver.battery_set_driver(kMonitorId, host, &block);
        // The rows share the fixture's host, so the previous row's calls have to go before the
        // trace is compared.
        host->clear_calls();
        // 77 and 88 are the version and group arguments. This driver leaves them out of its layout
        // command, so neither may appear in the payload.
        EXPECT_EQ(driver.battery_init(c.per_group, c.groups, c.per_module, c.direction, 77, 88), 0);
        EXPECT_EQ(driver.total(), c.total);
        EXPECT_EQ(host->trace(), (std::vector<std::string>{"busy 9 1", "write 9 68 " + c.payload + " n=5", "busy 9 0"}));
    }
    EXPECT_TRUE(log.has(spdlog::level::info,
                        "QNRMCC ID:9设置每组：24节，总共：20 组，需要：20个监测模块，每个模块支持：24节"));
    EXPECT_TRUE(log.has(spdlog::level::info, "MCC模块,设置信息成功,返回码为:0"));
}

TEST_F(MonitorFixture, QnrSetAndReadCommands) {
    auto driver = BatteryFactory::create_battery("qnrmcc");
    driver->battery_set_driver(kMonitorId, host, &block);

    // Three different codes show which one is reported: after the third failed try the call
    // returns 1, and the log carries -3.
    host->script_writes({-1, -2, -3});
    EXPECT_EQ(driver->battery_set_info(64, 90, 5, 6), 1);
    EXPECT_EQ(host->trace(), (std::vector<std::string>{"busy 9 1", "write 9 64 [5A 00] n=5", "busy 9 0", "busy 9 1",
                                                       "write 9 64 [5A 00] n=5", "busy 9 0", "busy 9 1",
                                                       "write 9 64 [5A 00] n=5", "busy 9 0"}));
    EXPECT_TRUE(log.has(spdlog::level::err, "MCC模块,设置信息失败,返回码为:-3"));

    host->clear_calls();
    // The positive 4 ends the retries as a success. These monitor drivers treat only negative
    // results as failures, unlike the FSB and KWI-bus helpers, where any non-zero result is a
    // refusal.
    host->script_writes({-1, 4});
    EXPECT_EQ(driver->battery_set_info(52, 0x1234, 0, 0), 0);
    EXPECT_EQ(host->writes().size(), 2u);
    EXPECT_EQ(RecordingHost::hex(host->writes()[1].payload), "34 12");

    host->clear_calls();
    host->script_writes({80});
    // A read passes the host's result straight to the caller, so 80 is the return value and not a
    // status. Its payload is two zero bytes.
    EXPECT_EQ(driver->battery_get_info(60, 0), 80);  // the monitor's answer
    EXPECT_EQ(host->trace(), (std::vector<std::string>{"busy 9 1", "write 9 60 [00 00] n=2", "busy 9 0"}));
    EXPECT_TRUE(log.has(spdlog::level::info, "MCC 模块 下发读取命令:id:9"));
    EXPECT_TRUE(log.has(spdlog::level::info, "MCC模块:9 下发命令:60成功，返回码为:80"));

    host->clear_calls();
    host->script_writes({-7});
    EXPECT_EQ(driver->battery_get_info(50, 3), -7);  // read once, no retry
    EXPECT_EQ(host->writes().size(), 1u);
    EXPECT_TRUE(log.has(spdlog::level::err, "MCC模块:9 下发命令:50失败，错误码为:-7"));
}

TEST_F(MonitorFixture, QnrMonitorWords) {
    auto driver = BatteryFactory::create_battery("qnrmcc");
    driver->battery_set_driver(kMonitorId, host, &block);
    driver->battery_init(16, 1, 16, 0, 0, 0);
    Frame f = qnr_frame();
    // Bytes 1924 and 1925 form the info word with the high byte first, 0x01 x 256 + 0x02 = 258,
    // although the cells and factors of the same frame are little-endian. Byte 1927 is an offset
    // to 4250: 80 gives 4330.
    f.u8(1924, 0x01).u8(1925, 0x02).u8(1927, 80);
    ASSERT_EQ(driver->battery_get_data(0, f.data(), f.len()), 16);
    EXPECT_EQ(block.cell_monitor_info, 258u);
    EXPECT_EQ(block.cell_monitor_frequency, 4330u);  // 433.0 MHz
    // The largest offset gives 4250 + 255 = 4505, so the byte is taken as unsigned.
    f.u8(1927, 255);
    ASSERT_EQ(driver->battery_get_data(0, f.data(), f.len()), 16);
    EXPECT_EQ(block.cell_monitor_frequency, 4505u);
}

// The cell count comes from the layout that was sent, and from the frame's two factors only
// without one: 16 x 1 wins over 9 x 9, while 16 x 2 counts 32 and 40 x 20 is capped to 480. The
// index shifts the target by whole layouts: 240 cells at index 1 fill cells 240 to 479, but 300
// cells would end at 600, so that frame is refused with -3.
TEST_F(MonitorFixture, QnrCellDecode) {
    struct Case {
        uint16_t per_group, groups;  // 0 x 0: no layout, the frame's factors apply
        uint16_t factor1, factor2;
        uint8_t index;
        int result;
    } cases[] = {
        {24, 1, 0, 0, 0, 24},   {24, 20, 0, 0, 0, 480}, {16, 1, 9, 9, 0, 16},  {0, 0, 16, 2, 0, 32},
        {0, 0, 40, 20, 0, 480}, {0, 0, 0, 5, 0, -2},    {300, 1, 0, 0, 1, -3}, {240, 1, 0, 0, 1, 240},
    };
    for (const auto& c : cases) {
        QBMS_F_Data_t blk;
        // No cell of the frame is negative, so -1 marks a cell the decoder did not touch, both
        // outside the target range and after a refusal.
        for (int k = 0; k < 480; ++k) blk.cell_voltage[k] = -1.0f;
        auto driver = BatteryFactory::create_battery("qnrmcc");
        driver->battery_set_driver(kMonitorId, host, &blk);
        if (c.per_group) driver->battery_init(c.per_group, c.groups, c.per_group, 0, 0, 0);
        Frame f = qnr_frame();
        // The two factors take bytes 1929 to 1932 and so close the full frame of 1933 bytes.
        f.u16(1929, c.factor1).u16(1931, c.factor2);
        ASSERT_EQ(driver->battery_get_data(c.index, f.data(), f.len()), c.result) << c.per_group << "/" << c.factor1;
        if (c.result < 0) {
            for (int k = 0; k < 480; ++k) ASSERT_EQ(blk.cell_voltage[k], -1.0f);
            continue;
        }
        // Only the place in the block moves with the index. The values still come from the first
        // cells of the frame, hence k - start in the expected value.
        const int start = c.index * c.result;
        for (int k = 0; k < 480; ++k) {
            const float expected = k >= start && k < start + c.result ? 3.0f + (k - start) / 1000.0f : -1.0f;
            ASSERT_EQ(blk.cell_voltage[k], expected) << "cell " << k;  // copied bit for bit
        }
    }
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: total_bat_num 为 0"));
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: index:1 total:300 越界"));
}

TEST_F(MonitorFixture, QnrShortFramesLeaveTheBlockAlone) {
    auto driver = BatteryFactory::create_battery("qnrmcc");
    driver->battery_set_driver(kMonitorId, host, &block);
    driver->battery_init(24, 20, 24, 0, 0, 0);
    Frame f = qnr_frame();
    // The monitor bytes are set to non-zero values so that a refused frame whose words were stored
    // anyway would change the block.
    f.u8(1924, 1).u8(1927, 9);
    const auto before = block_bytes(block);
    struct Case {
        int len;
        // Less than the 4-byte header, zero or a negative length gives -1; a header with too few
        // cells behind it gives -4. The buffer keeps its full size throughout and only the stated
        // length changes.
        int result;
    } cases[] = {{0, -1}, {-5, -1}, {3, -1}, {4, -4}, {68, -4}, {1923, -4}};  // 480 cells need 1924 bytes
    for (const auto& c : cases) {
        EXPECT_EQ(driver->battery_get_data(0, f.data(), c.len), c.result) << c.len;
        EXPECT_EQ(block_bytes(block), before) << c.len;
    }
    EXPECT_EQ(driver->battery_get_data(0, nullptr, 100), -1);
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: len:3 不足报文头"));
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: null pointer or invalid len:0"));
    // The same buffer is accepted at its full length, so the refusals above came from the length
    // alone.
    EXPECT_EQ(driver->battery_get_data(0, f.data(), BatteryQNR::kFullFrameLength), 480);
}

// A frame is taken when it holds the cells of the layout: 4 + 4 x cells bytes. Only a frame of the
// full length carries the monitor's words (kept otherwise) and the factors that count the cells when
// no layout was sent (so a shorter frame counts nothing then).
TEST_F(MonitorFixture, QnrFrameThatHoldsTheLayoutsCellsIsTaken) {
    // 16 cells need 4 + 16 x 4 = 68 bytes, so 67 fails. For 240 cells at index 1 the limit is
    // 1924, counted up to cell 480, even though the values come from the frame's first cells.
    // Without a layout, 1932 bytes lack the last factor byte and give -2, while 1933 allow 16 x 2
    // = 32 cells.
    struct Case {
        uint16_t per_group;  // 0: no layout
        uint8_t index;
        int len;
        int result;
        bool words;  // the monitor's words taken from the frame
    } cases[] = {
        {16, 0, 68, 16, false},   {16, 0, 67, -4, false},   {16, 0, 1933, 16, true},
        {480, 0, 1924, 480, false}, {480, 0, 1923, -4, false}, {240, 1, 1924, 240, false},
        {240, 1, 1923, -4, false}, {0, 0, 1932, -2, false},  {0, 0, 1933, 32, true},
    };
    for (const auto& c : cases) {
        QBMS_F_Data_t blk;
        // The presets differ from the 258 and 4330 in the frame, so the checks can tell words that
        // were kept from words that were taken.
        blk.cell_monitor_info = 7;
        blk.cell_monitor_frequency = 4300;
        for (int k = 0; k < 480; ++k) blk.cell_voltage[k] = -1.0f;
        auto driver = BatteryFactory::create_battery("qnrmcc");
        driver->battery_set_driver(kMonitorId, host, &blk);
        if (c.per_group) driver->battery_init(c.per_group, 1, c.per_group, 0, 0, 0);
        Frame f = qnr_frame();
        f.u8(1924, 0x01).u8(1925, 0x02).u8(1927, 80).u16(1929, 16).u16(1931, 2);
        ASSERT_EQ(driver->battery_get_data(c.index, f.data(), c.len), c.result) << c.per_group << "/" << c.len;
        EXPECT_EQ(blk.cell_monitor_info, c.words ? 258u : 7u) << c.len;
        EXPECT_EQ(blk.cell_monitor_frequency, c.words ? 4330u : 4300u) << c.len;
        // For a refused frame the range is empty, so the loop below expects -1 in every cell.
        const int start = c.result > 0 ? c.index * c.result : 0;
        const int end = c.result > 0 ? start + c.result : 0;
        for (int k = 0; k < 480; ++k) {
            const float expected = k >= start && k < end ? 3.0f + (k - start) / 1000.0f : -1.0f;
            ASSERT_EQ(blk.cell_voltage[k], expected) << c.len << " cell " << k;
        }
    }
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: len:67 不足实际电压数据"));
}

// ---- Huasu N600A0 -------------------------------------------------------------------------------

TEST_F(MonitorFixture, HuasuLayoutCommand) {
    Probe<BatteryHuasuN600A0> driver;
    driver.battery_set_driver(kMonitorId, host, &block);
    // The arguments end with version 3 and group 5, and here both go into the payload. The section
    // is the 16 cells per group; the 8 cells per module do not show up in the command.
    EXPECT_EQ(driver.battery_init(16, 2, 8, 0, 3, 5), 0);
    EXPECT_EQ(driver.total(), 32);
    EXPECT_EQ(driver.version(), 3);
    EXPECT_EQ(driver.group(), 5);
    EXPECT_EQ(host->trace(),
              (std::vector<std::string>{"busy 9 1",
                                        "write 9 68 {\"direction\":0,\"group\":5,\"number\":1,\"section\":16,"
                                        "\"version\":3}\\n n=5",
                                        "busy 9 0"}));
    EXPECT_TRUE(log.has(spdlog::level::info, "HUASU N600模块, ID:9，总共：32 节，版本号：3，组地址：5"));
    EXPECT_TRUE(log.has(spdlog::level::info, "HUASU N600模块,设置信息成功,返回码为:0"));

    host->clear_calls();
    // Every write now fails, so the command is tried three times with one error line each, and a
    // single warning follows for the whole call.
    host->set_write_default(-1);
    EXPECT_EQ(driver.battery_init(24, 1, 24, 1, 2, 1), 1);
    EXPECT_EQ(host->writes().size(), 3u);
    EXPECT_EQ(log.count(spdlog::level::err, "HUASU N600模块,设置信息失败,返回码为:-1"), 3);
    EXPECT_TRUE(log.has(spdlog::level::warn, "battery_init error"));

    host->clear_calls();
    // A positive result counts as success in this driver too: setting turns it into 0, while
    // reading hands back the 2 itself.
    host->set_write_default(2);
    EXPECT_EQ(driver.battery_set_info(64, 3, 0, 0), 0);
    EXPECT_EQ(RecordingHost::hex(host->writes()[0].payload), "03 00");
    EXPECT_EQ(driver.battery_get_info(60, 0), 2);
    EXPECT_TRUE(log.has(spdlog::level::info, "HUASU N600模块, 下发读取命令:id:9"));
}

TEST_F(MonitorFixture, HuasuMillivoltCells) {
    Probe<BatteryHuasuN600A0> driver;
    driver.battery_set_driver(kMonitorId, host, &block);
    driver.battery_init(4, 1, 4, 0, 1, 1);
    // Both words are preset because a decoded frame of this type clears them to 0, unlike a short
    // QNR frame, which keeps them.
    block.cell_monitor_info = 258;
    block.cell_monitor_frequency = 4330;
    // This is the first cell past the 4-cell layout; it must still hold 9.0 after the decode.
    block.cell_voltage[4] = 9.0f;
    Frame f(18);
    // Each cell is a little-endian word in millivolts after a 10-byte header: 0x10, 0x0D is 0x0D10
    // = 3344, so 3.344 V. Four cells make the frame 10 + 4 x 2 = 18 bytes long.
    const uint8_t cells[8] = {0x10, 0x0D, 0x2E, 0x0D, 0x34, 0x0D, 0x00, 0x00};
    for (int i = 0; i < 8; ++i) f.u8(10 + i, cells[i]);
    // If the index of 3 counted, the values would land in cells 12 to 15 instead of 0 to 3.
    ASSERT_EQ(driver.battery_get_data(3, f.data(), f.len()), 4);  // the index is not used
    EXPECT_FLOAT_EQ(block.cell_voltage[0], 3.344f);
    EXPECT_FLOAT_EQ(block.cell_voltage[1], 3.374f);
    EXPECT_FLOAT_EQ(block.cell_voltage[2], 3.380f);
    EXPECT_EQ(block.cell_voltage[3], 0.0f);
    EXPECT_EQ(block.cell_voltage[4], 9.0f);
    EXPECT_EQ(block.cell_monitor_info, 0u);
    EXPECT_EQ(block.cell_monitor_frequency, 0u);
}

TEST_F(MonitorFixture, HuasuFrameLengthByCellCount) {
    // The frame needs 10 + 2 x cells bytes: 58 for the assumed 24 cells, 970 for 480 and 12 for
    // one. A length of 9 misses the header, and 10 has the header but no cells; both return -1,
    // with different log lines.
    struct Case {
        uint16_t total;  // 0: never initialised, 24 cells assumed
        int len;
        int result;
    } cases[] = {
        {0, 58, 24},   {0, 57, -1},   {480, 970, 480}, {480, 969, -1}, {24, 9, -1},
        {24, 10, -1},  {1, 12, 1},    {1, 11, -1},
    };
    for (const auto& c : cases) {
        QBMS_F_Data_t blk;
        blk.cell_monitor_info = 258;
        for (int k = 0; k < 480; ++k) blk.cell_voltage[k] = -1.0f;
        Probe<BatteryHuasuN600A0> driver;
        driver.battery_set_driver(kMonitorId, host, &blk);
        // Sets the count directly, without sending a layout command to the host.
        if (c.total) driver.battery_update_total(c.total, 1);
        Frame f(970);
        for (int k = 0; k < 480; ++k) f.u16(10 + 2 * k, static_cast<uint16_t>(3000 + k));
        // Taken after the presets, so a refused frame that cleared the info word or wrote a cell
        // would show as a difference.
        const auto before = block_bytes(blk);
        ASSERT_EQ(driver.battery_get_data(0, f.data(), c.len), c.result) << c.total << "/" << c.len;
        if (c.result < 0) {
            EXPECT_EQ(block_bytes(blk), before);
            continue;
        }
        for (int k = 0; k < 480; ++k) {
            const float expected = k < c.result ? (3000 + k) / 1000.0f : -1.0f;
            ASSERT_FLOAT_EQ(blk.cell_voltage[k], expected) << "cell " << k;
        }
    }
    // An unset count is logged as an error but does not stop the decode: the row of 58 bytes still
    // returns 24.
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: total_bat_num 为 0"));
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: len:9 不足报文头"));
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: len:969 不足实际电压数据"));
}

// ---- test monitor ---------------------------------------------------------------------------------

TEST_F(MonitorFixture, TestMonitorLaysOutOneFilePerCell) {
    // Has to exist before the driver touches its files, because it points the board root at a
    // temporary folder and puts the old setting back when the test ends.
    BoardRoot root;
    const std::string dir = root.at("/tmp/corvane/test/battery/");
    ASSERT_TRUE(SimulationFilesProbe::mkdirs(dir));
    write_file(dir + "voltage", "stale");
    // Number 200 lies outside the 48 cells of the layout. The initialisation has to clear
    // leftovers of a larger layout and the file without a number, and not merely overwrite its own
    // files.
    write_file(dir + "voltage_200", "stale");

    Probe<BatteryTest> driver;
    // Set before the initialisation, which picks the voltage written into the new files from the
    // battery type; type 2 gives 13.2.
    block.battery_type = 2;
    driver.battery_set_driver(kMonitorId, host, &block);
    EXPECT_EQ(driver.battery_init(24, 2, 0, 0, 0, 0), 0);
    EXPECT_EQ(driver.total(), 48);
    // This driver takes its group from the number of groups, 2, and not from the last argument,
    // which is 0 here.
    EXPECT_EQ(driver.group(), 2);
    for (int n = 1; n <= 48; ++n) ASSERT_EQ(read_file(dir + "voltage_" + std::to_string(n)), "13.2") << n;
    EXPECT_EQ(::access((dir + "voltage_49").c_str(), F_OK), -1);
    EXPECT_EQ(::access((dir + "voltage").c_str(), F_OK), -1);
    EXPECT_EQ(::access((dir + "voltage_200").c_str(), F_OK), -1);
    EXPECT_TRUE(log.has(spdlog::level::info, "BatteryTest battery_init: bat_num=24 group=2 total=48"));

    // Edited cells reach the block; the frame plays no part.
    write_file(dir + "voltage_5", "2.05");
    // Text without a number reads as 0, whereas an empty or missing file falls back to 3.2, so the
    // two kinds of bad file can be told apart in the block.
    write_file(dir + "voltage_6", "abc");
    write_file(dir + "voltage_7", "");
    ::unlink((dir + "voltage_8").c_str());
    ASSERT_EQ(driver.battery_get_data(0, nullptr, 0), 48);
    EXPECT_FLOAT_EQ(block.cell_voltage[0], 13.2f);
    EXPECT_FLOAT_EQ(block.cell_voltage[4], 2.05f);
    EXPECT_FLOAT_EQ(block.cell_voltage[5], 0.0f);  // no number
    EXPECT_FLOAT_EQ(block.cell_voltage[6], 3.2f);  // empty
    EXPECT_FLOAT_EQ(block.cell_voltage[7], 3.2f);  // missing
    // Both words are fixed values of the test monitor, since there is no frame to take them from.
    EXPECT_EQ(block.cell_monitor_info, 258u);
    EXPECT_EQ(block.cell_monitor_frequency, 4350u);
    EXPECT_EQ(host->call_count(), 0u);
}

TEST_F(MonitorFixture, TestMonitorDefaultVoltageByBatteryType) {
    BoardRoot root;
    // Type 9 has no voltage of its own and gets the 2.2 of type 0. It comes right after 4.2 in the
    // same folder, so a file left from the previous row would fail the check.
    const std::pair<uint8_t, const char*> cases[] = {{0, "2.2"}, {1, "6.6"}, {2, "13.2"},
                                                     {3, "3.8"}, {4, "4.2"}, {9, "2.2"}};
    for (const auto& c : cases) {
        block.battery_type = c.first;
        auto driver = BatteryFactory::create_battery("BAT-TEST");
        driver->battery_set_driver(kMonitorId, host, &block);
        ASSERT_EQ(driver->battery_init(1, 1, 0, 0, 0, 0), 0);
        EXPECT_EQ(read_file(root.at("/tmp/corvane/test/battery/voltage_1")), c.second) << int(c.first);
    }
}

TEST_F(MonitorFixture, TestMonitorBeforeInitAndOutOfRange) {
    BoardRoot root;
    auto driver = BatteryFactory::create_battery("battery_test");
    EXPECT_EQ(driver->battery_get_data(0, nullptr, 0), -1);
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: cData_ null"));
    // The total is stored before the missing block is noticed. This failed call therefore has a
    // lasting effect, which the read after the binding shows by returning 4.
    EXPECT_EQ(driver->battery_init(4, 1, 0, 0, 0, 0), -1);
    EXPECT_TRUE(log.has(spdlog::level::err, "createBatteryInitFiles: cData_ is nullptr"));
    EXPECT_TRUE(log.has(spdlog::level::err, "createBatteryInitFiles failed"));

    driver->battery_set_driver(kMonitorId, host, &block);
    ASSERT_EQ(driver->battery_get_data(0, nullptr, 0), 4);  // the failed init has set the total
    // A new driver drops that remembered total, so the next read shows the fallback of 16 cells.
    // No cell file exists, so each of them reads as 3.2.
    driver = BatteryFactory::create_battery("battery_test");
    driver->battery_set_driver(kMonitorId, host, &block);
    ASSERT_EQ(driver->battery_get_data(0, nullptr, 0), 16);  // no layout yet: 16 cells
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(block.cell_voltage[k], 3.2f);
    EXPECT_EQ(block.cell_monitor_info, 258u);
    EXPECT_EQ(block.cell_monitor_frequency, 4350u);

    QBMS_F_Data_t other;
    driver->battery_set_driver(kMonitorId, host, &other);
    ASSERT_EQ(driver->battery_init(300, 1, 0, 0, 0, 0), 0);
    const auto before = block_bytes(other);
    // Index 1 with 300 cells would fill cells 300 to 599 of a 480-cell block, so the call is
    // refused before anything is written.
    EXPECT_EQ(driver->battery_get_data(1, nullptr, 0), -3);
    EXPECT_EQ(block_bytes(other), before);
    EXPECT_TRUE(log.has(spdlog::level::err, "battery_get_data: index=1 total=300 越界"));
}

TEST_F(MonitorFixture, TestMonitorFolderFaults) {
    {
        BoardRoot root;
        TempDir elsewhere;
        write_file(elsewhere.file("voltage_1"), "5");
        ASSERT_TRUE(SimulationFilesProbe::mkdirs(root.at("/tmp/corvane/test")));
        // The battery folder becomes a link to a folder elsewhere. The initialisation must refuse
        // it, since clearing old cell files through the link would delete files outside the board
        // root.
        ASSERT_EQ(::symlink(elsewhere.path().c_str(), root.at("/tmp/corvane/test/battery").c_str()), 0);
        auto driver = BatteryFactory::create_battery("BAT-TEST");
        driver->battery_set_driver(kMonitorId, host, &block);
        EXPECT_EQ(driver->battery_init(2, 1, 0, 0, 0, 0), -1);
        EXPECT_EQ(read_file(elsewhere.file("voltage_1")), "5");
        EXPECT_TRUE(log.has(spdlog::level::err, "removeBatteryInitFiles failed"));
        // Nor are the cells read through the link.
        ASSERT_EQ(driver->battery_get_data(0, nullptr, 0), 16);
        // The linked folder holds a 5 for cell 1, so 3.2 proves that the read did not follow the
        // link either.
        EXPECT_FLOAT_EQ(block.cell_voltage[0], 3.2f);
    }
    {
        // A cell file that cannot be removed (a folder in its place) ends the initialisation.
        BoardRoot root;
        // Cell 3 is beyond the two cells asked for, yet the clean-up has to remove it as well, so
        // the failure comes from clearing and not from creating.
        const std::string cell = root.at("/tmp/corvane/test/battery/voltage_3");
        ASSERT_TRUE(SimulationFilesProbe::mkdirs(cell + "/inner"));
        auto driver = BatteryFactory::create_battery("BAT-TEST");
        driver->battery_set_driver(kMonitorId, host, &block);
        EXPECT_EQ(driver->battery_init(2, 1, 0, 0, 0, 0), -1);
        // On Linux, unlink on a directory fails with EISDIR, and the log has to pass on that errno
        // together with the full path.
        EXPECT_TRUE(log.has(spdlog::level::err,
                            "remove battery test file failed: " + cell + ", errno=" + std::to_string(EISDIR)));
        EXPECT_TRUE(log.has(spdlog::level::err, "removeBatteryInitFiles failed"));
    }
    if (::geteuid() != 0) {  // permissions do not hold for root
        BoardRoot root;
        const std::string dir = root.at("/tmp/corvane/test/battery");
        ASSERT_TRUE(SimulationFilesProbe::mkdirs(dir));
        // The folder can be read and entered but not written. It is empty, so clearing has nothing
        // to remove and the failure comes from creating the first cell file.
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        auto driver = BatteryFactory::create_battery("BAT-TEST");
        driver->battery_set_driver(kMonitorId, host, &block);
        EXPECT_EQ(driver->battery_init(2, 1, 0, 0, 0, 0), -1);
        EXPECT_TRUE(log.has(spdlog::level::err, "create file fail:" + dir + "/voltage_1"));
        ::chmod(dir.c_str(), 0755);
    }
}

// The work mode rebinds the monitor on every access from the display and command threads while
// commands use the service; rebinding with the same values must be harmless.
TEST_F(MonitorFixture, RepeatedRebindingWhileCommandsRun) {
    auto driver = BatteryFactory::create_battery("qnrmcc");
    driver->battery_set_driver(kMonitorId, host, &block);
    std::thread rebinder([&] {
        // Each round passes the values already bound, so the commands on the other thread must
        // find a complete binding at every moment.
        for (int i = 0; i < 2000; ++i) driver->battery_set_driver(kMonitorId, host, &block);
    });
    for (int i = 0; i < 200; ++i) ASSERT_EQ(driver->battery_set_info(52, 1, 0, 0), 0);
    rebinder.join();
    // Read after the join. Exactly 200 writes mean that each command went through at its first try
    // and that rebinding itself sends nothing.
    EXPECT_EQ(host->writes().size(), 200u);
}
