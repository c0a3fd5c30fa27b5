/*
 * Holds the limits of the control blocks and turns an accepted block into a call of the matching
 * work mode. The family table and the cycle checks only judge values and log refusals, while
 * ExecuteControlCommand starts the action and checks no ranges itself. Codes and templates
 * therefore have to be checked before it is called.
 */
#include "remote/ModbusControl.h"

#include <cstring>

#include "app/commands/app_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "ground/cc_log.h"
#include "remote/ModbusServer.h"

namespace {

// Models 4 and 11 accept the same codes, 241 to 245, but keep separate rows so that the logs name
// the right family. The limits in the warning texts are plain text: a changed code range has to be
// changed there too.
const control_family kFamilies[] = {
    {0, "DSG", 201, 204, "Control DSG: control_cmd=%u out of range [201,204]",
     "Control DSG: dsg_template_id=%u out of range [1,8]"},
    {2, "CHG", 211, 214, "Control CHG: control_cmd=%u out of range [211,214]",
     "Control CHG: chg_template_id=%u out of range [1,8]"},
    {5, "UPS", 231, 235, "Control UPS: control_cmd=%u out of range [231,235]",
     "Control UPS: ups_template_id=%u out of range [1,8]"},
    {4, "KWI", 241, 245, "Control KWI: control_cmd=%u out of range [241,245]",
     "Control KWI: ups_template_id=%u out of range [1,8]"},
    {11, "KWO", 241, 245, "Control KWO: control_cmd=%u out of range [241,245]",
     "Control KWO: ups_template_id=%u out of range [1,8]"},
};

// The cycle block's order, rest and rounds, checked in this order.
struct cycle_value_check {
    int reg;  // offset in the block
    uint16_t min;
    uint16_t max;
    const char* warning;
};
const cycle_value_check kCycleValues[] = {
    {3, 1, 3, "Control CYCLE: operate_order=%u out of range [1,3]"},
    {4, 1, 30, "Control CYCLE: transfer_interval=%u out of range [1,30]"},
    {5, 1, 30, "Control CYCLE: repeat_set=%u out of range [1,30]"},
};

}  // namespace

const control_family* control_family_of(uint8_t model) {
    for (const control_family& f : kFamilies)
        if (f.model == model) return &f;
    return nullptr;
}

// Stops at the first bad value, so one refused block logs one line. With order 2, rest 31 and
// rounds 50, only the rest is reported.
bool cycle_control_values_ok(const uint16_t* regs) {
    for (const cycle_value_check& c : kCycleValues) {
        const uint16_t v = regs[c.reg];
        if (v >= c.min && v <= c.max) continue;
        LOG_WARN(c.warning, v);
        return false;
    }
    return true;
}

void ModbusServer::ExecuteControlCommand(uint16_t base, const uint16_t* regs, uint8_t model) {
    (void)base;
    const uint16_t code = regs[0];
    // The last digit of the code is the operation: 201, 211, 231 and 241 all give 1, and 245 gives
    // 5. That is why families with different code ranges can share one entry point below.
    const int op = code % 10;
    // Templates travel as zero-based indexes; the entry point's refusal is its own to show.
    const uint32_t first = static_cast<uint32_t>(regs[1]) - 1u;
    LOG_INFO("Control execute: dev=%d cmd=%u", model, code);
    switch (model) {
        case 0:
            LOG_INFO("Control DSG: cmd=%u dsg_template_id=%u", code, regs[1]);
            discharger_ctrl(op, first, nullptr);
            return;
        case 2:
            LOG_INFO("Control CHG: cmd=%u chg_template_id=%u", code, regs[1]);
            charger_ctrl(op, first, nullptr);
            return;
        case 4:
        case 5:
        case 11:
            LOG_INFO("Control UPS/DC: cmd=%u ups_template_id=%u dev=%d", code, regs[1], model);
            zephon_ctrl(op, first, nullptr);
            return;
        case 1: {
            // Register +1 holds the discharge template and +2 the charge template. Unsigned
            // arithmetic makes number 1 index 0, while number 0 would wrap to 4294967295.
            const uint32_t dsg = static_cast<uint32_t>(regs[1]) - 1u, chg = static_cast<uint32_t>(regs[2]) - 1u;
            if (code >= 201 && code <= 204) {
                LOG_INFO("Control CYCLE→DSG: cmd=%u dsg_tmp=%u", code, regs[1]);
                discharger_ctrl(op, dsg, nullptr);
            } else if (code >= 211 && code <= 214) {
                LOG_INFO("Control CYCLE→CHG: cmd=%u chg_tmp=%u", code, regs[2]);
                charger_ctrl(op, chg, nullptr);
            } else {
                // Whatever is in neither the discharge nor the charge range is taken as a command
                // for the whole cycle.
                LOG_INFO("Control CYCLE: cmd=%u dsg_tmp=%u chg_tmp=%u order=%u interval=%u repeat=%u", code, regs[1],
                         regs[2], regs[3], regs[4], regs[5]);
                cycle_set_mode settings;
                std::memset(&settings, 0, sizeof(settings));
                settings.work_mode = regs[3];
                settings.work_transition_time = regs[4];
                settings.loop_count = regs[5];
                // The settings are stored before the cycle is started with the same values.
                iface_db_update_cycle(&settings);
                // The order is narrowed to eight bits, which keeps its value only because
                // cycle_control_values_ok admits nothing above 3.
                cycle_ctrl(op, dsg, chg, static_cast<uint8_t>(regs[3]), regs[4], regs[5]);
            }
            return;
        }
        default:
            LOG_WARN("Control execute: unsupported device model %d", model);
            return;
    }
}
