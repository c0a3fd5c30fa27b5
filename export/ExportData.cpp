/*
 * Exports one test record to a packet file in three steps that must run in order: start, history,
 * tail. Start reads the record and settings, makes a temporary file and appends the HEAD, SETT and
 * STAT packets; history turns the stored rows into PACK and CELL packets; tail adds the last
 * packet, syncs the file and renames it. The stage member guards the order, and a step that fails
 * or comes out of turn removes the temporary file if there is one, so the final name goes only to
 * a file that got through all steps.
 */
#include "export/ExportData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <vector>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "database/Sqlite_db.h"
#include "drivers/DriverUtil.h"
#include "export/AppendFile.h"
#include "export/ExportLocation.h"
#include "export/HistoryPages.h"
#include "ground/cc_log.h"

ExportData* gExportData = nullptr;

namespace {

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

constexpr const char* kExportVersion = "V1.01";
// The most cell voltages a curve-history row holds.
constexpr size_t kRowMaxCells = 480;
constexpr size_t kRowHeadBytes = 12;  // group voltage, current and capacity
// Bytes of the file stream's buffer: one write call per this many bytes of packets.
constexpr size_t kStreamBuffer = 256 * 1024;

void print_error(const char* text) { std::cerr << text << std::endl; }

int64_t epoch_seconds(const boost::posix_time::ptime& t) {
    if (t.is_special()) return 0;
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return static_cast<int64_t>((t - epoch).total_seconds());
}

bool local_time(int64_t seconds, std::tm& out) {
    // The check matters where time_t has 32 bits: a date after January 2038 would otherwise wrap
    // in the cast.
    if (seconds < static_cast<int64_t>(std::numeric_limits<time_t>::min()) ||
        seconds > static_cast<int64_t>(std::numeric_limits<time_t>::max()))
        return false;
    const time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

// Milliseconds between two row stamps; 0 when either is missing.
int64_t millis_between(const boost::posix_time::ptime& base, const boost::posix_time::ptime& t) {
    if (base.is_special() || t.is_special()) return 0;
    return static_cast<int64_t>((t - base).total_milliseconds());
}

uint32_t clamp_u32(int64_t v) {
    // Row times before the first row become 0, and differences beyond 4294967295 ms, about 49.7
    // days, stay at that maximum instead of wrapping.
    if (v <= 0) return 0;
    return v > static_cast<int64_t>(0xFFFFFFFFu) ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// A float of a curve-history row, 0 where the row is too short to hold it.
float row_float(const std::vector<unsigned char>& row, size_t offset) {
    float f = 0.0f;
    // The copy avoids an unaligned read. A 10-byte row gives the floats at 0 and 4, but the one at
    // 8 would need 12 bytes and stays 0.
    if (row.size() >= offset + 4) std::memcpy(&f, row.data() + offset, 4);
    return f;
}

size_t row_cells(const std::vector<unsigned char>& row) {
    // The head test also keeps the unsigned subtraction from wrapping. A 108-byte row holds (108 -
    // 12) / 4 = 24 cells; bytes that do not fill a whole float are dropped.
    if (row.size() <= kRowHeadBytes) return 0;
    const size_t n = (row.size() - kRowHeadBytes) / 4;
    return n < kRowMaxCells ? n : kRowMaxCells;
}

// A single-precision product truncated toward zero; negative or not a number gives 0, too large
// the field's maximum.
template <class T>
T scaled_float(float value, float factor) {
    // The product is rounded to float before it is widened: 3.3 * 1000 gives 3300 that way, while
    // a double product of the same float is 3299.99995 and would truncate to 3299.
    return saturating_cast<T>(static_cast<double>(value * factor));
}

// Forces a folder's entries onto the storage.
bool sync_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Removes the temporary files that exports ended by a kill or a power loss left in `folder`, whatever
// record they were for: nothing else would ever remove them.
// The folder is read through Boost's directory iterator, which reads large-file directory entries: a
// plain readdir of a 32-bit build fails with EOVERFLOW on an entry whose inode number needs 64 bits.
void remove_left_temp_files(const std::string& folder) {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    // A folder that cannot be opened or read ends the loop quietly, and the export goes on without
    // the cleanup.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!export_temp_file_name(name)) continue;
        boost::system::error_code status_ec;
        if (fs::symlink_status(it->path(), status_ec).type() != fs::regular_file || status_ec) continue;
        const std::string path = folder + "/" + name;
        if (::unlink(path.c_str()) == 0)
            LOG_INFO("export: removed %s, left by an export that did not end", path.c_str());
        else
            LOG_ERROR("export: cannot remove %s: %s", path.c_str(), std::strerror(errno));
    }
}

// Gives "/a" for "/a/b", "/" for "/b" and "." for a bare name.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Writes one PACK and one CELL packet per history row, the times counted from the first row.
class SampleWriter {
public:
    SampleWriter(BatteryTestFileFormat& writer, const ExportSource& source, std::ostream& out)
        : writer_(writer), source_(source), out_(out), template_cells_(export_template_cells(source)) {
        // write takes a null cell pointer as the sign that no cells are allocated yet, so the
        // record has to be initialised here.
        writer_.initMonomerInfo(cells_);
    }
    ~SampleWriter() { writer_.freeMonomerInfo(cells_); }

    long long count() const { return samples_; }
    // Cell readings above what a file holds, written as its highest value.
    long long clipped_cells() const { return clipped_cells_; }

    bool write(const HistoryRow& row) {
        // The first row sets the zero of the time axis; if it has no stamp, millis_between gives 0
        // for every row.
        if (samples_ == 0) {
            base_ = row.added;
            LOG_DEBUG("data_first->added_datetime:%s", boost::posix_time::to_simple_string(base_).c_str());
        }
        const std::vector<unsigned char>& data = row.data;
        const uint32_t time_ms = clamp_u32(millis_between(base_, row.added));

        control_work_test_info_st pack;
        std::memset(&pack, 0, sizeof(pack));
        pack.time_ms = time_ms;
        // The factors fix the file's units: 12.5 becomes 1250 for voltage and current, and 12500
        // for capacity.
        pack.voltage = scaled_float<uint32_t>(row_float(data, 0), 100.0f);
        pack.current = scaled_float<uint32_t>(row_float(data, 4), 100.0f);
        pack.capacity = scaled_float<uint32_t>(row_float(data, 8), 1000.0f);
        pack.marker = kPackMarker;
        if (!writer_.addPackData(out_, pack)) {
            print_error("添加整组电池数据失败");
            return false;
        }
        ++samples_;

        // Without a known cell count the record is still exported, with PACK packets but no CELL
        // packets.
        if (template_cells_ < 0) {
            LOG_ERROR("export_data_history: data_type:%d is error", source_.data_type);
            return true;
        }
        if (!cells_.cells) {
            // One buffer serves all rows. The count is set before the call because
            // allocateMonomerInfo expects it there.
            cells_.count = static_cast<uint32_t>(template_cells_);
            if (!writer_.allocateMonomerInfo(cells_, cells_.count)) {
                print_error("分配单体电池信息内存失败");
                return false;
            }
        }
        // Only the cells this row holds: a row stored while fewer cells were configured is shorter.
        const size_t held = row_cells(data);
        // With 24 configured cells, a row of 60 bytes holds (60 - 12) / 4 = 12, so n is 12; a row
        // with more than 24 is cut to 24.
        const uint32_t n = held < cells_.count ? static_cast<uint32_t>(held) : cells_.count;
        if (n == 0) {
            LOG_DEBUG("export_data_history: row %u holds no cell", row.id);
            return true;
        }
        const unsigned char* v = data.data() + kRowHeadBytes;  // n cells lie within the row
        for (uint32_t i = 0; i < n; ++i, v += 4) {
            float volts;
            std::memcpy(&volts, v, 4);
            cells_.cells[i] = {cell_millivolts(volts), 0, 0, 0};
        }
        // The packet borrows the shared buffer under its own count, so cells_ keeps the allocated
        // count and stays the owner.
        const monomer_info_st sample = {n, time_ms, cells_.cells};
        if (!writer_.addCellData(out_, sample)) {
            print_error("添加单体电池数据失败");
            return false;
        }
        return true;
    }

private:
    // A cell reading in mV; one above the file's range (a faulty reading, a wrong battery type) is
    // written as the highest value the file holds and counted, so that it does not cost the file.
    uint16_t cell_millivolts(float volts) {
        // Saturation matters here: 70 V gives 65535 and is caught by the limit, whereas a plain
        // 16-bit cast of 70000 would leave 4464 and pass.
        const uint16_t mv = scaled_float<uint16_t>(volts, 1000.0f);
        if (mv <= kMaxCellMillivolts) return mv;
        ++clipped_cells_;
        return kMaxCellMillivolts;
    }

    BatteryTestFileFormat& writer_;
    const ExportSource& source_;
    std::ostream& out_;
    const int64_t template_cells_;
    monomer_info_st cells_;
    boost::posix_time::ptime base_;
    long long samples_ = 0;
    long long clipped_cells_ = 0;
};

}  // namespace

ExportData::ExportData() {}

ExportData::~ExportData() {
    if (stage_ != Stage::Idle) abandon("export object released");
}

void ExportData::abandon(const char* why) {
    if (!temp_path_.empty()) {
        // The path is set before the file is created, so a file that does not exist is normal here
        // and not logged.
        if (::unlink(temp_path_.c_str()) != 0 && errno != ENOENT)
            LOG_ERROR("export: cannot remove %s: %s", temp_path_.c_str(), std::strerror(errno));
        LOG_WARN("export of work id %u abandoned (%s); no file %s", work_id_, why, path.c_str());
    }
    temp_path_.clear();
    stage_ = Stage::Idle;
}

int ExportData::export_data_start(int work_id) {
    if (stage_ != Stage::Idle) abandon("a new export started");
    const int result = start(static_cast<uint32_t>(work_id));
    // start can fail after the temporary file exists, and the stage is still Idle then, so the
    // destructor would not remove it.
    if (result != EXPORT_DONE) abandon("start failed");
    return result;
}

int ExportData::start(uint32_t work_id) {
    work_id_ = work_id;
    clipped_cells_ = 0;
    const boost::shared_ptr<qnr_data_management> record = db().ManageGetWorkId(static_cast<int>(work_id));
    if (!record) {
        LOG_ERROR("export_data_start: no test record with work id %u", work_id);
        return EXPORT_NO_RECORD;
    }
    const boost::shared_ptr<qnr_cycle> cycle = db().CycleGetEvent(1);
    const boost::shared_ptr<qnr_setting> system = db().SystemGetEvent(1);
    if (!cycle) LOG_WARN("export_data_start: no cycle settings; loop count 0");
    if (!system) LOG_WARN("export_data_start: no system settings; local data folder");

    std::memcpy(dsg_tmp, record->dsg_tmp, sizeof(dsg_tmp));
    std::memcpy(chg_tmp, record->chg_tmp, sizeof(chg_tmp));
    std::memcpy(ups_tmp, record->ups_tmp, sizeof(ups_tmp));
    std::memcpy(sys_tmp, record->sys_tmp, sizeof(sys_tmp));
    device_type = record->dev_type;
    // Reset first, so that nothing of the previously exported record stays in the snapshots.
    source_ = ExportSource();
    decode_record_snapshots(*record, source_.snap);
    source_.device_model = device_type;
    source_.data_type = record->data_type;
    source_.test_time = record->test_time;
    source_.loop_count = cycle ? cycle->loop_count : 0;
    const bool online = export_online_model(device_type);

    const uint32_t storage = system ? system->storage_location : 0;
    const std::string folder = export_folder(storage);
    if (folder.empty()) {
        LOG_WARN("export_data_start: no USB disk mounted at %s", kUsbMountPoint);
        return EXPORT_NO_USB_DISK;
    }

    std::tm begin;
    std::memset(&begin, 0, sizeof(begin));
    if (!local_time(epoch_seconds(record->begin_time), begin)) {
        print_error("设置文件头时间失败");
        return EXPORT_BAD_TIME;
    }
    const std::string name =
        export_file_name(begin, record->test_time, record->data_type, online, source_.snap.ups.bat_group_name);
    path = path_in_folder(folder, name);
    const std::string temp_name = name + kExportTempSuffix;
    if (path.empty()) {
        LOG_ERROR("export_data_start: file name \"%s\" would leave %s", name.c_str(), folder.c_str());
        return EXPORT_CREATE_FAILED;
    }
    LOG_DEBUG("文件路径名称：%s", path.c_str());
    // This has to run before createFile, because the new temporary file's name is of the same kind
    // and would be removed too.
    remove_left_temp_files(folder);
    // Set before the file is created, so that abandon can remove whatever a failed createFile
    // leaves behind. createFile joins folder and name itself and must arrive at this same path.
    temp_path_ = path + kExportTempSuffix;
    if (!writer.createFile(folder, temp_name)) {
        LOG_INFO("✓ 文件创建失败:%s", name.c_str());
        return EXPORT_CREATE_FAILED;
    }
    LOG_INFO("✓ 文件创建成功:%s", name.c_str());

    head_st head;
    std::memset(&head, 0, sizeof(head));
    writer.setProductType(head, export_product_type(record->data_type));
    writer.setTestType(head, export_test_type(record->data_type));
    // std::tm counts years from 1900 and months from 0: March 2024 is held as 124 and 2.
    if (!writer.setHeaderTime(head, begin.tm_year + 1900, begin.tm_mon + 1, begin.tm_mday, begin.tm_hour, begin.tm_min,
                              begin.tm_sec, kExportVersion)) {
        print_error("设置文件头时间失败");
        return EXPORT_BAD_TIME;
    }
    if (!writer.setHeader(temp_path_, head)) {
        print_error("设置文件头失败");
        return EXPORT_HEAD_FAILED;
    }

    control_setting_param_un settings;
    build_export_settings(source_, settings);
    if (!writer.setSettings(temp_path_, settings)) {
        print_error("设置测试参数失败");
        return EXPORT_SETTINGS_FAILED;
    }

    store_state_change_info_st state;
    std::memset(&state, 0, sizeof(state));
    state.state_code =
        export_stop_code(record->stop_reason, export_product_type(record->data_type) == PRODUCT_MONITOR_CHG);
    LOG_INFO("当前终止信息为：%d", state.state_code);
    if (!writer.addStateData(temp_path_, state)) {
        print_error("添加结束信息失败");
        return EXPORT_STATE_FAILED;
    }
    stage_ = Stage::Started;
    return EXPORT_DONE;
}

int ExportData::export_data_history(unsigned work_id) {
    // A mismatch also drops the export in progress, so a new start is needed before anything else
    // can be written.
    if (stage_ != Stage::Started || work_id != work_id_) {
        LOG_ERROR("export_data_history: work id %u was not started", work_id);
        if (stage_ != Stage::Idle) abandon("history of another record");
        return -1;
    }
    if (!write_history(work_id)) {
        abandon("history not written");
        return -1;
    }
    stage_ = Stage::HistoryWritten;
    return 0;
}

bool ExportData::write_history(uint32_t work_id) {
    // The record may have been deleted since the start.
    if (!db().ManageGetWorkId(static_cast<int>(work_id))) {
        LOG_ERROR("export_data_history: obj_manage is null");
        return false;
    }
    AppendFile file(kStreamBuffer);
    if (!file.open(temp_path_)) {
        std::cerr << "错误：无法打开文件 " << temp_path_ << std::endl;
        return false;
    }
    std::ostream out(&file);
    SampleWriter samples(writer, source_, out);
    HistoryPages pages(work_id, page_rows_);
    HistoryPage page;
    // next returns false both at the end and on an error, so failed must be asked after the loop;
    // otherwise a half-read history would pass for a complete one.
    while (pages.next(page)) {
        for (size_t k = 0; k < page.size; ++k)
            if (!samples.write(page.rows[k])) return false;
    }
    if (pages.failed()) return false;
    LOG_DEBUG("total_length:%d", static_cast<int>(samples.count()));
    // Kept in the member because SampleWriter ends with this method and export_records asks for
    // the count afterwards.
    clipped_cells_ = samples.clipped_cells();
    if (clipped_cells_ > 0)
        LOG_WARN("export: work id %u: %lld cell readings above %u mV written as %u mV", work_id, clipped_cells_,
                 static_cast<unsigned>(kMaxCellMillivolts), static_cast<unsigned>(kMaxCellMillivolts));
    // Packets may still sit in the buffer, so a write error can show up only here.
    if (!file.close()) {
        print_error("错误：写入PACK数据包失败");
        print_error("添加整组电池数据失败");
        return false;
    }
    return true;
}

int ExportData::export_data_tail() {
    if (stage_ != Stage::HistoryWritten) {
        print_error("设置文件结尾");
        if (stage_ != Stage::Idle) abandon("tail before the history");
        return EXPORT_TAIL_FAILED;
    }
    AppendFile file(kPacketHeadSize);
    std::ostream out(&file);
    const bool opened = file.open(temp_path_);
    const bool written = opened && writer.writeTail(out);
    // The data has to be on the storage before the rename, or a power loss could leave the final
    // name on an incomplete file.
    if (!written || !file.flush_and_sync() || !file.close()) {
        if (!opened)
            std::cerr << "错误：无法打开文件 " << temp_path_ << std::endl;
        else if (written)
            LOG_ERROR("export: cannot sync %s: %s", temp_path_.c_str(), std::strerror(errno));
        print_error("设置文件结尾");
        abandon("tail not written");
        return EXPORT_TAIL_FAILED;
    }
    // Both names are in one folder, so nothing is copied; a file already at the final name is
    // replaced.
    if (std::rename(temp_path_.c_str(), path.c_str()) != 0) {
        LOG_ERROR("export: cannot rename %s: %s", temp_path_.c_str(), std::strerror(errno));
        abandon("not renamed");
        return EXPORT_TAIL_FAILED;
    }
    // Cleared so that a later abandon has nothing to unlink. The file is complete under its final
    // name, which is why a failed folder sync is only a warning.
    temp_path_.clear();
    stage_ = Stage::Idle;
    // The new name itself reaches the storage with its folder.
    if (!sync_folder(folder_of(path))) LOG_WARN("export: cannot sync the folder of %s", path.c_str());
    LOG_INFO("export: work id %u written to %s", work_id_, path.c_str());
    return EXPORT_DONE;
}

// Steps that fail have already abandoned the export, so returning the code is enough and the
// object can take the next record.
int ExportData::export_record(uint32_t work_id) {
    const int started = export_data_start(static_cast<int>(work_id));
    if (started != EXPORT_DONE) return started;
    if (export_data_history(work_id) != 0) return EXPORT_HISTORY_FAILED;
    return export_data_tail();
}
