/*
 * Turns a model key into a new driver by exact, case-sensitive match; the caller owns the driver
 * and binds it afterwards with relay_init.
 */
#include <stdexcept>

#include "ground/cc_log.h"
#include "drivers/relay/RelayBase.h"

std::unique_ptr<RelayBase> RelayFactory::create_relay(const std::string& model) {
    if (model == "qnrkd") {
        LOG_INFO("++++++++++++++++++++ create_relay_qnr ++++++++++++++++++++");
        return create_relay_qnr();
    }
    if (model == "relay_none") {
        LOG_INFO("++++++++++++++++++++ create_relay_none ++++++++++++++++++++");
        return create_relay_none();
    }
    throw std::invalid_argument("不支持的继电器型号：" + model);
}
