#include "app/records/app_manage_records.h"
#include "app/common/app_page_parts.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/records/app_manage_continue.h"
#include "app/records/app_manage_list.h"
#include "app/records/app_manage_texts.h"
#include "app/records/app_manage_widgets.h"
#include "app/common/app_popup.h"
#include "app/common/app_display.h"
#include "database/Sqlite_db.h"
#include "export/ExportBatch.h"
#include "export/ExportData.h"
#include "workmode/Discharger.h"

namespace {

// One record an action acts on, as the list held it.
struct Target {
    uint64_t id;
    uint32_t work_id;
    uint8_t row;  // 1-8 for a ticked row, 0 for a template's record
};

std::vector<Target> template_targets() {
    std::vector<Target> out;
    for (const manage_data& d : m_data) out.push_back({d.id, d.work_id, 0});
    return out;
}

std::vector<Target> ticked_targets() {
    std::vector<Target> out;
    for (const ManageRow& r : manage_ticked_rows())
        out.push_back({r.record->id, r.record->work_id, static_cast<uint8_t>(r.row + 1)});
    return out;
}

// Page 30's actions act on the chosen template's records, read again.
void read_template_records() {
    manage_list_read();
    display_data_list(page_now, page_max, len_max);
}

// ---- export ------------------------------------------------------------------------------------

// The export's texts: the four fixed states from the page's table, the others as pop-ups.
class PageExportObserver : public ExportObserver {
public:
    void export_message(const ExportMessage& m) override {
        int row = -1;
        switch (m.notice) {
            case ExportNotice::NoUsbDisk: row = 0; break;
            case ExportNotice::Saving: row = 1; break;
            case ExportNotice::Saved: row = 2; break;
            case ExportNotice::Failed: row = 3; break;
            default: break;
        }
        if (row >= 0)
            public_info_windows(1, m.confirm_key ? 1 : 0, FONT_USBDISK_INFO[row]);
        else if (m.confirm_key)
            windows_popup_info_print("%s", m.text.c_str());
        else
            windows_popup_info_print_no_ok("%s", m.text.c_str());
    }
};

void run_export(ExportRequest& req, const std::vector<Target>& targets) {
    for (const Target& t : targets) req.items.push_back({t.work_id, t.row});
    if (gExportData == nullptr) {
        LOG_ERROR("manage: no export service");
        return;
    }
    PageExportObserver observer;
    const ExportTally tally = export_records(*gExportData, req, &observer);
    LOG_INFO("manage: %d records exported, %d failed", tally.exported, tally.failed);
}

// ---- delete ------------------------------------------------------------------------------------

// Why a record may not be deleted now ("" when it may).
const char* kept_because(uint32_t work_id) {
    if (work_id != 0 && work_id == manage_get_continue_test_id()) return "为接续测试数据";
    if (work_id != 0 && work_id == manage_running_work_id()) return "正在测试中";
    return "";
}

struct DeleteTally {
    int deleted = 0;
    int kept = 0;
    int failed = 0;
};

// Deletes one record with its curve rows in one step, telling the operator what stopped it.
void delete_one(const Target& t, DeleteTally& tally) {
    const char* why = kept_because(t.work_id);
    if (*why != '\0') {
        ++tally.kept;
        windows_popup_info_print("数据ID:%u %s,不能删除", t.work_id, why);
        return;
    }
    const int r = SqliteDbHolder::Instance().ManageRemoveWithHistory(static_cast<uint32_t>(t.id), t.work_id);
    if (r == 1) {
        ++tally.deleted;
    } else if (r == 0) {
        ++tally.failed;
        windows_popup_info_print("数据不存在 ID:%u", t.work_id);
    } else {
        ++tally.failed;
        LOG_ERROR("manage: delete of work_id %u failed", t.work_id);
        windows_popup_info_print("删除失败 ID:%u", t.work_id);
    }
}

std::string tally_suffix(const DeleteTally& t) {
    const int left = t.kept + t.failed;
    if (left == 0) return "";
    char buf[48];
    std::snprintf(buf, sizeof(buf), ",未删除%d条", left);
    return buf;
}

void delete_template(const std::vector<Target>& targets) {
    const int count = static_cast<int>(targets.size());
    windows_popup_info_print_no_ok("正在删除模板号:%d 共计 %d 条数据", chose_battery_pack, count);
    DeleteTally tally;
    for (int k = 0; k < count; ++k) {
        delete_one(targets[static_cast<size_t>(k)], tally);
        windows_popup_info_print_no_ok("正在删除模板:%d 进度:%d / %d ", chose_battery_pack, k + 1, count);
    }
    const std::string rest = tally_suffix(tally);
    if (chose_dsg_or_chg == 1)
        windows_popup_info_print("删除完成 放电模板:%d 共计 %d 条数据%s", chose_battery_pack, tally.deleted, rest.c_str());
    else if (chose_dsg_or_chg == 2)
        windows_popup_info_print("删除完成 充电模板:%d 共计 %d 条数据%s", chose_battery_pack, tally.deleted, rest.c_str());
    else
        windows_popup_info_print("未选择放电或充电");
}

void delete_rows(const std::vector<Target>& targets) {
    DeleteTally tally;
    for (const Target& t : targets) {
        windows_popup_info_print_no_ok("正在删除第 %d 行数据 ID=%u", t.row, t.work_id);
        delete_one(t, tally);
    }
    windows_popup_info_print("删除完成:%d 条数据%s", tally.deleted, tally_suffix(tally).c_str());
}

void run_delete(uint16_t page_id, const std::vector<Target>& targets) {
    if (page_id == 30) {
        delete_template(targets);
    } else {
        delete_rows(targets);
        // The list is read again with the choice it was read with, so that no row names a deleted
        // record; a choice page 30 no longer holds is said as the list always said it.
        if (chose_battery_pack == 0 || chose_dsg_or_chg == 0) LOG_WARN("PLACE CHOSE BATTERY PACK OR DISCHARGE MODE.");
    }
    manage_list_rebuild();
    if (page_id == 33) page_jump(32);
}

// The records the delete key of a page names; false (after telling why) when there are none to ask.
bool delete_targets(uint16_t page_id, std::vector<Target>& out) {
    if (page_id == 30) {
        read_template_records();
        out = template_targets();
        if (out.empty()) {
            delete_template(out);
            return false;
        }
        return true;
    }
    if (manage_list_stale()) return false;
    out = ticked_targets();
    if (out.empty()) {
        LOG_WARN("PLACE CHOSE DATA PACK");
        windows_popup_info_print("请选择数据...");
        return false;
    }
    return true;
}

// ---- continue ----------------------------------------------------------------------------------

// What the next start of a device model makes: the kind of record it continues and its main page. A
// cycle's start opens a record of its own but writes its rows into the continued one, so a cycle
// instrument continues nothing.
struct ContinueRule {
    int model;
    bool resumes;
    uint8_t data_type;
    uint16_t main_page;
};
const ContinueRule kContinueRules[] = {
    {0, true, 0, 54},   // discharge
    {2, true, 1, 63},   // charge
    {5, true, 0, 77},   // online models: their start is a discharge
    {4, true, 0, 80},
    {11, true, 0, 80},
    {1, false, 0, 70},  // cycle
};

const ContinueRule* continue_rule(int model) {
    for (const ContinueRule& r : kContinueRules)
        if (r.model == model) return &r;
    return nullptr;
}

}  // namespace

bool manage_test_running() {
    return gControlDischarger != nullptr && Discharger::IsCommunicationExitState(gControlDischarger->GetDeviceState());
}

uint32_t manage_running_work_id() {
    if (!manage_test_running()) return 0;
    if (const uint32_t id = gControlDischarger->run_work_id()) return id;
    if (const uint32_t id = manage_get_continue_test_id()) return id;
    // The record a test writes into when it names none: the newest.
    manage_data last;
    std::memset(&last, 0, sizeof(last));
    return manage_db_get_last_data(&last) != 0 || last.id != 0 ? last.work_id : 0;
}

int manage_device_model() { return gControlDischarger != nullptr ? gControlDischarger->GetDeviceModel() : device_model.load(); }

void manage_export(uint16_t page_id) {
    ExportRequest req;
    if (page_id == 30) {
        read_template_records();
        req.scope = ExportScope::Template;
        req.template_no = chose_battery_pack;
        req.kind = chose_dsg_or_chg;
        run_export(req, template_targets());
        return;
    }
    if (manage_list_stale()) return;
    std::vector<Target> targets = ticked_targets();
    if (page_id == 32) {
        req.scope = ExportScope::ListRows;
    } else {
        req.scope = ExportScope::Record;
        if (targets.size() > 1) targets.erase(targets.begin() + 1, targets.end());  // the selected record
        for (Target& t : targets) t.row = 0;
    }
    run_export(req, targets);
}

void manage_delete(uint16_t page_id) {
    std::vector<Target> targets;
    if (delete_targets(page_id, targets)) run_delete(page_id, targets);
}

void manage_continue() {
    if (manage_list_stale()) return;
    const manage_data* selected = manage_selected_record();
    if (selected == nullptr) {
        windows_popup_info_print("未勾选任何数据...");
        return;
    }
    manage_data rec;
    std::memset(&rec, 0, sizeof(rec));
    if (manage_db_read_work_id(static_cast<int>(selected->work_id), &rec) != 0) {
        windows_popup_info_print("数据不存在 ID:%u", selected->work_id);
        return;
    }
    if (rec.stop_reason == STOP_REASON_CAPACITY) {
        windows_popup_info_print("结束原因为放电容量到,不能接续测试");
        return;
    }
    if (rec.stop_reason == STOP_REASON_TIME) {
        windows_popup_info_print("结束原因为测试时间到,不能接续测试");
        return;
    }
    // The continued test names the record a start writes into: it cannot change under a running test.
    if (manage_test_running()) {
        windows_popup_info_print("测试运行中,不能接续测试");
        return;
    }
    const int model = manage_device_model();
    const ContinueRule* rule = continue_rule(model);
    if (rule == nullptr) {
        // A model without a main page: the id is set all the same and the page stays.
        LOG_ERROR("NOT SUPPORT THIS DEVICE MODEL");
        manage_set_continue_test_id(rec.work_id);
        return;
    }
    if (!rule->resumes) {
        LOG_WARN("manage: a start of device model %d never continues a record, work_id %u not continued", model,
                 rec.work_id);
        windows_popup_info_print("本设备型号不支持接续测试");
        return;
    }
    if (rec.dev_type != model || rec.data_type != rule->data_type) {
        windows_popup_info_print("非本设备%s数据,不能接续测试", rule->data_type == 1 ? "充电" : "放电");
        return;
    }
    manage_set_continue_test_id(rec.work_id);
    LOG_INFO("manage: the next start continues work_id %u", rec.work_id);
    page_jump(rule->main_page);
}
