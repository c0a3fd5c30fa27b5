/*
 * Runs a list of record exports one after another and tells the operator how each went. The
 * request's scope picks a rule row, which decides the opening text, whether each success is
 * announced and whether a closing tally follows. For each item a progress text may come first,
 * then ExportData::export_record does the work and its result code chooses the text that follows.
 * Texts pass through one teller, which writes them to the log and hands them to the observer if
 * there is one.
 */
#include "export/ExportBatch.h"

#include <fmt/printf.h>

#include "export/ExportData.h"
#include "ground/cc_log.h"

namespace {

// Formatted notices have no fixed text and give an empty string, so their callers must pass a
// text.
const char* fixed_text(ExportNotice n) {
    switch (n) {
        case ExportNotice::NoUsbDisk: return "未识别到USB";
        case ExportNotice::Saving: return "转存中..";
        case ExportNotice::Saved: return "转存成功";
        case ExportNotice::Failed: return "转存失败";
        default: return "";
    }
}

// How each scope talks to the operator.
struct ScopeRule {
    ExportScope scope;
    bool opens_with_saving;  // "转存中.." first (else the template's count text)
    bool saved_each;         // "转存成功" after each record written
    bool closes_with_tally;  // the template's closing text
};

const ScopeRule kRules[] = {
    {ExportScope::Template, false, false, true},
    {ExportScope::ListRows, true, true, false},
    {ExportScope::Record, true, true, false},
};

const ScopeRule& rule_of(ExportScope s) {
    for (const ScopeRule& r : kRules)
        if (r.scope == s) return r;
    // A scope without a row is treated as Record, so that row has to stay at index 2.
    return kRules[2];
}

class Teller {
public:
    explicit Teller(ExportObserver* o) : observer_(o) {}
    // An empty text stands for the notice's fixed one; without an observer the log line is the
    // only trace.
    void tell(ExportNotice n, const std::string& text, bool confirm_key) {
        const std::string shown = text.empty() ? fixed_text(n) : text;
        LOG_INFO("export: %s", shown.c_str());
        if (observer_) observer_->export_message({n, shown, confirm_key});
    }

private:
    ExportObserver* observer_;
};

// The text shown before one record of the request.
std::string item_text(const ExportRequest& req, size_t k, const ExportItem& item) {
    const int count = static_cast<int>(req.items.size());
    switch (req.scope) {
        case ExportScope::Template:
            return fmt::sprintf("正在导出模板:%d 进度:%d / %d ", req.template_no, static_cast<int>(k + 1), count);
        case ExportScope::ListRows:
            return fmt::sprintf("共导出%d条,正导出第%d行数据ID:%d", count, item.row, item.work_id);
        // Record gives no text, and export_records then sends no progress message before the item.
        default: return "";
    }
}

std::string closing_text(const ExportRequest& req, const ExportTally& t) {
    // With no kind chosen the tally is left out altogether, whatever was exported.
    if (req.kind != 1 && req.kind != 2) return "未选择放电或充电";
    std::string text =
        fmt::sprintf(req.kind == 1 ? "导出完成 放电模板:%d 共计 %d 条数据" : "导出完成 充电模板:%d 共计 %d 条数据",
                     req.template_no, t.exported);
    // With 5 items of which 2 failed, the text names 3 records and this adds "，失败 2 条".
    if (t.failed > 0) text += fmt::sprintf("，失败 %d 条", t.failed);
    return text;
}

}  // namespace

ExportTally export_records(ExportData& exporter, const ExportRequest& request, ExportObserver* observer) {
    const ScopeRule& rule = rule_of(request.scope);
    Teller teller(observer);
    ExportTally tally;
    if (rule.opens_with_saving) {
        teller.tell(ExportNotice::Saving, "", false);
    } else {
        teller.tell(ExportNotice::Progress,
                    fmt::sprintf("正在导出模板号:%d 共计 %d 条数据", request.template_no,
                                 static_cast<int>(request.items.size())),
                    false);
    }
    for (size_t k = 0; k < request.items.size(); ++k) {
        const ExportItem& item = request.items[k];
        const std::string before = item_text(request, k, item);
        if (!before.empty()) teller.tell(ExportNotice::Progress, before, false);
        // A failed export removes its own temporary file, so the loop can go straight on to the
        // next item.
        const int result = exporter.export_record(item.work_id);
        if (result == EXPORT_DONE) {
            ++tally.exported;
            if (rule.saved_each) teller.tell(ExportNotice::Saved, "", true);
            if (exporter.clipped_cells() > 0)
                teller.tell(ExportNotice::Clipped,
                            fmt::sprintf("数据ID:%d 有%lld个单体电压超过50V,已按50V写入", item.work_id,
                                         exporter.clipped_cells()),
                            true);
            continue;
        }
        ++tally.failed;
        LOG_ERROR("the %d data export fail,ret:%d", static_cast<int>(k + 1), result);
        // A missing disk does not end the loop: the remaining items are still tried, and each one
        // that fails is reported.
        if (result == EXPORT_NO_USB_DISK)
            teller.tell(ExportNotice::NoUsbDisk, "", true);
        else if (result == EXPORT_NO_RECORD)
            teller.tell(ExportNotice::Missing, fmt::sprintf("数据不存在 ID:%d", item.work_id), true);
        else
            teller.tell(ExportNotice::Failed, "", true);
    }
    if (rule.closes_with_tally) teller.tell(ExportNotice::Done, closing_text(request, tally), true);
    LOG_INFO("export: %d records written, %d failed", tally.exported, tally.failed);
    return tally;
}
