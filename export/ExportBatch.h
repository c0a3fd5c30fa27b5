// Exports of several records as the record pages ask for them, with the progress and result texts
// the operator sees. The texts go to an observer (the page shows them as pop-ups) and to the log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class ExportData;

// What a text is; the page shows the four fixed ones from its own table of display texts.
enum class ExportNotice : uint8_t {
    Progress,   // a formatted progress text
    NoUsbDisk,  // "未识别到USB"
    Saving,     // "转存中.."
    Saved,      // "转存成功"
    Failed,     // "转存失败"
    Missing,    // the record no longer exists (formatted, with its work id)
    Done,       // the closing text of a template's export (formatted)
    Clipped,    // a record written with cell readings above 50 V as 50 V (formatted, with their count)
};

struct ExportMessage {
    ExportNotice notice;
    std::string text;  // UTF-8
    bool confirm_key;  // shown with the confirm key
};

class ExportObserver {
public:
    virtual ~ExportObserver() {}
    virtual void export_message(const ExportMessage& message) = 0;
};

// A whole template's records (page 30), the ticked rows of a list page (page 32) or the record of
// the information page (page 33).
enum class ExportScope : uint8_t { Template, ListRows, Record };

struct ExportItem {
    uint32_t work_id;
    uint8_t row;  // 1-8 on the list page; 0 otherwise
};

struct ExportRequest {
    ExportScope scope = ExportScope::Record;
    uint8_t template_no = 0;  // 1-8 (Template)
    uint8_t kind = 0;         // 1 discharge, 2 charge, 0 none chosen (Template)
    std::vector<ExportItem> items;
};

struct ExportTally {
    int exported = 0;
    int failed = 0;
};

// Exports every item in order, telling `observer` (may be null) what happens; one failure does not
// stop the others. The tally counts what was really written and what failed.
ExportTally export_records(ExportData& exporter, const ExportRequest& request, ExportObserver* observer);
