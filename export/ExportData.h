// Export of a stored test record (its row, its template and settings snapshots and its curve
// history) into one test-data file on the USB disk or in the board's local data folder.
//
// An export is the sequence export_data_start, export_data_history, export_data_tail on one thread
// (export_record runs all three). The file is written under a temporary name next to its final
// one; only the tail, once every packet is written, flushed and synced, renames it. A failure at any
// step removes the temporary file, so nothing partial ever carries the final name, and a file
// exported earlier under that name stays as it was. The curve history is read page by page by row
// id and written as it is read: the memory used does not grow with the test's length.
#pragma once
#include <cstdint>
#include <string>

#include "export/BatteryTestFileFormat.h"
#include "export/ExportSettings.h"
#include "export/RecordSnapshots.h"

// Results of export_data_start and export_record. export_data_history answers 0 or -1 and
// export_data_tail 0 or 1, as the steps of an export.
enum E_EXPORT_RESULT : int {
    EXPORT_DONE = 0,
    EXPORT_NO_USB_DISK = -1,  // storage setting on the USB disk and none mounted
    EXPORT_BAD_TIME = -2,     // the record's begin time cannot go into the header
    EXPORT_HEAD_FAILED = -3,
    EXPORT_SETTINGS_FAILED = -4,
    EXPORT_CREATE_FAILED = -1,   // the file cannot be created in the folder (answered as a missing disk)
    EXPORT_NO_RECORD = -6,       // no test record with that work id
    EXPORT_HISTORY_FAILED = -7,  // a sample could not be written
    EXPORT_STATE_FAILED = -20,
    EXPORT_TAIL_FAILED = 1,  // the closing packet, the sync or the rename failed
};

class ExportData {
public:
    ExportData();
    ~ExportData();

    // Reads the record and the settings, chooses the folder and the name and starts the file with
    // its HEAD, SETT and STAT packets. Nothing is created when the record or the USB disk is missing.
    int export_data_start(int work_id);
    // Appends one PACK and one CELL packet per history row of the record that the start began.
    int export_data_history(unsigned work_id);
    // Appends the TAIL, syncs the file and gives it its final name.
    int export_data_tail();
    // The whole export of one record; stops at the first failing step.
    int export_record(uint32_t work_id);

    // Cell readings of the last export above the highest voltage a file holds (50 V), written as it.
    long long clipped_cells() const { return clipped_cells_; }

    // History rows read per database page (at least 1).
    void set_page_rows(int rows) { page_rows_ = rows < 1 ? 1 : rows; }

    // The final path of the file the last start began ("" before any).
    std::string path;
    // The snapshot images of the record being exported, byte for byte as stored.
    uint8_t dsg_tmp[kDsgSnapshotSize] = {};
    uint8_t chg_tmp[kChgSnapshotSize] = {};
    uint8_t ups_tmp[kUpsSnapshotSize] = {};
    uint8_t sys_tmp[kSysSnapshotSize] = {};
    // The device model that chooses the layout: the one the record was made on.
    uint16_t device_type = 0;
    BatteryTestFileFormat writer;

private:
    enum class Stage { Idle, Started, HistoryWritten };

    int start(uint32_t work_id);
    // Writes every sample; false on the first failure.
    bool write_history(uint32_t work_id);
    // Removes the temporary file of an export that failed.
    void abandon(const char* why);

    Stage stage_ = Stage::Idle;
    uint32_t work_id_ = 0;
    std::string temp_path_;
    ExportSource source_;
    int page_rows_ = 200;
    long long clipped_cells_ = 0;
};
extern ExportData* gExportData;
