/*
 * Judges a start by its rules in order, reports what they find and keeps the first refusal code.
 * The block lock is taken here only to mark a refused start, so the caller must not hold it.
 */
#include "workmode/StartRules.h"

#include <mutex>
#include <sstream>

#include "ground/cc_log.h"
#include "workmode/DischargerCore.h"

int run_start_rules(const StartRuleSet& set, const StartContext& context, DischargerCore& core) {
    const bool charge = set.side == PhaseSide::Charge;
    const char* title = charge ? "启动充电失败" : "启动放电失败";
    const uint32_t report_id = charge ? core.chg_data_id[0] : core.dsg_data_id[0];
    int result = 0;
    std::ostringstream buffer;
    for (size_t k = 0; k < set.count; ++k) {
        const StartRule& rule = set.rules[k];
        if (rule.while_ok && result != 0) continue;
        // Rules without while_ok are judged even after a refusal: if codes 0, 5 and 7 all hold,
        // each can report and the result is 5.
        if (!rule.refuses(context)) continue;
        if (rule.log != nullptr) rule.log(context);
        if (set.start && rule.text != nullptr && core.device_io) {
            std::ostringstream own;
            // With one buffer, texts "a" and "b" are reported as "a", then "ab".
            std::ostringstream& out = set.one_buffer ? buffer : own;
            rule.text(out, context);
            core.device_io->ReportDeviceEvent(report_id, title, out.str());
        }
        if (rule.code != 0 && result == 0) result = rule.code;
    }
    if (result != 0) {
        LOG_WARN(set.refused_log, result);
        if (!set.start) return result;
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        set_start_status(core.work_data, set.side, 256);
    }
    return result;
}

const char* lost_module_text(const char* const (&texts)[5], int code) {
    const int first = static_cast<int>(STOP_REASON_DSG_MODULE), last = static_cast<int>(STOP_REASON_CELL_COMM);
    // With the first reason at 14, code 15 picks texts[1].
    return code >= first && code <= last ? texts[code - first] : "";
}
