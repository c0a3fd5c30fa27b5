#include "workmode/DischargerCharger.h"

#include <boost/asio/error.hpp>

#include "ground/WorkCommands.h"
#include "ground/cc_log.h"

namespace {

// The charge phase as the charge mode runs it. A DC supply gets its own test record too: its curve
// rows and its closing header would otherwise land in the record of an earlier test.
const ChargePlan kPlan{ChargePhase::kLogStartKind | ChargePhase::kDcOpensRecord | ChargePhase::kCountReports |
                           ChargePhase::kLogFinishEntry | ChargePhase::kClosingIntegration | ChargePhase::kLogCycleEnd |
                           ChargePhase::kFanDelay,
                       &ChargePhase::kStartRules, &ChargePhase::kCellChecks,
                       {"启动充电失败, 检查设备, 错误码", "启动充电机成功", "启动充电成功, 直流模式",
                        "FinishCharge: 下发关机失败 RET:%d"},
                       {ChargePhase::kEndSwitching, 3, "CHG", "FinishCharge 关机成功"}};

// The start of a charge with the DC supply's work mode raises start kind 5.
const OnePhaseProfile kProfile{PhaseSide::Charge, "CHG", {STANDBY, CHG_RUN, CHG_PAUSE, CHG_FAULT, CHG_DONE},
                               {3, 4, 5, 3, 3}, STATUS_CHARGE_PARAM, CommandSettings::Charge, true,
                               {"STATUS_CHARGE_START", "STATUS_CHARGE_STOP", "STATUS_CHARGE_CONTINUE",
                                "STATUS_CHARGE_EXIT", "STATUS_CHARGE_PROCEED"}};

}  // namespace

DischargerCharger::DischargerCharger(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                     std::vector<boost::shared_ptr<device>>& devices)
    : OnePhaseMode(std::move(io), ctx, devices, kProfile), phase_(*this, phase_host(), kPlan) {
    frames_.charge = &phase_;
    frames_.cell_scale_limit = &DischargerCore::max_battery_v;
    core.work_model = DEVICE_MODEL_CHG;
    core.device_model = DEVICE_MODEL_CHG;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = DEVICE_MODEL_CHG;
        work_data.work_kind = 3;
    }
    StartWorkThread();
}

DischargerCharger::~DischargerCharger() { Retire(); }

const ChargePlan& DischargerCharger::phase_plan() { return kPlan; }

void DischargerCharger::TransToCharge(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("终止定时任务 TransToCharge error == boost::asio::error::operation_aborted");
        return;
    }
    LOG_INFO("循环定时到，自动开始放电");
    last_command = 1;
    model_change_requested = 1;
    requested_model = 0;
}

uint32_t DischargerCharger::CheckDeviceCommunication() {
    ProbePlan plan;
    plan.cells_charge = true;
    plan.chargers = true;
    return Probe(plan);
}
