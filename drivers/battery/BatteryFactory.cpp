/*
 * Maps a model key to a newly made driver and logs the choice. The comparison is exact, so a mixed
 * spelling such as "Qnrmcc" or an empty key ends in the exception. The caller owns the returned
 * driver and binds it with battery_set_driver before calling battery_init.
 */
#include <stdexcept>

#include "ground/cc_log.h"
#include "drivers/battery/BatteryBase.h"

std::unique_ptr<BatteryBase> BatteryFactory::create_battery(const std::string& model) {
    if (model == "qnrmcc" || model == "QNRMCC") {
        LOG_INFO("++++++++++++++++++++ create_battery_qnr,model=%s ++++++++++++++++++++", model.c_str());
        return create_battery_qnr();
    }
    if (model == "qnrmcccm02n600a0" || model == "QNRMCCCM02N600A0") {
        LOG_INFO("++++++++++++++++++++ create_battery_qnrmcccm02n600a0,model=%s ++++++++++++++++++++",
                 model.c_str());
        return create_battery_huasu_n600a0();
    }
    if (model == "BAT-TEST" || model == "battery_test") {
        LOG_INFO("++++++++++++++++++++ create_battery_test,model=%s ++++++++++++++++++++", model.c_str());
        return create_battery_test();
    }
    throw std::invalid_argument("不支持的电池监测模块型号：" + model);
}
