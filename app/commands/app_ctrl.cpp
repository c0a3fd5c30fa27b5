// The entry points in their least form: they check the operation, fill what they know of the block and
// reach the command builder. Rebuilding the block from the stored template, the resume of a continued
// test and the pop-ups belong to the operator pages and replace the marked steps there.
#include "app/commands/app_ctrl.h"

#include "app/charge/app_chg_temp.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/records/app_manage_continue.h"
#include "app/common/app_page_links.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/commands/app_resume.h"
#include "app/common/app_test_running.h"
#include "app/test_pages/app_page_thread.h"
#include "controller/manage_data.h"

#include <cstring>
#include <string>

#include "ground/cc_log.h"
#include "controller/iface_control.h"
#include "controller/iface_process.h"

// The discharge and charge blocks serve callers that pass no block of their own; cycle_ctrl always
// works on its global one. All three entries touch them under app_start_parm_mutex.
dsg_start_parm dsg_start_data;
chg_start_parm chg_start_data;
cycle_start_parm cycle_start_data;

// Held by each control entry from filling the block to sending it, so two commands cannot mix
// their parameters. The mutex is not recursive: nothing called while it is held may lock it again
// on the same thread.
std::mutex& app_start_parm_mutex() {
    static std::mutex m;
    return m;
}

namespace {
// The changes of the page state that the entries hand to the display thread (app_page_thread.h).
void prepare_dsg_main(uint32_t) {
    // The page hook may be unset, in which case the step does nothing and the start goes on.
    if (app_page_links.dsg_main_prepare != nullptr) app_page_links.dsg_main_prepare();
}
void prepare_chg_main(uint32_t) {
    if (app_page_links.chg_main_prepare != nullptr) app_page_links.chg_main_prepare();
}
void prepare_ups_main(uint32_t) {
    if (app_page_links.ups_main_prepare != nullptr) app_page_links.ups_main_prepare();
}
// These run through page_thread_run rather than being assigned in the entries, because the
// selection belongs to the page state.
void choose_dsg(uint32_t index) { dsg_mode_cnt = static_cast<uint8_t>(index); }
void choose_chg(uint32_t index) { chg_mode_cnt = static_cast<uint8_t>(index); }
// Page 70 shows the stored cycle order, and its start key starts the order it shows.
void show_cycle_order(uint32_t) {
    // A work_mode outside 1-3 leaves cycle_model as it was, so the start key keeps its last valid
    // order.
    page_link_cycle_main_display();
    if (cycle_data.work_mode >= 1 && cycle_data.work_mode <= 3) cycle_model = static_cast<uint8_t>(cycle_data.work_mode);
}

// Prepares the page, then shows the notice, then returns the id of a test to be continued. The
// start commands pass that id straight to resume_or_sync, so the page is ready before the choice
// between resuming and starting anew.
uint32_t main_page_init(page_change prepare, const char* notice) {
    page_thread_run(prepare, 0);
    public_info_windows(1, 1, notice);
    return manage_get_continue_test_id();
}
}  // namespace

uint32_t discharger_main_page_init() { return main_page_init(prepare_dsg_main, dsg_font_row(14)); }
uint32_t charger_main_page_init() { return main_page_init(prepare_chg_main, chg_font_row(14)); }
uint32_t ups_main_page_init() { return main_page_init(prepare_ups_main, dsg_font_row(14)); }

// Commands are 1 start, 2 stop, 3 continue and 4 exit. The result is 0 once discharger_control has
// taken the command and 1 when it was refused; the known refusals inside the switch also raise a
// pop-up.
int discharger_ctrl(int cmd, uint32_t tmp_index, dsg_start_parm* parm) {
    if (cmd > 4) {
        LOG_ERROR("discharger_ctrl CMD:%d is error...", cmd);
        return 1;
    }
    // Taken after the command check, so an unknown command neither waits for the lock nor changes
    // the selected template.
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    page_thread_run(choose_dsg, tmp_index & 0xFF);
    // A caller's block is filled in place, so after a start it holds the parameters that were
    // sent.
    dsg_start_parm* block = parm != nullptr ? parm : &dsg_start_data;
    switch (cmd) {
        case 1: {
            // The requested template is loaded before any resume is considered, so a missing one
            // ends the start early. Pop-ups add 1 to the index, which counts from 0.
            const int synced = dsg_data_sync(static_cast<uint8_t>(tmp_index & 0xFF), block);
            if (synced == DSG_SYNC_NO_MODULES) {
                windows_popup_info_print("开始放电失败,放电模版%u的组电压没有可用的放电模块", tmp_index + 1);
                return 1;
            }
            if (synced != 0) {
                windows_popup_info_print("开始放电失败,放电模版%u不存在", tmp_index + 1);
                return 1;
            }
            manage_data rec;
            // The lambda lets resume_or_sync refill the same block for whichever template it
            // passes. Three outcomes follow: RESUME_FAILED ends the command, RESUME_NONE starts a
            // new test, and otherwise `rec` holds the test to carry on.
            const int resume = resume_or_sync(
                discharger_main_page_init(), DSG_TEMPLATE_COUNT, static_cast<uint8_t>(tmp_index & 0xFF),
                [block](uint8_t t) { return dsg_data_sync(t, block); }, &rec, "接续放电记录 work_id:%u 无效，开始新的放电");
            if (resume == RESUME_FAILED) return 1;
            if (resume == RESUME_NONE) {
                if (discharger_control(STATUS_DISCHARGE_START, block) == 1) {
                    windows_popup_info_print("开始放电失败,设备繁忙");
                    return 1;
                }
                // Noted after the command has been taken, so a busy device leaves the running
                // template unchanged. The index comes from the block, as a resume may have loaded
                // another template than tmp_index.
                test_running_template_set(TEST_KIND_DSG, block->discharge_tmp_index);
                return 0;
            }
            // Set after the last refill of the block, so that no template load can overwrite the
            // totals carried over.
            block->dsg_total_capacity = rec.capacity;
            block->dsg_total_time = rec.test_time;
            // test_time is in seconds: 3725 is shown as 62 minutes 5 seconds.
            const unsigned minutes = static_cast<unsigned>(rec.test_time / 60);
            const unsigned seconds = static_cast<unsigned>(rec.test_time % 60);
            LOG_DEBUG("当前处于接续放电，使用模版ID:%d,已经放电了:%d分%d秒，放了%fAh", rec.temp_id, minutes, seconds,
                      rec.capacity);
            windows_popup_info_print("接续放电,模版ID:%d,接续时间:%d分%d秒，接续容量%fAh", rec.temp_id,
                                     static_cast<int>(minutes), static_cast<int>(seconds), static_cast<double>(rec.capacity));
            // PROCEED carries on a recorded test with its totals in the block, whereas CONTINUE in
            // case 3 sends the block without consulting a record.
            if (discharger_control(STATUS_DISCHARGE_PROCEED, block) == 1) {
                windows_popup_info_print("接续放电失败,设备繁忙");
                return 1;
            }
            test_running_template_set(TEST_KIND_DSG, block->discharge_tmp_index);
            return 0;
        }
        // Stop, continue and exit load no template: the block goes out as the caller filled it or,
        // without one, as the last command left dsg_start_data.
        case 2:
            public_info_windows(1, 1, dsg_font_row(17));
            if (discharger_control(STATUS_DISCHARGE_STOP, block) == 1) {
                windows_popup_info_print("停止放电失败,设备繁忙");
                return 1;
            }
            return 0;
        case 3:
            public_info_windows(1, 1, dsg_font_row(20));
            if (discharger_control(STATUS_DISCHARGE_CONTINUE, block) == 1) {
                windows_popup_info_print("继续放电失败,设备繁忙");
                return 1;
            }
            return 0;
        case 4:
            public_info_windows(1, 1, dsg_font_row(23));
            if (discharger_control(STATUS_DISCHARGE_EXIT, block) == 1) {
                windows_popup_info_print("退出放电失败,设备繁忙");
                return 1;
            }
            return 0;
        default:
            return 1;
    }
}

// Follows the same path as discharger_ctrl, with two additions before the switch: the jump to the
// main page and the index check. With index 8, command 1 or 3 is refused, while 2 or 4 is still
// sent.
int charger_ctrl(int cmd, uint32_t tmp_index, chg_start_parm* parm) {
    if (cmd > 4) {
        LOG_ERROR("charger_ctrl CMD:%d is error...", cmd);
        return 1;
    }
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    page_thread_run(choose_chg, tmp_index & 0xFF);
    chg_start_parm* block = parm != nullptr ? parm : &chg_start_data;
    // Every charge command, from the display, the host or Modbus, refused or not, shows the charge main
    // page: what it does and what comes of it are shown there.
    page_jump(63);
    // A start or continue needs a template 1-8; a stop or exit is sent whatever index came with it.
    if ((cmd == 1 || cmd == 3) && tmp_index >= CHG_TEMPLATE_COUNT) {
        LOG_ERROR("charger_ctrl: template index %d is out of range", static_cast<int>(tmp_index));
        windows_popup_info_print("%s充电失败,充电模版编号错误", cmd == 1 ? "开始" : "继续");
        return 1;
    }
    switch (cmd) {
        case 1: {
            // The index is known to be 0-7 here, so the cast cannot turn a large number into
            // another template.
            if (chg_data_sync(static_cast<uint8_t>(tmp_index), block) != 0) {
                windows_popup_info_print("开始充电失败,充电模版%u不存在", tmp_index + 1);
                return 1;
            }
            manage_data rec;
            // The block already holds the requested template. If an earlier test is resumed, the
            // lambda runs chg_data_sync again on the same block, which also resets its totals.
            const int resume = resume_or_sync(
                charger_main_page_init(), CHG_TEMPLATE_COUNT, static_cast<uint8_t>(tmp_index),
                [block](uint8_t t) { return chg_data_sync(t, block); }, &rec, "接续充电记录 work_id:%u 无效，开始新的充电");
            if (resume == RESUME_FAILED) return 1;
            if (resume == RESUME_NONE) {
                if (charger_control(STATUS_CHARGE_START, block) == 1) {
                    windows_popup_info_print("开始充电失败,设备繁忙");
                    return 1;
                }
                // The block's own index is used, since chg_data_sync writes there the template it
                // really loaded.
                test_running_template_set(TEST_KIND_CHG, block->charge_tmp_index);
                return 0;
            }
            // Must follow resume_or_sync: chg_data_sync sets both totals to 0, and set any earlier
            // they would be lost and the test would count from the beginning.
            block->chg_total_capacity = rec.capacity;
            block->chg_total_time = rec.test_time;
            const unsigned minutes = static_cast<unsigned>(rec.test_time / 60);
            const unsigned seconds = static_cast<unsigned>(rec.test_time % 60);
            LOG_DEBUG("当前处于接续充电，使用模版ID:%d,已经充电了:%d分%d秒，放了%fAh", rec.temp_id, minutes, seconds,
                      rec.capacity);
            windows_popup_info_print("接续充电,模版ID:%d,接续时间:%d分%d秒，接续容量%fAh", rec.temp_id,
                                     static_cast<int>(minutes), static_cast<int>(seconds), static_cast<double>(rec.capacity));
            if (charger_control(STATUS_CHARGE_PROCEED, block) == 1) {
                windows_popup_info_print("接续充电失败,设备繁忙");
                return 1;
            }
            test_running_template_set(TEST_KIND_CHG, block->charge_tmp_index);
            return 0;
        }
        // As with discharging, the three commands below send the block without a new template
        // load. Their notice is shown before sending, so a busy pop-up comes after it.
        case 2:
            public_info_windows(1, 1, chg_font_row(17));
            if (charger_control(STATUS_CHARGE_STOP, block) == 1) {
                windows_popup_info_print("停止充电失败,设备繁忙");
                return 1;
            }
            return 0;
        case 3:
            public_info_windows(1, 1, chg_font_row(20));
            if (charger_control(STATUS_CHARGE_CONTINUE, block) == 1) {
                windows_popup_info_print("继续充电失败,设备繁忙");
                return 1;
            }
            return 0;
        case 4:
            public_info_windows(1, 1, chg_font_row(23));
            if (charger_control(STATUS_CHARGE_EXIT, block) == 1) {
                windows_popup_info_print("退出充电失败,设备繁忙");
                return 1;
            }
            return 0;
        default:
            return 1;
    }
}

// Unlike the single tests, a cycle takes its settings as arguments and builds its block anew on
// each call, so start and continue both need the full set.
int cycle_ctrl(int cmd, uint32_t dsg_index, uint32_t chg_index, uint8_t order, uint16_t interval,
               uint16_t repeat) {
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    // Cleared on every call, under the lock, so nothing from an earlier cycle survives. Stop and
    // exit therefore send a block of zeros.
    std::memset(&cycle_start_data, 0, sizeof(cycle_start_data));
    if (cmd > 4) {
        LOG_ERROR("cycle_ctrl CMD:%d is error...", cmd);
        return 1;
    }
    // The host passes -1 for a missing template; an index outside 0-7 keeps the previous selection.
    const bool indexes_ok = dsg_index < 8 && chg_index < 8;
    // As an unsigned value -1 becomes 4294967295 and fails the test. Both indexes must be valid,
    // so one missing template leaves both selections alone.
    if (indexes_ok) {
        page_thread_run(choose_dsg, dsg_index);
        page_thread_run(choose_chg, chg_index);
    }
    // Stop and continue leave the operator on the current page. For the others the stored order is
    // put on page 70 before the jump to it.
    if (cmd != 2 && cmd != 3) {
        LOG_INFO("cycle_ctrl JUMP to PAGE_70_DSG_CHG_MAIN");
        page_thread_run(show_cycle_order, 0);
        page_jump(70);
    }
    // A start or continue needs both stored templates and a discharge-module level for the group.
    auto fill = [&](const char* what) -> bool {
        // Checked here and not at the top of cycle_ctrl, because stop and exit must work without
        // templates.
        if (!indexes_ok) {
            LOG_ERROR("cycle_ctrl: template index out of range dsg:%d chg:%d", static_cast<int>(dsg_index),
                      static_cast<int>(chg_index));
            windows_popup_info_print("%s循环失败,模版不存在", what);
            return false;
        }
        cycle_start_data.operateOrder = order;
        cycle_start_data.transfer_interval = interval;
        // Order 3 fixes the count at 3 whatever the caller asked: repeat 10 gives 3 with order 3,
        // but 10 with order 1.
        cycle_start_data.repeat_set = order == 3 ? 3 : repeat;
        const int synced =
            cycle_data_sync(static_cast<uint8_t>(dsg_index), static_cast<uint8_t>(chg_index), &cycle_start_data);
        // A lack of discharge modules gets its own text, naming the discharge template; any other
        // failure is reported as a missing template. Either way the command ends before anything
        // is sent.
        if (synced == DSG_SYNC_NO_MODULES)
            windows_popup_info_print("%s循环失败,放电模版%u的组电压没有可用的放电模块", what, dsg_index + 1);
        else if (synced != 0)
            windows_popup_info_print("%s循环失败,模版不存在", what);
        return synced == 0;
    };
    switch (cmd) {
        case 1:
            if (!fill("开始")) return 1;
            // Shown after fill has succeeded, so a refused start leaves its pop-up without a
            // starting notice.
            public_info_windows(1, 1, cycle_font_row(14));
            // The order the cycle runs in, for the page its start result opens (the page's own choice,
            // cycle_model, stays what page 70 shows).
            cycle_started_order = order;
            if (cycle_control(STATUS_CYCLE_START, &cycle_start_data) == 1) {
                windows_popup_info_print("开始循环失败,设备繁忙");
                return 1;
            }
            // A cycle runs both kinds of test, so both running templates are recorded, and only
            // once the start has been taken.
            test_running_template_set(TEST_KIND_DSG, static_cast<int>(dsg_index));
            test_running_template_set(TEST_KIND_CHG, static_cast<int>(chg_index));
            return 0;
        case 2:
            public_info_windows(1, 1, cycle_font_row(17));
            if (cycle_control(STATUS_CYCLE_STOP, &cycle_start_data) == 1) {
                windows_popup_info_print("停止循环失败,设备繁忙");
                return 1;
            }
            return 0;
        case 3:
            // The refill is needed because the block was cleared on entry; without it the cycle
            // would continue with zeros for its settings.
            if (!fill("继续")) return 1;
            public_info_windows(1, 1, cycle_font_row(20));
            if (cycle_control(STATUS_CYCLE_CONTINUE, &cycle_start_data) == 1) {
                windows_popup_info_print("继续循环失败,设备繁忙");
                return 1;
            }
            return 0;
        case 4:
            public_info_windows(1, 1, cycle_font_row(23));
            if (cycle_control(STATUS_CYCLE_EXIT, &cycle_start_data) == 1) {
                windows_popup_info_print("退出循环失败,设备繁忙");
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}
