/*
 * Maps a model string to a newly built discharge driver by searching a fixed table, whose entries
 * pair the accepted names with a constructor function. The caller owns the result, which still
 * needs discharger_init before use.
 */
#include "drivers/discharger/DischargerFactory.h"

#include <stdexcept>

#include "ground/cc_log.h"
#include "drivers/discharger/DischargerFSB1.h"
#include "drivers/discharger/DischargerFSB2.h"

namespace {

struct DischargerKey {
    const char* upper;
    const char* lower;
    const char* protocol;  // nullptr: reachable by its aliases only
    const char* banner;
    std::unique_ptr<DischargerBase> (*create)();
};

// The digits in protocol keys and aliases differ: "qnrcharger3" builds the FSB1 driver and
// "qnrcharger2" the FSB2 driver.
const DischargerKey kDischargerKeys[] = {
    {"FSB1", "fsb1", "qnrcharger3",
     "++++++++++++++++++++ create_discharger_fsb1,model=%s ++++++++++++++++++++", create_discharger_fsb1},
    {"FSB2", "fsb2", "qnrcharger2",
     "++++++++++++++++++++ create_discharger_fsb2,model=%s ++++++++++++++++++++", create_discharger_fsb2},
    {"DSG", "dsg", "qnrchargerdsg",
     "++++++++++++++++++++ create_discharger_qnr,model=%s ++++++++++++++++++++", create_discharger_qnr},
    {"LOAD", "load", "qnrchargerload",
     "++++++++++++++++++++ create_discharger_load,model=%s ++++++++++++++++++++", create_discharger_load},
    {"DSG-TEST", "dsg-test", nullptr,
     "++++++++++++++++++++ create_discharger_test,model=%s ++++++++++++++++++++", create_discharger_test},
};

}  // namespace

std::unique_ptr<DischargerBase> DischargerFactory::create_discharger(const std::string& model) {
    for (const auto& key : kDischargerKeys) {
        // The null test must come before the comparison, since comparing a std::string with a null
        // pointer is undefined. Only the two listed spellings of an alias match, so "Fsb1" ends in
        // the exception.
        if (model == key.upper || model == key.lower || (key.protocol != nullptr && model == key.protocol)) {
            LOG_INFO(key.banner, model);
            return key.create();
        }
    }
    throw std::invalid_argument("不支持的放电设备型号：" + model);
}
