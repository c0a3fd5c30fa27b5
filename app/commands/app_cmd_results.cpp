/*
 * Copies a raw record into a zeroed structure, drops it unless its key_reg marks a command result,
 * and routes it by data_id to the handler of its test family, with automatic stops routed once
 * more by key_state to one of four dialogs.
 */
#include "app/commands/app_cmd_results.h"

#include <cstring>

#include "app/charge/app_chg_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/discharge/app_dsg_ctrl.h"
#include "app/online/app_ups_results.h"
#include "controller/iface_process.h"
#include "ground/cc_log.h"

void iface_process_dispatch(const uint8_t* data, uint16_t length) {
    if (data == nullptr || length < 10) return;
    iface_process rec;
    std::memset(&rec, 0, sizeof(rec));
    // The copy is bounded by both sizes: a longer record is cut, and a shorter one leaves its
    // missing tail at zero.
    std::memcpy(&rec, data, length < sizeof(rec) ? length : sizeof(rec));
    if (rec.key_reg != KEY_REG_CMD_RESULT) return;
    switch (rec.data_id) {
        case DATA_ID_DISCHARGE:
            handle_dsg_cmd_result(rec.key_state, rec.key_val);
            break;
        case DATA_ID_CHARGE:
            handle_chg_cmd_result(rec.key_state, rec.key_val);
            break;
        case DATA_ID_CYCLE:
            handle_cycle_cmd_result(rec.key_state, rec.key_val);
            break;
        case DATA_ID_ONLINE:
            handle_ups_cmd_result(rec.key_state, rec.key_val);
            break;
        case DATA_ID_AUTO_STOP:
            // Larger values are logged and dropped here; otherwise they would reach the final else
            // and open the dialog meant for 3.
            if (rec.key_state > 3) {
                LOG_ERROR("action error :%d", rec.key_state);
                break;
            }
            LOG_INFO("运行中终止，原因-result:%d", rec.key_val);
            if (rec.key_state == 0)
                dsg_show_terminate_confirm_dialog(rec.key_val);
            else if (rec.key_state == 1)
                chg_show_terminate_confirm_dialog(rec.key_val);
            else if (rec.key_state == 2)
                ups_dsg_show_terminate_confirm_dialog(rec.key_val);
            else
                ups_chg_show_terminate_confirm_dialog(rec.key_val);
            break;
        default:
            LOG_WARN("handle_cmd_result data_id:%d", rec.data_id);
            break;
    }
}
