/*
 * Turns control requests for the discharger, the charger, the cycle and the zephon into JSON text
 * and passes them to the installed command queue. Each control function builds its document, and
 * submit sends it with the family and the action through iface_submit_command to the function held
 * in command_queue, the only state kept here. Only actions that carry parameters get a filled
 * document; the others send the text of a JSON null. Until a queue is installed, every request is
 * reported as refused.
 */
#include "controller/iface_control.h"

#include <atomic>
#include <json/json.h>

#include "controller/iface_process.h"
#include "controller/iface_ups.h"

namespace {

// Integer members are zero-extended (8/16 bits) or kept signed (the check switch); floats are widened
// to double, whose text the writer gives with enough digits to read back the same float.
Json::Value u(uint32_t v) { return Json::Value(static_cast<Json::UInt>(v)); }
Json::Value i(int v) { return Json::Value(v); }
Json::Value f(float v) { return Json::Value(static_cast<double>(v)); }
// For the running totals that may pass 32 bits: through u() a value of 4294967296 would be cut to
// 0.
Json::Value u64(uint64_t v) { return Json::Value(static_cast<Json::UInt64>(v)); }

// Gives compact text on one line with a line feed at its end. A root to which nothing was assigned
// is a JSON null, not an empty object, so its text is "null". Object members are kept sorted by
// key, so the order of the assignments in the document functions has no effect on the output.
std::string write(const Json::Value& root) {
    Json::FastWriter writer;
    return writer.write(root);
}

// Tells whether an action takes parameters, by its distance from the family's base code: 0, 1 and
// 3 do, and 5 does only where has_proceed is set. With a base of 10, the actions 10, 11 and 13
// carry a document, 15 depends on the flag, and 12 and 14 carry none. The sums are made as int, so
// a base near 255 does not wrap round to a small action code.
bool carries_document(uint8_t action, uint8_t base, bool has_proceed) {
    return action == base || action == base + 1 || action == base + 3 || (has_proceed && action == base + 5);
}

// Turns the queue's answer round: the queue reports 1 for accepted, while the control functions
// report 0 for accepted and 1 for everything else, including the case where no queue is installed.
int submit(int64_t family, uint8_t action, const std::string& text) {
    return iface_submit_command(family, static_cast<int>(action), text) == 1 ? 0 : 1;
}

// Constant-initialised, so a queue handed in during static initialisation is never lost.
std::atomic<iface_command_queue> command_queue{nullptr};

}  // namespace

// The pointer is loaded once into a local, so the null test and the call use the same value even
// if another thread installs a different queue in between. With no queue the result is 0, which a
// caller cannot tell from a refusal by the queue itself.
int iface_submit_command(int64_t family, int action, const std::string& text) {
    const iface_command_queue queue = command_queue.load();
    return queue != nullptr ? queue(family, action, text) : 0;
}

// Replaces any earlier queue. Passing null removes it, and later submissions then return 0. The
// exchange does not wait for calls already under way, so the old function must stay callable until
// they have returned.
void iface_install_command_queue(iface_command_queue queue) { command_queue.store(queue); }

// Reads the parameters only when p is set and the action carries a document; otherwise root stays
// untouched and the result is the JSON null text. A null p with a parameter action is therefore
// not an error here, and the command still goes out.
std::string discharger_control_document(uint8_t action, const dsg_start_parm* p) {
    Json::Value root;
    if (p != nullptr && carries_document(action, STATUS_DISCHARGE_PARAM, true)) {
        root["device_model"] = i(p->device_model);
        root["discharge_tmp_index"] = i(p->discharge_tmp_index);
        root["battery_number"] = u(p->battery_number);
        // Widening keeps the float's exact value, not its short decimal form: a float set to 2.2
        // appears as about 2.2000000477, so a reader should convert back to float before
        // comparing.
        root["discharge_current"] = f(p->discharge_current);
        root["discharge_voltage"] = f(p->discharge_voltage);
        root["min_battery_v"] = f(p->min_battery_v);
        root["discharge_duration"] = u(p->discharge_duration);
        root["discharge_capacity"] = f(p->discharge_capacity);
        root["discharge_battery_number"] = u(p->discharge_battery_number);
        root["discharge_module_type"] = i(p->discharge_module_type);
        root["discharge_module_num"] = u(p->discharge_module_num);
        root["discharge_module_max_current"] = u(p->discharge_module_max_current);
        root["battery_module_num"] = u(p->battery_module_num);
        root["battery_series_num"] = u(p->battery_series_num);
        root["device_start_min_group_voltage"] = f(p->device_start_min_group_voltage);
        root["device_start_max_group_voltage"] = f(p->device_start_max_group_voltage);
        root["discharge_start_max_group_current"] = f(p->discharge_start_max_group_current);
        // Goes through i() so that a negative setting keeps its sign; u() would turn -1 into
        // 4294967295.
        root["discharge_battery_check_switch"] = i(p->discharge_battery_check_switch);
        root["device_voltage_protect"] = i(p->device_voltage_protect);
        root["device_current_protect"] = i(p->device_current_protect);
        root["discharge_mode_type"] = i(p->discharge_mode_type);
        root["discharge_resistor"] = f(p->discharge_resistor);
        root["discharge_power"] = f(p->discharge_power);
        root["discharge_battery_voltage_diff"] = f(p->discharge_battery_voltage_diff);
        root["temperature_threshold"] = f(p->temperature_threshold);
        root["data_save_time"] = i(p->data_save_time);
        root["dsg_total_capacity"] = f(p->dsg_total_capacity);
        root["dsg_total_time"] = u64(p->dsg_total_time);
        root["battery_type"] = u(p->battery_type);
        root["relay_dsg_index"] = u(p->relay_dsg_index);
        root["relay_fan_index"] = u(p->relay_fan_index);
        root["relay_dsg_channel"] = u(p->relay_dsg_channel);
        root["relay_chg_index"] = u(p->relay_chg_index);
        root["storage_location"] = u(p->storage_location);
    }
    return write(root);
}

// Follows the same rule as the discharger's document, with the action measured from
// STATUS_CHARGE_PARAM. The key set is the charger's own, so a field added to one family does not
// show up in the other until it is added there too.
std::string charger_control_document(uint8_t action, const chg_start_parm* p) {
    Json::Value root;
    if (p != nullptr && carries_document(action, STATUS_CHARGE_PARAM, true)) {
        root["device_model"] = i(p->device_model);
        root["charge_tmp_index"] = i(p->charge_tmp_index);
        root["charge_ratio"] = i(p->charge_ratio);
        root["charge_voltage"] = f(p->charge_voltage);
        root["charge_current"] = f(p->charge_current);
        root["charge_duration"] = u(p->charge_duration);
        root["charge_capacity"] = f(p->charge_capacity);
        root["charge_floating_voltage"] = f(p->charge_floating_voltage);
        root["charge_work_mode"] = i(p->charge_work_mode);
        root["charge_battery_check_switch"] = i(p->charge_battery_check_switch);
        root["battery_number"] = u(p->battery_number);
        root["charge_battery_voltage_diff"] = f(p->charge_battery_voltage_diff);
        root["max_battery_v"] = f(p->max_battery_v);
        root["charge_battery_number"] = u(p->charge_battery_number);
        root["battery_type"] = u(p->battery_type);
        root["charge_module_num"] = u(p->charge_module_num);
        root["charge_module_max_current"] = u(p->charge_module_max_current);
        root["battery_module_num"] = u(p->battery_module_num);
        root["battery_series_num"] = u(p->battery_series_num);
        root["device_start_min_group_voltage"] = f(p->device_start_min_group_voltage);
        root["device_start_max_group_voltage"] = f(p->device_start_max_group_voltage);
        root["charge_start_max_group_current"] = f(p->charge_start_max_group_current);
        root["device_voltage_protect"] = i(p->device_voltage_protect);
        root["device_current_protect"] = i(p->device_current_protect);
        root["data_save_time"] = i(p->data_save_time);
        root["temperature_threshold"] = f(p->temperature_threshold);
        root["chg_total_capacity"] = f(p->chg_total_capacity);
        root["chg_total_time"] = u64(p->chg_total_time);
        // The relay settings for both directions are sent with a charge as well, under the same
        // keys as in the discharge document.
        root["relay_dsg_index"] = u(p->relay_dsg_index);
        root["relay_fan_index"] = u(p->relay_fan_index);
        root["relay_dsg_channel"] = u(p->relay_dsg_channel);
        root["relay_chg_index"] = u(p->relay_chg_index);
        root["storage_location"] = u(p->storage_location);
    }
    return write(root);
}

// Puts the discharge and charge settings into one flat object. The prefixes in the keys keep the
// two halves apart, and settings common to both, such as battery_number, appear once. Passing
// false for has_proceed means that base + 5 sends the null document here, unlike in the other
// three families.
std::string cycle_control_document(uint8_t action, const cycle_start_parm* p) {
    Json::Value root;
    if (p != nullptr && carries_document(action, STATUS_CYCLE_PARAM, false)) {
        root["device_model"] = i(p->device_model);
        // This key keeps the member's mixed-case spelling, unlike its neighbours. Keys are matched
        // exactly, so changing its case would make it a different key for whoever reads the
        // document.
        root["operateOrder"] = i(p->operateOrder);
        root["transfer_interval"] = i(p->transfer_interval);
        root["repeat_set"] = i(p->repeat_set);
        root["discharge_voltage"] = f(p->discharge_voltage);
        root["discharge_current"] = f(p->discharge_current);
        root["discharge_duration"] = u(p->discharge_duration);
        root["discharge_capacity"] = f(p->discharge_capacity);
        root["discharge_battery_check_switch"] = i(p->discharge_battery_check_switch);
        root["discharge_battery_voltage_diff"] = f(p->discharge_battery_voltage_diff);
        root["min_battery_v"] = f(p->min_battery_v);
        root["discharge_battery_number"] = u(p->discharge_battery_number);
        root["charge_ratio"] = i(p->charge_ratio);
        root["charge_voltage"] = f(p->charge_voltage);
        root["charge_current"] = f(p->charge_current);
        root["charge_duration"] = u(p->charge_duration);
        root["charge_capacity"] = f(p->charge_capacity);
        root["charge_floating_voltage"] = f(p->charge_floating_voltage);
        root["charge_work_mode"] = i(p->charge_work_mode);
        root["charge_battery_check_switch"] = i(p->charge_battery_check_switch);
        root["battery_number"] = u(p->battery_number);
        root["charge_battery_voltage_diff"] = f(p->charge_battery_voltage_diff);
        root["max_battery_v"] = f(p->max_battery_v);
        root["charge_battery_number"] = u(p->charge_battery_number);
        root["discharge_module_num"] = u(p->discharge_module_num);
        root["discharge_module_max_current"] = u(p->discharge_module_max_current);
        root["discharge_start_max_group_current"] = f(p->discharge_start_max_group_current);
        root["dsg_total_capacity"] = f(p->dsg_total_capacity);
        // The cycle carries separate running totals for discharge and charge, and both times use
        // the 64-bit form.
        root["dsg_total_time"] = u64(p->dsg_total_time);
        root["discharge_module_type"] = i(p->discharge_module_type);
        root["charge_module_num"] = u(p->charge_module_num);
        root["charge_module_max_current"] = u(p->charge_module_max_current);
        root["charge_start_max_group_current"] = f(p->charge_start_max_group_current);
        root["chg_total_capacity"] = f(p->chg_total_capacity);
        root["chg_total_time"] = u64(p->chg_total_time);
        root["battery_module_num"] = u(p->battery_module_num);
        root["battery_series_num"] = u(p->battery_series_num);
        root["device_start_min_group_voltage"] = f(p->device_start_min_group_voltage);
        root["device_start_max_group_voltage"] = f(p->device_start_max_group_voltage);
        root["device_voltage_protect"] = i(p->device_voltage_protect);
        root["device_current_protect"] = i(p->device_current_protect);
        root["data_save_time"] = i(p->data_save_time);
        root["temperature_threshold"] = f(p->temperature_threshold);
        root["battery_type"] = u(p->battery_type);
        root["relay_dsg_index"] = u(p->relay_dsg_index);
        root["relay_fan_index"] = u(p->relay_fan_index);
        root["relay_dsg_channel"] = u(p->relay_dsg_channel);
        root["relay_chg_index"] = u(p->relay_chg_index);
        root["storage_location"] = u(p->storage_location);
    }
    return write(root);
}

// Returns 0 when the command was accepted and 1 when it was refused or no queue is installed. The
// parameters are turned into text before the submission, so the structure is not needed once the
// call has returned.
int discharger_control(uint8_t action, const dsg_start_parm* parm) {
    return submit(DATA_ID_DISCHARGE, action, discharger_control_document(action, parm));
}

int charger_control(uint8_t action, const chg_start_parm* parm) {
    return submit(DATA_ID_CHARGE, action, charger_control_document(action, parm));
}

// Acceptance says only that the queue took the command; the result tells nothing about how the
// cycle itself goes.
int cycle_control(uint8_t action, const cycle_start_parm* parm) {
    return submit(DATA_ID_CYCLE, action, cycle_control_document(action, parm));
}

// Besides the four offsets of carries_document, STATUS_UPS_CHARGE also sends the full parameters
// here, so that action is tested by name. The assignments are in alphabetical order, which matches
// the order of the written text.
std::string zephon_control_document(uint8_t action, const ups_start_parm* p) {
    Json::Value root;
    if (p != nullptr && (carries_document(action, STATUS_UPS_PARAM, true) || action == STATUS_UPS_CHARGE)) {
        root["battery_module_num"] = u(p->battery_module_num);
        root["battery_number"] = u(p->battery_number);
        root["battery_series_num"] = u(p->battery_series_num);
        root["battery_type"] = u(p->battery_type);
        root["charge_current"] = f(p->charge_current);
        root["charge_module_num"] = u(p->charge_module_num);
        root["charge_start_max_group_current"] = f(p->charge_start_max_group_current);
        // The structure has a single tmp_index, and it is written under two keys, here and as
        // discharge_tmp_index below. Both must stay in step, since the other documents use one key
        // for charging and the other for discharging.
        root["charge_tmp_index"] = i(p->tmp_index);
        root["data_save_time"] = i(p->data_save_time);
        root["device_current_protect"] = i(p->device_current_protect);
        root["device_model"] = i(p->device_model);
        root["device_start_max_group_voltage"] = f(p->device_start_max_group_voltage);
        root["device_start_min_group_voltage"] = f(p->device_start_min_group_voltage);
        root["device_voltage_protect"] = i(p->device_voltage_protect);
        // The cast brings the member to the int that i() takes, so the switch is written as a
        // number as in the other documents.
        root["discharge_battery_check_switch"] = i(static_cast<int>(p->discharge_battery_check_switch));
        root["discharge_battery_number"] = u(p->discharge_battery_number);
        root["discharge_battery_voltage_diff"] = f(p->discharge_battery_voltage_diff);
        root["discharge_capacity"] = f(p->discharge_capacity);
        root["discharge_current"] = f(p->discharge_current);
        root["discharge_duration"] = u(p->discharge_duration);
        root["discharge_mode_type"] = i(p->discharge_mode_type);
        root["discharge_module_max_current"] = u(p->discharge_module_max_current);
        root["discharge_module_num"] = u(p->discharge_module_num);
        root["discharge_module_type"] = i(p->discharge_module_type);
        root["discharge_power"] = f(p->discharge_power);
        root["discharge_resistor"] = f(p->discharge_resistor);
        root["discharge_start_max_group_current"] = f(p->discharge_start_max_group_current);
        root["discharge_tmp_index"] = i(p->tmp_index);
        root["discharge_voltage"] = f(p->discharge_voltage);
        root["dsg_total_capacity"] = f(p->dsg_total_capacity);
        root["dsg_total_time"] = u64(p->dsg_total_time);
        root["min_battery_v"] = f(p->min_battery_v);
        root["online_threshold"] = f(p->online_threshold);
        root["power_outage_flag"] = i(p->power_outage_flag);
        root["relay_chg_index"] = u(p->relay_chg_index);
        root["relay_dsg_channel"] = u(p->relay_dsg_channel);
        root["relay_dsg_index"] = u(p->relay_dsg_index);
        root["relay_fan_index"] = u(p->relay_fan_index);
        root["short_circuit_current"] = f(p->short_circuit_current);
        root["storage_location"] = u(p->storage_location);
        root["temperature_threshold"] = f(p->temperature_threshold);
        root["zephon_work_mode"] = i(p->zephon_work_mode);
    }
    return write(root);
}

// Sent under the DATA_ID_ONLINE family, while its action codes are the STATUS_UPS ones; the result
// has the same meaning as for the other control functions.
int zephon_control(uint8_t action, const ups_start_parm* parm) {
    return submit(DATA_ID_ONLINE, action, zephon_control_document(action, parm));
}
