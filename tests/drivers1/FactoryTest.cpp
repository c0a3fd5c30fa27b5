// The two driver factories and the base initialisations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "DriverTestUtil.h"
#include "drivers/charger/ChargerFactory.h"
#include "drivers/discharger/DischargerFSB1.h"
#include "drivers/discharger/DischargerFactory.h"
#include "support/RecordingHost.h"

// Each driver answers to several keys, and the model it reports need not be one of them: "load"
// gives QNR-LOAD.
TEST(ChargerFactory, KeyTable) {
    struct Case {
        const char* key;
        const char* model;
        const char* function;
    } cases[] = {
        {"YFY", "YFY", "yfy"},           {"yfy", "YFY", "yfy"},
        {"qnrchargeryfy", "YFY", "yfy"}, {"FSB", "FSB", "fsb"},
        {"fsb", "FSB", "fsb"},           {"qnrcharger2", "FSB", "fsb"},
        {"FSBKWI", "FSBKWI", "fsbkwi"},  {"fsbkwi", "FSBKWI", "fsbkwi"},
        {"qnrchargerfsbkwi", "FSBKWI", "fsbkwi"},
        {"LOAD", "QNR-LOAD", "load"},    {"load", "QNR-LOAD", "load"},
        {"qnrchargerload", "QNR-LOAD", "load"},
        {"QNR-DSG", "QNR-DSG", "qnr"},   {"qnrdsg", "QNR-DSG", "qnr"},
        {"qnrchargerdsg", "QNR-DSG", "qnr"},
        {"CHG-TEST", "CHG-TEST", "test"}, {"chg-test", "CHG-TEST", "test"},
        {"qnrchargertest", "CHG-TEST", "test"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each key, so that the count of exactly one banner below holds.
        LogCapture log;
        auto driver = ChargerFactory::create_charger(c.key);
        ASSERT_TRUE(driver) << c.key;
        EXPECT_EQ(driver->get_model(), c.model) << c.key;
        // The banner repeats the key as it was passed, not the model. It has two spaces after the
        // plus signs, where the discharger's banner has one.
        const std::string banner = std::string("++++++++++++++++++++  create_charger_") + c.function + ",model=" + c.key +
                                   " ++++++++++++++++++++";
        EXPECT_EQ(log.count(banner, "info"), 1u) << banner;
    }
}

TEST(ChargerFactory, CreationDebugLines) {
    LogCapture log;
    ChargerFactory::create_charger("fsb");
    ChargerFactory::create_charger("yfy");
    ChargerFactory::create_charger("load");
    EXPECT_TRUE(log.has("******* create_charger_fsb *******", "debug"));
    EXPECT_TRUE(log.has("******* create_charger_yfy *******", "debug"));
    // Three chargers are created but only two lines appear: the load charger writes no such debug
    // line.
    EXPECT_EQ(log.count("*******"), 2u);
}

// Keys are matched exactly, with no trimming and no case folding beyond the listed spellings. A
// model name such as QNR-LOAD is not a key by itself, and "dsg" or "qnrcharger3" belong to the
// discharger factory.
TEST(ChargerFactory, UnknownKeysThrow) {
    for (const char* key : {"Fsb", "Yfy", "fsb ", " FSB", "", "qnrcharger3", "QNR-LOAD", "DSG", "dsg", "DSG-TEST",
                            "qnrcharger"}) {
        LogCapture log;
        try {
            ChargerFactory::create_charger(key);
            ADD_FAILURE() << "no exception for '" << key << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("不支持的充电设备型号：") + key);
        }
        // The key is rejected before the creation banner is logged.
        EXPECT_TRUE(log.lines().empty()) << key;
    }
}

// The same key can mean another device here than in the charger factory: "qnrcharger2" gives FSB2
// here and FSB there.
TEST(DischargerFactory, KeyTable) {
    struct Case {
        const char* key;
        const char* model;
        const char* function;
    } cases[] = {
        {"FSB1", "FSB1", "fsb1"},         {"fsb1", "FSB1", "fsb1"},     {"qnrcharger3", "FSB1", "fsb1"},
        {"FSB2", "FSB2", "fsb2"},         {"fsb2", "FSB2", "fsb2"},     {"qnrcharger2", "FSB2", "fsb2"},
        {"DSG", "QNR-DSG", "qnr"},        {"dsg", "QNR-DSG", "qnr"},    {"qnrchargerdsg", "QNR-DSG", "qnr"},
        {"LOAD", "QNR-LOAD", "load"},     {"load", "QNR-LOAD", "load"}, {"qnrchargerload", "QNR-LOAD", "load"},
        {"DSG-TEST", "DSG-TEST", "test"}, {"dsg-test", "DSG-TEST", "test"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto driver = DischargerFactory::create_discharger(c.key);
        const std::string banner = std::string("++++++++++++++++++++ create_discharger_") + c.function + ",model=" +
                                   c.key + " ++++++++++++++++++++";
        EXPECT_EQ(log.count(banner, "info"), 1u) << banner;
        // The QNR, load and test units come from their own drivers' creation functions.
        if (driver) {
            EXPECT_EQ(driver->get_model(), c.model) << c.key;
        }
        // Only the two FSB drivers are required to exist; for the others a null pointer is
        // accepted.
        if (std::string(c.function).compare(0, 3, "fsb") == 0) {
            ASSERT_TRUE(driver) << c.key;
        }
    }
    LogCapture log;
    DischargerFactory::create_discharger("fsb2");
    DischargerFactory::create_discharger("fsb1");
    EXPECT_TRUE(log.has("******* create_discharger_fsb2 *******", "debug"));
    // Of the two creations only fsb2 writes the debug line.
    EXPECT_EQ(log.count("*******"), 1u);
}

// Includes keys that the charger factory accepts, such as "FSB" and "CHG-TEST"; the two tables
// must not be mixed up.
TEST(DischargerFactory, UnknownKeysThrow) {
    for (const char* key : {"Fsb1", "fsb1 ", "", "qnrchargeryfy", "qnrchargerfsbkwi", "QNR-LOAD", "QNR-DSG",
                            "qnrchargertest", "FSB", "FSBKWI", "fsbkwi", "CHG-TEST"}) {
        LogCapture log;
        try {
            DischargerFactory::create_discharger(key);
            ADD_FAILURE() << "no exception for '" << key << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("不支持的放电设备型号：") + key);
        }
        EXPECT_TRUE(log.lines().empty()) << key;
    }
}

// The arguments are checked in a fixed order, each with its own result from -1 to -6, and the
// first failure decides. The second case has every argument wrong and still reports only the
// missing id array.
TEST(DriverInit, DischargerInitChecks) {
    auto host = std::make_shared<RecordingHost>();
    // 32 entries match the largest count that is accepted; 33 and 0 are both refused with -3.
    uint32_t ids[32] = {}, versions[32] = {};
    QBMS_F_Data_t block;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        bool ids;
        bool versions;
        int num;
        float cur;
        bool host;
        bool block;
        int result;
        const char* line;
    } cases[] = {
        {true, true, 32, 50.0f, true, true, 0, "DischargerBase::discharger_init: dsg_num is 32 dsg_module_max_cur is "
                                               "50.000000"},
        {false, false, 33, nan, false, false, -1, "discharger_init:dsg_id is nullptr"},
        {true, false, 3, 50.0f, true, true, -2, "discharger_init:dsg_version is nullptr"},
        {true, true, 33, 50.0f, true, true, -3, "discharger_init:dsg_num is 33"},
        {true, true, 0, 50.0f, true, true, -3, "discharger_init:dsg_num is 0"},
        {true, true, 3, inf, true, true, -4, "discharger_init:dsg_module_max_cur is inf"},
        {true, true, 3, nan, true, true, -4, "discharger_init:dsg_module_max_cur is nan"},
        {true, true, 3, 0.0f, true, true, -4, "discharger_init:dsg_module_max_cur is 0.000000"},
        {true, true, 3, 50.0f, false, true, -5, "discharger_init:driver_manager is nullptr"},
        {true, true, 3, 50.0f, true, false, -6, "discharger_init:cData is nullptr"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        DischargerFSB1 d;
        EXPECT_EQ(d.discharger_init(c.ids ? ids : nullptr, c.versions ? versions : nullptr,
                                    static_cast<uint8_t>(c.num), c.cur,
                                    c.host ? host : std::shared_ptr<KRVDeviceIoControl>(), c.block ? &block : nullptr),
                  c.result)
            << c.line;
        EXPECT_TRUE(log.has(c.line, c.result == 0 ? "info" : "error")) << c.line;
        // One line per call: a refusal logs its reason and nothing else, and a success only its
        // summary.
        EXPECT_EQ(log.lines().size(), 1u) << c.line;
    }
}

TEST(DriverInit, ChargerInitChecks) {
    auto host = std::make_shared<RecordingHost>();
    uint32_t ids[4] = {1, 2, 3, 4};
    QBMS_F_Data_t block;
    {
        LogCapture log;
        auto d = ChargerFactory::create_charger("fsb");
        // Removes the lines written by the factory, since the next check compares the complete
        // log.
        log.clear();
        EXPECT_EQ(d->charge_init(nullptr, 1, 10.0f, host, nullptr), -1);
        // Both the ids and the block are null, and only the ids are reported, so they are checked
        // first and the call ends there.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"error|charge_init error: chg_id is null pointer!"});
        log.clear();
        // A count of 0 is refused here, unlike in the file-backed test charger, which takes it as
        // 1.
        EXPECT_EQ(d->charge_init(ids, 0, 10.0f, host, &block), -1);
        EXPECT_EQ(d->charge_init(ids, 1, -1.0f, host, &block), -1);
        EXPECT_EQ(d->charge_init(ids, 1, 10.0f, nullptr, &block), -1);
        // The zero count, the negative current and the missing host share one message, hence three
        // occurrences.
        EXPECT_EQ(log.count("charge_init: param error!", "error"), 3u);
        // A NaN rated current passes.
        EXPECT_EQ(d->charge_init(ids, 2, std::nanf(""), host, &block), 0);
        EXPECT_TRUE(log.has("ChargerBase::charge_init: chg_num=2 max_cur=nan", "info"));
        // Neither the refused calls nor the successful one sent anything to the device host.
        EXPECT_EQ(host->call_count(), 0u);
    }
}
