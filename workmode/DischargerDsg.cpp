#include "workmode/DischargerDsg.h"

#include "ground/WorkCommands.h"

namespace {

// The discharge phase as the discharge mode runs it.
const DischargePlan kPlan{
    DischargePhase::kLogStartKind | DischargePhase::kDecodeUnitsNotInUse | DischargePhase::kClosingIntegration,
    &DischargePhase::kUnitChecks, &DischargePhase::kCellChecks,
    {DischargePhase::kEndSwitching, 2, "DSG", "FinishDischarge 关机成功"}};

const OnePhaseProfile kProfile{
    PhaseSide::Discharge, "DSG", {STANDBY, DSG_RUN, DSG_PAUSE, DSG_FAULT, DSG_DONE}, {0, 1, 2, 0, 0},
    STATUS_DISCHARGE_PARAM, CommandSettings::Discharge, false,
    {"STATUS_DISCHARGE_START", "STATUS_DISCHARGE_STOP", "STATUS_DISCHARGE_CONTINUE", "STATUS_DISCHARGE_EXIT",
     "STATUS_DISCHARGE_PROCEED"}};

}  // namespace

DischargerDsg::DischargerDsg(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                             std::vector<boost::shared_ptr<device>>& devices)
    : OnePhaseMode(std::move(io), ctx, devices, kProfile), phase_(*this, phase_host(), kPlan) {
    frames_.discharge = &phase_;
    core.work_model = DEVICE_MODEL_DSG;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = DEVICE_MODEL_DSG;
    }
    StartWorkThread();
}

DischargerDsg::~DischargerDsg() { Retire(); }

const DischargePlan& DischargerDsg::phase_plan() { return kPlan; }

uint32_t DischargerDsg::CheckDeviceCommunication() {
    ProbePlan plan;
    plan.board1 = dsg_model != "QNR-DSG";
    plan.cells_discharge = true;
    plan.units = true;
    return Probe(plan);
}
