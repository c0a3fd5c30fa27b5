#include "remote/ModbusControl.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "app/charge/app_chg_temp.h"
#include "app/commands/app_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_popup.h"
#include "app/online/app_ups_temp.h"
#include "ground/cc_log.h"
#include "remote/ModbusServer.h"

namespace {

const control_family kFamilies[] = {
    {0, "DSG", "dsg_template_id", 201, 204}, {2, "CHG", "chg_template_id", 211, 214},
    {5, "UPS", "ups_template_id", 231, 235}, {4, "KWI", "ups_template_id", 241, 245},
    {11, "KWO", "ups_template_id", 241, 245},
};

bool refuse_start(const char* family, uint32_t index, const std::vector<std::string>& why) {
    for (const std::string& text : why) {
        windows_popup_info_print("%s", text.c_str());
        LOG_WARN("Control %s: template %u refused for a start: %s", family, index + 1, text.c_str());
    }
    if (why.empty()) LOG_WARN("Control %s: template %u refused for a start", family, index + 1);
    return false;
}

}  // namespace

const control_family* control_family_of(uint8_t model) {
    for (const control_family& f : kFamilies)
        if (f.model == model) return &f;
    return nullptr;
}

bool cycle_control_values_ok(const uint16_t* regs) {
    // The block's registers as the cycle settings record they are stored into.
    cycle_set_mode settings{};
    settings.work_mode = regs[3];
    settings.work_transition_time = regs[4];
    settings.loop_count = regs[5];
    const temp_field_rule* bad = temp_rules_first_fault(cycle_field_rules, cycle_field_rule_count, &settings);
    if (bad == nullptr) return true;
    struct RegisterName {
        size_t offset;
        const char* name;
    };
    static const RegisterName kNames[] = {{offsetof(cycle_set_mode, work_mode), "operate_order"},
                                          {offsetof(cycle_set_mode, work_transition_time), "transfer_interval"},
                                          {offsetof(cycle_set_mode, loop_count), "repeat_set"}};
    const char* name = bad->name;
    for (const RegisterName& n : kNames)
        if (n.offset == bad->offset) name = n.name;
    LOG_WARN("Control CYCLE: %s=%u out of range [%u,%u]", name, temp_rule_value(*bad, &settings), bad->min, bad->max);
    return false;
}

bool dsg_start_template_ok(uint32_t index) {
    dsg_set_mode t;
    std::memset(&t, 0, sizeof(t));
    if (iface_db_read_dsg_temp(static_cast<uint8_t>(index + 1), &t) != 0) return true;
    std::string why;
    if (dsg_template_fault(&t, &why)) return true;
    return refuse_start("DSG", index, why.empty() ? std::vector<std::string>() : std::vector<std::string>{why});
}

bool chg_start_template_ok(uint32_t index) {
    chg_set_mode t;
    std::memset(&t, 0, sizeof(t));
    if (iface_db_read_chg_temp(static_cast<uint8_t>(index + 1), &t) != 0) return true;
    std::string why;
    if (chg_template_fault(&t, t.bat_group_type, &why)) return true;
    return refuse_start("CHG", index, why.empty() ? std::vector<std::string>() : std::vector<std::string>{why});
}

bool ups_start_template_ok(uint32_t index, uint8_t model) {
    ups_set_mode t;
    std::memset(&t, 0, sizeof(t));
    if (iface_db_read_ups_temp(static_cast<uint8_t>(index + 1), &t) != 0) return true;
    std::vector<std::string> why;
    if (ups_template_fault(t, model, &why)) return true;
    return refuse_start("UPS", index, why);
}

void ModbusServer::ExecuteControlCommand(uint16_t base, const uint16_t* regs, uint8_t model) {
    (void)base;
    const uint16_t code = regs[0];
    const int op = code % 10;
    // Templates travel as zero-based indexes; the entry point's refusal is its own to show.
    const uint32_t first = static_cast<uint32_t>(regs[1]) - 1u;
    LOG_INFO("Control execute: dev=%d cmd=%u", model, code);
    switch (model) {
        case 0:
            LOG_INFO("Control DSG: cmd=%u dsg_template_id=%u", code, regs[1]);
            if (op == 1 && !dsg_start_template_ok(first)) return;
            discharger_ctrl(op, first, nullptr);
            return;
        case 2:
            LOG_INFO("Control CHG: cmd=%u chg_template_id=%u", code, regs[1]);
            if (op == 1 && !chg_start_template_ok(first)) return;
            charger_ctrl(op, first, nullptr);
            return;
        case 4:
        case 5:
        case 11:
            LOG_INFO("Control UPS/DC: cmd=%u ups_template_id=%u dev=%d", code, regs[1], model);
            if (op == 1 && !ups_start_template_ok(first, model)) return;
            zephon_ctrl(op, first, nullptr);
            return;
        case 1: {
            const uint32_t dsg = static_cast<uint32_t>(regs[1]) - 1u, chg = static_cast<uint32_t>(regs[2]) - 1u;
            if (code >= 201 && code <= 204) {
                LOG_INFO("Control CYCLE→DSG: cmd=%u dsg_tmp=%u", code, regs[1]);
                if (op == 1 && !dsg_start_template_ok(dsg)) return;
                discharger_ctrl(op, dsg, nullptr);
            } else if (code >= 211 && code <= 214) {
                LOG_INFO("Control CYCLE→CHG: cmd=%u chg_tmp=%u", code, regs[2]);
                if (op == 1 && !chg_start_template_ok(chg)) return;
                charger_ctrl(op, chg, nullptr);
            } else {
                LOG_INFO("Control CYCLE: cmd=%u dsg_tmp=%u chg_tmp=%u order=%u interval=%u repeat=%u", code, regs[1],
                         regs[2], regs[3], regs[4], regs[5]);
                cycle_set_mode settings;
                std::memset(&settings, 0, sizeof(settings));
                settings.work_mode = regs[3];
                settings.work_transition_time = regs[4];
                settings.loop_count = regs[5];
                iface_db_update_cycle(&settings);
                if (op == 1 && !(dsg_start_template_ok(dsg) && chg_start_template_ok(chg))) return;
                cycle_ctrl(op, dsg, chg, static_cast<uint8_t>(regs[3]), regs[4], regs[5]);
            }
            return;
        }
        default:
            LOG_WARN("Control execute: unsupported device model %d", model);
            return;
    }
}
