/*
 * Turns an online command into a status action for the controller, together with a block of start
 * parameters. Start and online charge rebuild that block first, from the stored template row, the
 * back-end limits of its group, the system settings and the discharge modules; stop, continue and
 * exit queue the block as it stands. The entry holds the start-parameter lock from choosing the
 * template until the action is queued, so two commands cannot mix their values in the shared
 * block. A failed build ends the command before anything is queued. A continue also leaves a flag
 * that the display side collects when the result arrives.
 */
#include "app/online/app_ups_ctrl.h"

#include <atomic>
#include <cstring>

#include "app/commands/app_ctrl.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/records/app_manage_continue.h"
#include "app/common/app_popup.h"
#include "app/commands/app_resume.h"
#include "app/common/app_test_running.h"
#include "app/online/app_ups_temp.h"
#include "app/test_pages/app_page_thread.h"
#include "controller/iface_db.h"
#include "controller/manage_data.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "workmode/Discharger.h"

ups_start_parm ups_start_data;

namespace {
// Whether the continue queued last hands its settings to the wait or the online charge that runs
// (it runs no discharge), for the display side of its result.
std::atomic<bool> continue_takes_settings{false};

// Queues `action`; a refusal shows the busy pop-up of the operation.
int queue(uint8_t action, const ups_start_parm* block, const char* busy) {
    if (zephon_control(action, block) == 0) return 0;
    windows_popup_info_print("%s", busy);
    return 1;
}

// The stored row of template number `number` (1-8): 0 read.
int read_row(uint8_t number, qnr_ups_event* out) {
    boost::shared_ptr<qnr_ups_event> stored = SqliteDbHolder::Instance().UPSGetEvent(number);
    if (!stored) return 1;
    *out = *stored;
    return 0;
}
using edit_copies = page_thread_copies<qnr_ups_event, utmp, UPS_TEMPLATE_COUNT, read_row>;

// The chosen template, on the display thread, which owns it.
void choose(uint32_t index) { ups_mode_cnt = static_cast<uint8_t>(index); }

// A queued start or resume remembers the template its parameters came from.
int remember(int queued, const ups_start_parm* block) {
    // The number comes from the block, not from the command: a resume may have refilled the block
    // from another template than the one asked for.
    if (queued == 0) test_running_template_set(TEST_KIND_UPS, block->tmp_index);
    return queued;
}
}  // namespace

int ups_sync_refused(int code, const char* what, uint32_t index) {
    // Any other code gets the module text, so call this only after a failed build. Templates are
    // shown from 1: index 2 appears as 3.
    if (code == UPS_SYNC_NO_TEMPLATE)
        windows_popup_info_print("%s失败,在线模版%u不存在", what, index + 1);
    else
        windows_popup_info_print("%s失败,在线模版%u的组电压没有可用的放电模块", what, index + 1);
    return 1;
}

// Reading also clears the flag, so a second call for the same result returns false.
bool ups_continue_took_settings() { return continue_takes_settings.exchange(false); }

int zephon_data_sync(uint8_t index, ups_start_parm* r) {
    if (r == nullptr) return UPS_SYNC_NO_TEMPLATE;
    // Rows are numbered from 1, so index 0 reads row 1 and index 7 reads row 8; a larger index
    // yields a null pointer without a query.
    boost::shared_ptr<qnr_ups_event> stored =
        index < UPS_TEMPLATE_COUNT ? SqliteDbHolder::Instance().UPSGetEvent(index + 1) : boost::shared_ptr<qnr_ups_event>();
    if (!stored) {
        LOG_ERROR("ups_tmp is nullptr");
        return UPS_SYNC_NO_TEMPLATE;
    }
    const qnr_ups_event& t = *stored;
    // This happens before the module check, so the edit copy follows the stored row even when the
    // build then fails for lack of modules.
    edit_copies::follow(index, t);

    set_backend_param backend;
    iface_db_read_backend(&backend);
    set_system_param sys;
    std::memset(&sys, 0, sizeof(sys));
    // The database is read only when no snapshot can be had.
    if (!iface_get_system_snapshot(&sys)) iface_db_read_system(&sys);

    const int g = static_cast<int>(t.bat_group_type);
    const uint16_t vol_max = backend_word(backend, g, BACKEND_VOL_MAX);
    // Work goes into a copy that replaces the caller's record only at the end, which keeps the
    // record whole on failure. Fields not set below keep the caller's values.
    ups_start_parm p = *r;
    if (!dsg_pick_modules(vol_max, &p.discharge_module_type, &p.discharge_module_num,
                          &p.discharge_module_max_current))
        return UPS_SYNC_NO_MODULES;
    LOG_INFO("........................SQLITE dsg_num:%d dsg_max_cur:%d........................", p.discharge_module_num,
             p.discharge_module_max_current);

    p.device_model = static_cast<uint8_t>(backend.dev_type & 0xFF);
    p.tmp_index = index;
    p.battery_number = t.bat_num;
    // Stored values are scaled integers: 105 becomes 10.5 A here, and a cell limit of 1800 mV
    // becomes 1.8 V. Power is divided by 100 instead of 10.
    p.discharge_current = static_cast<float>(t.pre_cur / 10.0);
    p.discharge_voltage = static_cast<float>(t.pre_val / 10.0);
    p.min_battery_v = static_cast<float>(t.bat_low / 1000.0);
    p.discharge_duration = t.pre_time;
    p.discharge_capacity = static_cast<float>(t.pre_size / 10.0);
    p.discharge_battery_number = t.bat_to_cn;
    p.battery_module_num = sys.bat_unit_num;
    p.battery_series_num = sys.bat_num;
    p.charge_module_num = static_cast<uint32_t>(SqliteDbHolder::Instance().ProtocolGetChgNum());
    p.discharge_battery_check_switch = t.bat_check;
    p.discharge_mode_type = static_cast<uint16_t>(t.dis_mode);
    p.discharge_resistor = static_cast<float>(t.pre_res / 10.0);
    p.discharge_power = static_cast<float>(t.pre_pwr / 100.0);
    p.battery_type = t.bat_type;
    p.device_voltage_protect = static_cast<uint16_t>(sys.vol_protect & 0xFFFF);
    p.device_current_protect = static_cast<uint16_t>(sys.cur_protect & 0xFFFF);
    p.device_start_min_group_voltage = backend_word(backend, g, BACKEND_VOL_MIN);
    p.device_start_max_group_voltage = vol_max;
    p.discharge_start_max_group_current = backend_word(backend, g, BACKEND_MAX_DIS);
    p.charge_start_max_group_current = backend_word(backend, g, BACKEND_MAX_CHG);
    p.discharge_battery_voltage_diff = static_cast<float>(t.bat_pd / 1000.0);
    p.data_save_time = static_cast<uint16_t>(sys.data_save_time & 0xFFFF);
    p.relay_dsg_index = 4;
    p.relay_fan_index = 5;
    p.relay_chg_index = 6;
    // Only the low byte counts, and a channel above 15 falls back to 0: 0x0103 gives 3, while
    // 0x0112 gives 18 and therefore 0.
    const unsigned dis_ctl = backend_word(backend, g, BACKEND_DIS_CTL) & 0xFFu;
    p.relay_dsg_channel = dis_ctl <= 15 ? dis_ctl : 0u;
    p.temperature_threshold = static_cast<float>(sys.env_temp_protect);
    // Every build clears the totals, so a resume must write its stored capacity and seconds after
    // the last build.
    p.dsg_total_capacity = 0.0f;
    p.dsg_total_time = 0;
    p.power_outage_flag = static_cast<uint8_t>(t.pow_out_flag & 0xFF);
    p.online_threshold = static_cast<float>(t.online_thr);
    p.short_circuit_current = static_cast<float>(t.short_circuit_volt);
    p.charge_current = static_cast<float>(t.charge_curr / 10.0);
    p.zephon_work_mode = static_cast<uint8_t>(t.work_mode & 0xFF);
    p.storage_location = sys.storage_location;
    *r = p;
    return UPS_SYNC_OK;
}

int zephon_ctrl(int cmd, uint32_t tmp_index, ups_start_parm* parm) {
    if (cmd > 5) {
        LOG_ERROR("zephon_ctrl CMD:%d is error...", cmd);
        return 1;
    }
    // Held until the return, including the queueing. The display set-up takes the same lock.
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    // The host passes -1 for a missing template: an index outside 0-7 keeps the previous selection.
    if (tmp_index < UPS_TEMPLATE_COUNT) page_thread_run(choose, tmp_index);
    ups_start_parm* block = parm;
    if (block == nullptr) {
        block = &ups_start_data;
        LOG_INFO("Zephon ctrl is remote cmd :%d", cmd);
    }
    // An index out of range becomes 8, which the build refuses, so a start or charge with -1 fails
    // although the previous selection stays. Checking before narrowing matters: 256 cut to a byte
    // would become template 0.
    const uint8_t index = static_cast<uint8_t>(tmp_index < UPS_TEMPLATE_COUNT ? tmp_index : UPS_TEMPLATE_COUNT);
    switch (cmd) {
        case 1: {
            LOG_INFO("模版号为： ups_tmp:%d", static_cast<int>(tmp_index));
            const int code = zephon_data_sync(index, block);
            if (code != UPS_SYNC_OK) return ups_sync_refused(code, "开始放电", tmp_index);
            manage_data rec;
            // The lambda lets the resume check refill this same block from the template of the
            // test to be resumed.
            const int resume = resume_or_sync(
                ups_main_page_init(), UPS_TEMPLATE_COUNT, index, [block](uint8_t t) { return zephon_data_sync(t, block); },
                &rec, "接续放电记录 work_id:%u 无效，开始新的放电");
            if (resume == RESUME_FAILED) return 1;
            // With nothing to resume, the totals stay at the zeros set by the build.
            if (resume == RESUME_NONE) return remember(queue(STATUS_UPS_START, block, "开始放电失败,设备繁忙"), block);
            // The stored test's template (synced above), with its capacity and seconds.
            block->dsg_total_capacity = rec.capacity;
            block->dsg_total_time = rec.test_time;
            LOG_DEBUG("当前处于接续放电，使用模版ID:%d,已经放电了:%d秒，放了%fAh", rec.temp_id,
                      static_cast<int>(rec.test_time), rec.capacity);
            return remember(queue(STATUS_UPS_PROCEED, block, "接续放电失败,设备繁忙"), block);
        }
        case 2:
            public_info_windows(1, 1, dsg_font_row(17));
            return queue(STATUS_UPS_STOP, block, "停止放电失败,设备繁忙");
        case 3: {
            // During the wait before the online charge and during the charge a continue starts no
            // discharge: it hands the new settings to the charge, and its result says so.
            const uint32_t s = gControlDischarger != nullptr ? gControlDischarger->GetDeviceState() : 0u;
            const bool takes_settings = s == WAIT || s == CHG_RUN;
            if (!takes_settings) public_info_windows(1, 1, dsg_font_row(20));
            // Set before queueing, because the result may be handled as soon as the action is
            // accepted. The old value is kept so that a refused continue does not disturb the
            // answer for an earlier one still awaiting its result.
            const bool before = continue_takes_settings.exchange(takes_settings);
            const int queued = queue(STATUS_UPS_CONTINUE, block, "继续放电失败,设备繁忙");
            if (queued != 0) continue_takes_settings = before;
            return queued;
        }
        case 4: {
            // A charge starts only from device state 0; otherwise, or without a controller, it is
            // refused with no pop-up.
            if (gControlDischarger == nullptr || gControlDischarger->GetDeviceState() != 0) return 1;
            const int code = zephon_data_sync(index, block);
            if (code != UPS_SYNC_OK) return ups_sync_refused(code, "开始充电", tmp_index);
            return queue(STATUS_UPS_CHARGE, block, "开始充电失败,设备繁忙");
        }
        case 5:
            windows_popup_info_print("正在退出运行状态...");
            return queue(STATUS_UPS_EXIT, block, "退出放充电失败,设备繁忙");
        // Codes below 1 pass the check at the top and are refused here.
        default:
            return 1;
    }
}
