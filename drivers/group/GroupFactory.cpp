/*
 * Maps a model text, compared exactly and with case, to a new meter driver; only the listed
 * spellings match, so "QnrVolCur" ends in the exception, whose message carries the refused text.
 */
#include <stdexcept>

#include "ground/cc_log.h"
#include "drivers/group/GroupBase.h"

std::unique_ptr<GroupBase> GroupFactory::create_group(const std::string& model) {
    if (model == "qnrvolcur" || model == "QNRVOLCUR") {
        LOG_INFO("++++++++++++++++++++ create_group_qnr, model=%s ++++++++++++++++++++", model.c_str());
        return create_group_qnr();
    }
    if (model == "GROUP-TEST" || model == "group_test") {
        LOG_INFO("++++++++++++++++++++ create_group_test, model=%s ++++++++++++++++++++", model.c_str());
        return create_group_test();
    }
    throw std::invalid_argument("不支持的电压电流模块型号：" + model);
}
