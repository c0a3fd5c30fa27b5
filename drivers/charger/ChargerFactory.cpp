/*
 * Maps a model name to a charger driver through one constant table, which is searched from the top
 * until a row matches. The matching row supplies both the log text and the function that builds
 * the driver, and the caller owns the result.
 */
#include "drivers/charger/ChargerFactory.h"

#include <stdexcept>

#include "ground/cc_log.h"
#include "drivers/charger/ChargerFSB.h"
#include "drivers/charger/ChargerFSBKWI.h"
#include "drivers/charger/ChargerLoad.h"
#include "drivers/charger/ChargerQNR.h"
#include "drivers/charger/ChargerTest.h"
#include "drivers/charger/ChargerYFY.h"

namespace {

// One row holds three accepted spellings of a model. The banner is a log format and must keep
// exactly one %s for the requested name.
struct ChargerKey {
    const char* upper;
    const char* lower;
    const char* protocol;
    const char* banner;
    std::unique_ptr<ChargerBase> (*create)();
};

const ChargerKey kChargerKeys[] = {
    {"YFY", "yfy", "qnrchargeryfy",
     "++++++++++++++++++++  create_charger_yfy,model=%s ++++++++++++++++++++", create_charger_yfy},
    {"FSB", "fsb", "qnrcharger2",
     "++++++++++++++++++++  create_charger_fsb,model=%s ++++++++++++++++++++", create_charger_fsb},
    {"FSBKWI", "fsbkwi", "qnrchargerfsbkwi",
     "++++++++++++++++++++  create_charger_fsbkwi,model=%s ++++++++++++++++++++", create_charger_fsbkwi},
    {"LOAD", "load", "qnrchargerload",
     "++++++++++++++++++++  create_charger_load,model=%s ++++++++++++++++++++", create_charger_load},
    {"QNR-DSG", "qnrdsg", "qnrchargerdsg",
     "++++++++++++++++++++  create_charger_qnr,model=%s ++++++++++++++++++++", create_charger_qnr},
    {"CHG-TEST", "chg-test", "qnrchargertest",
     "++++++++++++++++++++  create_charger_test,model=%s ++++++++++++++++++++", create_charger_test},
};

}  // namespace

std::unique_ptr<ChargerBase> ChargerFactory::create_charger(const std::string& model) {
    for (const auto& key : kChargerKeys) {
        // Whole strings are compared, so "FSB" cannot catch "FSBKWI", and a mixed spelling such as
        // "Fsb" falls through to the exception.
        if (model == key.upper || model == key.lower || model == key.protocol) {
            LOG_INFO(key.banner, model);
            return key.create();
        }
    }
    throw std::invalid_argument("不支持的充电设备型号：" + model);
}
