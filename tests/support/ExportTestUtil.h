// Helpers of the export tests: hex images, reading a test-data file back into its packets, and a
// station folder with its databases and board root for exports in-process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "export/BatteryTestFileFormat.h"
#include "support/TempDir.h"

// Bytes of a hex text (blanks ignored).
std::string unhex(const std::string& hex);
std::string le32(uint32_t v);

// One packet of a file, its payload copied.
struct FilePacket {
    uint32_t tag;
    std::string payload;
};
// Every packet of a file; the readFile error in `error`.
std::vector<FilePacket> read_packets(const std::string& path, std::string* error = nullptr);
// The four tag letters of each packet, in order ("HEAD SETT STAT TAIL").
std::string tag_list(const std::vector<FilePacket>& packets);

control_work_test_info_st pack_of(const FilePacket& p);
control_setting_param_un settings_of(const FilePacket& p);
head_st head_of(const FilePacket& p);
uint16_t state_of(const FilePacket& p);
// A CELL packet: count, time and the cells.
struct CellPacket {
    uint32_t count = 0;
    uint32_t time_ms = 0;
    std::vector<cell_info_st> cells;
};
CellPacket cells_of(const FilePacket& p);
uint32_t u32_at(const std::string& payload, size_t offset);
uint16_t u16_at(const std::string& payload, size_t offset);

// The names in a folder (empty when it does not exist).
std::vector<std::string> folder_names(const std::string& folder);

// A stored test record's columns (the snapshot images as they are stored; shorter ones stay short).
struct StoredRecord {
    uint32_t work_id = 1;
    uint8_t data_type = 0;
    uint8_t dev_type = 0;
    uint8_t temp_id = 0;
    int64_t begin = 0;  // epoch seconds
    uint64_t test_time = 0;
    uint8_t stop_reason = 0;
    uint32_t current = 10;
    uint32_t capacity = 0;  // milliampere-hours
    std::string dsg, chg, ups, sys;
};

// A station folder with the host's databases opened by the controller's database holder, and a
// board root (exported as the board root for the code under test) with its two export folders and
// a mount table. The environment and the database holder are put back at the end.
class ExportFolder {
public:
    ExportFolder();
    ~ExportFolder();
    const TempDir& dir() const { return dir_; }
    std::string board(const std::string& path) const { return dir_.path() + "/board" + path; }
    std::string local_folder() const { return board("/opt/data"); }
    std::string usb_folder() const { return board("/mnt/usbdisk/data"); }
    // The board's mount table.
    void set_mounts(const std::string& text) const;
    // SQL on the history database; fails the test on an error.
    void exec(const std::string& sql) const;
    // A test record (work id, kind, device model, begin time in epoch seconds, duration, stop reason)
    // with the given snapshot images (shorter images are stored as they are).
    void add_record(uint32_t work_id, uint8_t data_type, uint8_t dev_type, int64_t begin, uint64_t test_time,
                    uint8_t stop_reason, const std::string& dsg, const std::string& chg, const std::string& ups,
                    const std::string& sys) const;
    void add_record(const StoredRecord& r) const;
    // A curve-history row stamped `stamp` ("2026-01-01 12:00:00").
    void add_row(uint32_t work_id, const std::string& blob, const std::string& stamp) const;
    void set_storage(int storage_location) const;

private:
    TempDir dir_;
    std::string old_root_;
    bool had_root_ = false;
};

// A curve-history row: voltage, current, capacity, then the cells (V).
std::string history_row(float voltage, float current, float capacity, const std::vector<float>& cells);
// A row stamp `seconds` after 2026-01-01 12:00:00.
std::string stamp_after(int seconds);
