/*
 * Writes and reads battery test files: a magic, then packets made of a tag, a length and a
 * payload. The checked writers validate a record, encode it into a stack buffer and pass it to
 * writeTLVPacket; their path versions wrap the stream versions by opening the file for one packet.
 * Packets land in call order, and keeping that order is up to the caller: validateFile expects one
 * HEAD, one SETT and a TAIL as the last packet. readFile walks the packets back through a
 * callback, and validateFile builds its content checks on that walk.
 */
#include "export/BatteryTestFileFormat.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <boost/filesystem.hpp>

namespace {

void fail(const std::string& text) { std::cerr << text << std::endl; }

// The tag's name for the packet error lines ("错误：写入HEAD数据包失败").
std::string tag_name(uint32_t tag) {
    uint8_t b[4];
    // encode_tag gives the bytes as they stand in a packet, which read as the tag's letters. The
    // array has no terminating NUL, so the length 4 is passed along.
    encode_tag(tag, b);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

void packet_failed(uint32_t tag) { fail("错误：写入" + tag_name(tag) + "数据包失败"); }

// A packet write's result, its failure reported.
bool written(uint32_t tag, bool ok) {
    if (!ok) packet_failed(tag);
    return ok;
}

// Upper-case hexadecimal digit value, -1 for any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes exactly two characters and no NUL. Only the low eight bits count, so 0x1C3 would come out
// as "C3"; set_type therefore limits the code first.
void put_hex2(char out[2], unsigned code) {
    static const char digits[] = "0123456789ABCDEF";
    out[0] = digits[(code >> 4) & 0x0F];
    out[1] = digits[code & 0x0F];
}

// The two-character code, or -1 when the characters are not upper-case hexadecimal digits.
int read_hex2(const char in[2]) {
    // One bad character spoils the whole code: "C3" gives 12 * 16 + 3 = 195, while "c3" gives -1
    // because put_hex2 writes upper case only.
    const int hi = hex_digit(in[0]);
    const int lo = hex_digit(in[1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::string two_chars(const char in[2]) { return std::string(in, 2); }

// One of the two type codes of a header; a code above `max` is refused with `refusal` and the code.
bool set_type(char out[2], unsigned code, unsigned max, const char* refusal) {
    // The check comes before the write, so a refused code leaves the header as it was. Code 0 is
    // stored as "00", which validateHeader later refuses.
    if (code > max) {
        fail(refusal + std::to_string(code));
        return false;
    }
    put_hex2(out, code);
    return true;
}

// Opens `path` for appending, runs one stream operation and closes the file; a failure to write
// that shows only when the buffered bytes reach the file is reported for `tag`.
template <class F>
bool append_to(const std::string& path, uint32_t tag, F&& op) {
    // Append mode creates a missing file, but without the magic that readFile looks for, so
    // createFile has to come first.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) {
        fail("错误：无法打开文件 " + path);
        return false;
    }
    bool ok = op(out);
    // close() pushes out the last buffered bytes and sets the fail bit when that goes wrong, so
    // fail() is asked only afterwards. If the operation itself failed, it has already reported
    // that and no second message follows.
    out.close();
    if (ok && out.fail()) {
        packet_failed(tag);
        ok = false;
    }
    return ok;
}

struct ProductName {
    unsigned code;
    const char* name;
};

// The codes are plain numbers, not the stored characters: 10 stands in a header as "0A" and 15 as
// "0F".
const ProductName kProductNames[] = {
    {1, "DC型在线充放电产品"},
    {2, "DC型在线监测充放电"},
    {3, "R型充放电"},
    {4, "R型监测充放电"},
    {5, "充放电"},
    {6, "放电负载"},
    {7, "监测充放电"},
    {8, "监测放电"},
    {9, "监测充电"},
    {10, "监测内阻充放电"},
    {11, "监测内阻放电"},
    {12, "充电"},
    {13, "在线监测"},
    {14, "活化仪"},
    {15, "UPS"},
};

// These share the row type of the product names. The header characters "C3" are read as 0xC3 and
// so find their row here.
const ProductName kTestNames[] = {
    {0xC0, "在线监测测试"},     {0xC1, "放电负载测试"},       {0xC2, "充电测试"},        {0xC3, "容量评估测试"},
    {0xC4, "充放测试"},         {0xC5, "监测充放测试"},       {0xD0, "监测充电测试"},    {0xD1, "监测放电测试"},
    {0xD2, "DC型监测充电测试"}, {0xD3, "RC型监测充放电测试"}, {0xD4, "R型监测充电测试"}, {0xD5, "R型监测充放电测试"},
    {0xD6, "活化充电测试"},     {0xD7, "活化放电测试"},       {0xD8, "活化充放电测试"},
};

// The table's length is deduced from the array, so a row can be added without changing a count. An
// unlisted code gives the caller's fallback text, not null.
template <size_t N>
const char* name_of(const ProductName (&table)[N], unsigned code, const char* unknown) {
    for (const ProductName& p : table)
        if (p.code == code) return p.name;
    return unknown;
}

// One checked field of a time: its value, its range and the two texts of a value out of range
// (as stored in a header, and as given to setHeaderTime).
struct TimeField {
    int value;
    int low, high;
    const char* stored_text;
    const char* given_text;
    const char* range_text;
};

// Month, day, hour, minute and second, in the order they are checked.
bool check_time_fields(int month, int day, int hour, int minute, int second, bool given) {
    const TimeField fields[] = {
        {month, 1, 12, "错误：无效的月份 ", "错误：月份超出范围 ", "，有效范围为1-12"},
        {day, 1, 31, "错误：无效的日期 ", "错误：日期超出范围 ", "，有效范围为1-31"},
        {hour, 0, 23, "错误：无效的小时 ", "错误：小时超出范围 ", "，有效范围为0-23"},
        {minute, 0, 59, "错误：无效的分钟 ", "错误：分钟超出范围 ", "，有效范围为0-59"},
        {second, 0, 59, "错误：无效的秒数 ", "错误：秒数超出范围 ", "，有效范围为0-59"},
    };
    // The first field out of range is reported and ends the check, so one call prints at most one
    // message. `given` only selects the wording, not the limits.
    for (const TimeField& f : fields) {
        if (f.value < f.low || f.value > f.high) {
            fail(std::string(given ? f.given_text : f.stored_text) + std::to_string(f.value) + f.range_text);
            return false;
        }
    }
    return true;
}

// Allowed payload length of a tag; for CELL any 8 + 8 x (1-250).
bool length_allowed(uint32_t tag, uint32_t length) {
    // Three cells make 8 + 8 * 3 = 32, which passes; 36 leaves a remainder of 4 and fails. The
    // lower bound is needed besides the remainder test: for a length of 0 the unsigned subtraction
    // wraps to a multiple of 8 and would pass.
    switch (tag) {
        case TLV_TAG_HEAD: return length == kHeadPayloadSize;
        case TLV_TAG_SETT: return length == kSettingsPayloadSize;
        case TLV_TAG_PACK: return length == kPackPayloadSize;
        case TLV_TAG_STAT: return length == kStatePayloadSize;
        case TLV_TAG_TAIL: return length == 0;
        case TLV_TAG_CELL:
            return length >= kCellPayloadHeadSize + kCellRecordSize * kMinCells && length <= kMaxCellPayloadSize &&
                   (length - kCellPayloadHeadSize) % kCellRecordSize == 0;
        default: return false;
    }
}

// length_allowed also answers false for an unknown tag; this separate test lets readFile tell a
// strange tag from a wrong length.
bool known_tag(uint32_t tag) {
    return tag == TLV_TAG_HEAD || tag == TLV_TAG_SETT || tag == TLV_TAG_PACK || tag == TLV_TAG_CELL ||
           tag == TLV_TAG_STAT || tag == TLV_TAG_TAIL;
}

// Callers may pass a null pointer when they only want the yes or no.
void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

// --- Files and packets ------------------------------------------------------------------------------

bool BatteryTestFileFormat::createFile(const std::string& dir, const std::string& name) {
    if (name.empty()) {
        fail("错误：文件名不能为空");
        return false;
    }
    // An empty folder leaves the name as it is, so a relative name lands in the working directory.
    // Otherwise exactly one separator is ensured: "data" and "data/" both lead to "data/" plus the
    // name.
    std::string path = name;
    if (!dir.empty()) {
        boost::system::error_code ec;
        boost::filesystem::create_directories(dir, ec);  // an existing folder is fine; a failure shows below
        const char last = dir.back();
        path = (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
    }
    // An existing file of this name is emptied here.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        fail("错误：无法创建文件 file" + path);
        return false;
    }
    // The comma expression closes the stream before fail() is read, so a magic that is stuck in
    // the buffer and fails on the way to the file is caught as well.
    if (!writeFileHeader(out) || !(out.close(), !out.fail())) {
        fail("错误：写入文件头失败");
        return false;
    }
    std::cout << "文件创建成功：" << path << std::endl;
    return true;
}

// The lambda calls the stream version of the same name. Each path call opens and closes the file
// again, so a long series of packets is cheaper through the stream versions on one open stream.
bool BatteryTestFileFormat::setHeader(const std::string& path, const head_st& head) {
    return append_to(path, TLV_TAG_HEAD, [&](std::ostream& out) { return setHeader(out, head); });
}
bool BatteryTestFileFormat::setSettings(const std::string& path, const control_setting_param_un& settings) {
    return append_to(path, TLV_TAG_SETT, [&](std::ostream& out) { return setSettings(out, settings); });
}
bool BatteryTestFileFormat::addPackData(const std::string& path, const control_work_test_info_st& pack) {
    return append_to(path, TLV_TAG_PACK, [&](std::ostream& out) { return addPackData(out, pack); });
}
bool BatteryTestFileFormat::addCellData(const std::string& path, const monomer_info_st& cells) {
    return append_to(path, TLV_TAG_CELL, [&](std::ostream& out) { return addCellData(out, cells); });
}
bool BatteryTestFileFormat::addStateData(const std::string& path, const store_state_change_info_st& state) {
    const bool ok = append_to(path, TLV_TAG_STAT, [&](std::ostream& out) { return addStateData(out, state); });
    // The message waits until append_to has closed the file, so it is not printed for a packet
    // whose bytes failed to arrive.
    if (ok) std::cout << "STAT数据包已写入文件：" << path << std::endl;
    return ok;
}
bool BatteryTestFileFormat::writeTail(const std::string& path) {
    return append_to(path, TLV_TAG_TAIL, [&](std::ostream& out) { return writeTail(out); });
}

// The && keeps a refused record from touching the stream. The validator reports a bad record and
// `written` a failed write, so each failure is reported once.
bool BatteryTestFileFormat::setHeader(std::ostream& out, const head_st& head) {
    return validateHeader(head) && written(TLV_TAG_HEAD, writeHeaderPacket(out, head));
}
bool BatteryTestFileFormat::setSettings(std::ostream& out, const control_setting_param_un& settings) {
    return validateSettings(settings) && written(TLV_TAG_SETT, writeSettingsPacket(out, settings));
}
bool BatteryTestFileFormat::addPackData(std::ostream& out, const control_work_test_info_st& pack) {
    return validatePackData(pack) && written(TLV_TAG_PACK, writePackPacket(out, pack));
}
bool BatteryTestFileFormat::addCellData(std::ostream& out, const monomer_info_st& cells) {
    return validateCellData(cells) && written(TLV_TAG_CELL, writeCellPacket(out, cells));
}
bool BatteryTestFileFormat::addStateData(std::ostream& out, const store_state_change_info_st& state) {
    return validateStateData(state) && written(TLV_TAG_STAT, writeStatePacket(out, state));
}
// There is no record to check. This has to be the last packet, since validateFile refuses whatever
// follows a TAIL.
bool BatteryTestFileFormat::writeTail(std::ostream& out) { return written(TLV_TAG_TAIL, writeTailPacket(out)); }

bool BatteryTestFileFormat::writeToFile(const std::string& path, const head_st& head,
                                        const control_setting_param_un& settings,
                                        const std::vector<control_work_test_info_st>& packs,
                                        const std::vector<monomer_info_st>& cells,
                                        const std::vector<store_state_change_info_st>& states) {
    // The old content is gone from here on. The first failing packet ends the call, and what has
    // been written up to then stays in the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        fail("错误：无法创建文件 writeToFile" + path);
        return false;
    }
    if (!writeFileHeader(out)) {
        fail("错误：写入文件头失败");
        return false;
    }
    if (!written(TLV_TAG_HEAD, writeHeaderPacket(out, head)) ||
        !written(TLV_TAG_SETT, writeSettingsPacket(out, settings)))
        return false;
    // Packets are grouped by kind: all PACK, then all CELL, then all STAT. Within a kind they keep
    // the order of the vector, so a reader that wants one timeline has to merge the kinds itself.
    for (const control_work_test_info_st& p : packs)
        if (!written(TLV_TAG_PACK, writePackPacket(out, p))) return false;
    for (const monomer_info_st& c : cells)
        if (!written(TLV_TAG_CELL, writeCellPacket(out, c))) return false;
    for (const store_state_change_info_st& st : states)
        if (!written(TLV_TAG_STAT, writeStatePacket(out, st))) return false;
    if (!written(TLV_TAG_TAIL, writeTailPacket(out))) return false;
    out.close();
    if (out.fail()) {
        // The closing failure is booked on the TAIL as the last packet written, though the lost
        // bytes may belong to an earlier one.
        packet_failed(TLV_TAG_TAIL);
        return false;
    }
    std::cout << "文件生成成功：" << path << std::endl;
    return true;
}

bool BatteryTestFileFormat::generateFile(const std::string& path, const head_st& head,
                                         const control_setting_param_un& settings,
                                         const std::vector<control_work_test_info_st>& packs,
                                         const std::vector<monomer_info_st>& cells,
                                         const std::vector<store_state_change_info_st>& states) {
    // Both checks run before writeToFile opens the file, so a refused header or setting leaves an
    // existing file untouched. The other records are passed on without a check here.
    if (!validateHeader(head)) {
        fail("错误：文件头数据验证失败");
        return false;
    }
    if (!validateSettings(settings)) {
        fail("错误：设置参数验证失败");
        return false;
    }
    return writeToFile(path, head, settings, packs, cells, states);
}

bool BatteryTestFileFormat::writeFileHeader(std::ostream& out) {
    out.write(kTestFileMagic, kTestFileMagicSize);
    return static_cast<bool>(out);
}

// Every packet is written through here: four tag bytes, the length as four little-endian bytes,
// then the payload. The length leaves out the packet head, so a CELL packet with one cell carries
// 16, stored as 10 00 00 00 in hexadecimal.
bool BatteryTestFileFormat::writeTLVPacket(std::ostream& out, uint32_t tag, const void* data, uint32_t length) {
    uint8_t head[kPacketHeadSize];
    encode_tag(tag, head);
    put_u32le(head + 4, length);
    out.write(reinterpret_cast<const char*>(head), sizeof(head));
    if (data && length != 0) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    // One test at the end is enough: once the head fails, the stream stays failed and the payload
    // write does nothing.
    return static_cast<bool>(out);
}

// The record goes through encode_head and is not written as raw memory, so the payload has
// kHeadPayloadSize bytes whatever padding the compiler puts into the struct. The settings, pack
// and state writers follow the same pattern.
bool BatteryTestFileFormat::writeHeaderPacket(std::ostream& out, const head_st& head) {
    uint8_t b[kHeadPayloadSize];
    encode_head(head, b);
    return writeTLVPacket(out, TLV_TAG_HEAD, b, sizeof(b));
}

bool BatteryTestFileFormat::writeSettingsPacket(std::ostream& out, const control_setting_param_un& settings) {
    uint8_t b[kSettingsPayloadSize];
    encode_settings(settings, b);
    return writeTLVPacket(out, TLV_TAG_SETT, b, sizeof(b));
}

bool BatteryTestFileFormat::writePackPacket(std::ostream& out, const control_work_test_info_st& pack) {
    uint8_t b[kPackPayloadSize];
    encode_pack(pack, b);
    return writeTLVPacket(out, TLV_TAG_PACK, b, sizeof(b));
}

bool BatteryTestFileFormat::writeCellPacket(std::ostream& out, const monomer_info_st& cells) {
    // The count is all that tells how long the array is: more than a packet may carry would read
    // past any array the cell-record helpers hand out.
    if (!cells.cells || cells.count > kMaxCells) return false;
    // The buffer is made for the largest packet, but only the used part is written: 24 cells give
    // 8 + 8 * 24 = 200 bytes. The count check above also keeps the encoding inside this buffer.
    uint8_t b[kMaxCellPayloadSize];
    encode_cells(cells.count, cells.time_ms, cells.cells, b);
    return writeTLVPacket(out, TLV_TAG_CELL, b, kCellPayloadHeadSize + kCellRecordSize * cells.count);
}

bool BatteryTestFileFormat::writeStatePacket(std::ostream& out, const store_state_change_info_st& state) {
    uint8_t b[kStatePayloadSize];
    encode_state(state, b);
    return writeTLVPacket(out, TLV_TAG_STAT, b, sizeof(b));
}

bool BatteryTestFileFormat::writeTailPacket(std::ostream& out) { return writeTLVPacket(out, TLV_TAG_TAIL, nullptr, 0); }

// --- Record checks ----------------------------------------------------------------------------------

bool BatteryTestFileFormat::validateHeader(const head_st& head) {
    // The getters answer 0 for unreadable characters, for a code above the maximum and for a
    // stored "00", so this one comparison refuses all three.
    if (getProductType(head) == 0) {
        fail("错误：无效的产品类型 " + two_chars(head.product_type));
        return false;
    }
    if (getTestType(head) == 0) {
        fail("错误：无效的测试类型 " + two_chars(head.test_type));
        return false;
    }
    int year, month, day, hour, minute, second;
    // The version is not asked for, as only the date and time are checked.
    getHeaderTime(head, year, month, day, hour, minute, second, nullptr);
    // Two stored digits give 2000 to 2099. A year outside comes from a sign in the text: "-5" is
    // read as -5 and becomes 1995.
    if (year < 2000 || year > 2099) {
        fail("错误：无效的年份 " + std::to_string(year) + "，有效范围为2000-2099");
        return false;
    }
    return check_time_fields(month, day, hour, minute, second, false);
}

// Accepts every record. setSettings and generateFile both ask here before writing, so a rule added
// at this place takes effect in both.
bool BatteryTestFileFormat::validateSettings(const control_setting_param_un&) { return true; }

// Accepts every record; addPackData asks here before it writes.
bool BatteryTestFileFormat::validatePackData(const control_work_test_info_st&) { return true; }

bool BatteryTestFileFormat::validateCellData(const monomer_info_st& cells) {
    // The count is checked first because it is the bound of the loop below. Records with no cells
    // are refused, as a CELL packet carries at least one.
    if (cells.count < kMinCells || cells.count > kMaxCells) {
        fail("错误：无效的电池节数 " + std::to_string(cells.count) + "，有效范围为1-250");
        return false;
    }
    if (!cells.cells) {
        fail("错误：单体电池数据指针为空");
        return false;
    }
    for (uint32_t i = 0; i < cells.count; ++i) {
        const cell_info_st& c = cells.cells[i];
        if (c.voltage > kMaxCellMillivolts) {
            fail("错误：第 " + std::to_string(i + 1) + " 节电池电压超出范围 " + std::to_string(c.voltage));
            return false;
        }
        // Temperatures are in hundredths of a degree: 2537 is 25.37 °C, and -4000 and 8000 are
        // still accepted. The cell number in the message counts from 1, not from the array's 0.
        if (c.temperature < -4000 || c.temperature > 8000) {
            fail("错误：第 " + std::to_string(i + 1) + " 节电池温度超出范围 " + std::to_string(c.temperature) +
                 "，有效范围为-40°C到+80°C");
            return false;
        }
    }
    return true;
}

bool BatteryTestFileFormat::validateStateData(const store_state_change_info_st& state) {
    // 2047 is the last code accepted.
    if (state.state_code >= 2048) {
        fail("错误：无效的停止原因 " + std::to_string(state.state_code));
        return false;
    }
    return true;
}

// --- Header fields ----------------------------------------------------------------------------------

bool BatteryTestFileFormat::setProductType(head_st& head, unsigned code) {
    // Changes only the two type characters, and only when the code is accepted: 10 is stored as
    // "0A".
    return set_type(head.product_type, code, kMaxProductType, "错误：无效的产品类型 ");
}

bool BatteryTestFileFormat::setTestType(head_st& head, unsigned code) {
    return set_type(head.test_type, code, kMaxTestType, "错误：无效的测试类型 ");
}

// 0 doubles as the answer for an unreadable or too large code, so it cannot be told from a stored
// "00". Callers treat 0 as no valid type.
uint8_t BatteryTestFileFormat::getProductType(const head_st& head) {
    const int v = read_hex2(head.product_type);
    return v < 0 || v > kMaxProductType ? 0 : static_cast<uint8_t>(v);
}

uint8_t BatteryTestFileFormat::getTestType(const head_st& head) {
    const int v = read_hex2(head.test_type);
    return v < 0 || v > kMaxTestType ? 0 : static_cast<uint8_t>(v);
}

bool BatteryTestFileFormat::setHeaderTime(head_st& head, int year, int month, int day, int hour, int minute, int second,
                                          const char* version) {
    // The year is not among the fields checked here; it is stored less 2000, and validateHeader
    // tests its range when the header is written with setHeader or generateFile.
    if (!check_time_fields(month, day, hour, minute, second, true)) return false;
    // The text is cut to the field: a long version fills it without a terminating NUL.
    char text[128];
    // The whole field is copied below, so zeroing first makes the bytes behind a short text NUL
    // and not leftovers of the stack. For 5 March 2024, 14:07:09 without a version the text is
    // "24-03-05 14:07:09 V1.00".
    std::memset(text, 0, sizeof(text));
    std::snprintf(text, sizeof(text), "%02d-%02d-%02d %02d:%02d:%02d %s", year - 2000, month, day, hour, minute, second,
                  version ? version : "V1.00");
    std::memcpy(head.time_version, text, sizeof(head.time_version));
    return true;
}

bool BatteryTestFileFormat::getHeaderTime(const head_st& head, int& year, int& month, int& day, int& hour, int& minute,
                                          int& second, char* version) {
    // The field may be filled to its end without a NUL, and sscanf needs one; the extra byte
    // supplies it.
    char text[29];
    std::memcpy(text, head.time_version, 28);
    text[28] = '\0';
    // Seven characters and the NUL match the %7s below, so "V1.00-beta" comes back as "V1.00-b". A
    // caller that passes `version` must offer at least 8 bytes.
    char ver[8] = {0};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const int n = std::sscanf(text, "%02d-%02d-%02d %02d:%02d:%02d %7s", &y, &mo, &d, &h, &mi, &s, ver);
    // Fewer than six numbers means that the time is unreadable. The outputs then get fixed
    // defaults, so they are set on both ways out and the result alone tells a real time from the
    // default.
    if (n < 6) {
        year = 2000;
        month = 1;
        day = 1;
        hour = minute = second = 0;
        if (version) std::strcpy(version, "V1.00");
        return false;
    }
    year = y + 2000;
    month = mo;
    day = d;
    hour = h;
    minute = mi;
    second = s;
    // A time without a version gives n = 6: the call still succeeds, and the caller's version text
    // is left as it was.
    if (version && n == 7) std::strcpy(version, ver);
    return true;
}

// The result points to constant text, so it is not to be freed and stays valid for the whole run.
const char* BatteryTestFileFormat::getProductTypeString(unsigned code) {
    return name_of(kProductNames, code, "未知产品类型");
}

const char* BatteryTestFileFormat::getTestTypeString(unsigned code) {
    return name_of(kTestNames, code, "未知测试类型");
}

// --- Cell records -----------------------------------------------------------------------------------

void BatteryTestFileFormat::initMonomerInfo(monomer_info_st& cells) {
    // A fresh record has to pass here before freeMonomerInfo or copyMonomerInfo sees it, since
    // both delete whatever the pointer holds. On a record that already owns an array it would lose
    // that array, so free it first.
    cells.count = 0;
    cells.time_ms = 0;
    cells.cells = nullptr;
}

// Sets only the pointer; `count` and `time_ms` remain for the caller to fill. An array already
// held is not released here, so a record in use goes through freeMonomerInfo first. A refused
// count leaves the record unchanged.
bool BatteryTestFileFormat::allocateMonomerInfo(monomer_info_st& cells, uint32_t count) {
    if (count < kMinCells || count > kMaxCells) {
        fail("错误：无效的SIZE " + std::to_string(count) + "，有效范围为1-250");
        return false;
    }
    // The nothrow form gives null in place of an exception, which the check below turns into
    // false. The trailing parentheses start the cells at zero.
    cells.cells = new (std::nothrow) cell_info_st[count]();
    if (!cells.cells) {
        fail("错误：无法分配内存给 " + std::to_string(count) + " 节电池数据");
        return false;
    }
    return true;
}

// The array must come from allocateMonomerInfo, not from the stack. Clearing the pointer makes a
// second call harmless, as deleting null does nothing; the count keeps its old value, so test the
// pointer and not the count.
void BatteryTestFileFormat::freeMonomerInfo(monomer_info_st& cells) {
    delete[] cells.cells;
    cells.cells = nullptr;
}

bool BatteryTestFileFormat::copyMonomerInfo(const monomer_info_st& from, monomer_info_st& to) {
    // The target's old array is released before the source is read, so the two records must be
    // different and must not share an array. The target must have been initialised.
    freeMonomerInfo(to);
    to.count = from.count;
    to.time_ms = from.time_ms;
    // A source without cells is a successful copy: the count and time are taken over and the
    // target's pointer stays null.
    if (!from.cells || from.count == 0) return true;
    if (!allocateMonomerInfo(to, from.count)) return false;
    // The cells are copied into the target's own array, so each record is freed on its own. If the
    // allocation above fails, the target keeps the new count but a null pointer.
    std::memcpy(to.cells, from.cells, sizeof(cell_info_st) * from.count);
    return true;
}

// The tens digit goes into the high byte: 42 becomes 0x34 and 0x32, together 0x3432. Numbers
// outside 0-99 give 0x3030, the same as "00".
uint16_t BatteryTestFileFormat::intToAscii2Digit(int n) {
    if (n < 0 || n > 99) return 0x3030;
    return static_cast<uint16_t>(((('0' + n / 10) & 0xFF) << 8) | ('0' + n % 10));
}

// Reverses intToAscii2Digit: 0x3432 gives 4 * 10 + 2 = 42. A byte that is not a digit gives 0,
// which looks the same as a stored "00".
int BatteryTestFileFormat::ascii2DigitToInt(uint16_t v) {
    const int hi = (v >> 8) & 0xFF;
    const int lo = v & 0xFF;
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return 0;
    return (hi - '0') * 10 + (lo - '0');
}

// --- Reading a file ---------------------------------------------------------------------------------

bool BatteryTestFileFormat::readFile(const std::string& path, const std::function<bool(const TestFilePacket&)>& visit,
                                     std::string* error) {
    // Goes through the file once, front to back, and shows `visit` each packet whose tag, length
    // and payload were in order. Only the structure is judged here: missing or repeated packets do
    // not matter at this level.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        set_error(error, "cannot open " + path);
        return false;
    }
    char magic[kTestFileMagicSize];
    if (!in.read(magic, sizeof(magic)) || std::memcmp(magic, kTestFileMagic, sizeof(magic)) != 0) {
        set_error(error, "no magic at the start of the file");
        return false;
    }
    uint64_t offset = kTestFileMagicSize;
    // One buffer serves all packets, so a visitor that needs the bytes after its return has to
    // copy them. A new packet kind with a longer payload needs this size raised too.
    uint8_t payload[kMaxCellPayloadSize > kSettingsPayloadSize ? kMaxCellPayloadSize : kSettingsPayloadSize];
    for (;;) {
        uint8_t head[kPacketHeadSize];
        in.read(reinterpret_cast<char*>(head), sizeof(head));
        const std::streamsize got = in.gcount();
        // Nothing left exactly at a packet boundary is the regular end of the file; a few bytes,
        // say 3 of the 8, mean that the last packet was cut off.
        if (got == 0) return true;
        if (got != static_cast<std::streamsize>(sizeof(head))) {
            set_error(error, "packet head cut short at offset " + std::to_string(offset));
            return false;
        }
        const uint32_t tag = decode_tag(head);
        const uint32_t length = get_u32le(head + 4);
        // An unknown tag ends the walk and is not skipped by its length.
        if (!known_tag(tag)) {
            set_error(error, "unknown tag at offset " + std::to_string(offset));
            return false;
        }
        // The length comes from the file and the payload buffer is fixed, so this check must stay
        // ahead of the read below.
        if (!length_allowed(tag, length)) {
            set_error(error, tag_name(tag) + " packet of length " + std::to_string(length) + " at offset " +
                                 std::to_string(offset));
            return false;
        }
        // A TAIL has nothing to read; the buffer then still holds older bytes, and a visitor must
        // go by the length.
        if (length != 0 && !in.read(reinterpret_cast<char*>(payload), length)) {
            set_error(error, tag_name(tag) + " packet cut short at offset " + std::to_string(offset));
            return false;
        }
        const TestFilePacket p = {tag, offset, payload, length};
        // A stop asked for by the visitor is no error, so the result is true and `error` stays
        // untouched.
        if (!visit(p)) return true;
        // The offset names the first byte of a packet's tag. A CELL packet with one cell moves it
        // on by 8 + 16 = 24.
        offset += kPacketHeadSize + length;
    }
}

// Two results are combined: readFile answers for the structure, and `problem` for the content. The
// visitor stops the walk by filling `problem`, which readFile still returns as true, so the text
// has to be looked at afterwards.
bool BatteryTestFileFormat::validateFile(const std::string& path, std::string* error) {
    int heads = 0, settings = 0;
    bool tail = false;
    std::string problem;
    // Each CELL packet is decoded into this one array. The record `m` below only borrows it and
    // must not be given to freeMonomerInfo.
    cell_info_st cells[kMaxCells];
    const bool read = readFile(
        path,
        [&](const TestFilePacket& p) {
            const std::string where = tag_name(p.tag) + " at offset " + std::to_string(p.offset);
            // Tested before the kind of packet, so anything behind a TAIL is refused, a second
            // TAIL included.
            if (tail) {
                problem = where + " after the TAIL";
                return false;
            }
            switch (p.tag) {
                case TLV_TAG_HEAD: {
                    head_st h;
                    decode_head(p.payload, h);
                    // Counting comes first, so a second HEAD is reported as such even when its
                    // content is invalid too.
                    if (++heads > 1)
                        problem = "a second " + where;
                    else if (!validateHeader(h))
                        problem = "invalid " + where;
                    break;
                }
                case TLV_TAG_SETT:
                    if (++settings > 1) problem = "a second " + where;
                    break;
                case TLV_TAG_CELL: {
                    monomer_info_st m;
                    m.count = get_u32le(p.payload);
                    m.time_ms = get_u32le(p.payload + 4);
                    m.cells = cells;
                    // The packet states its cell number twice, in its count and through its
                    // length: 32 bytes hold (32 - 8) / 8 = 3 cells. They must agree before the
                    // loop runs, because the length is already limited to 250 cells and so keeps
                    // the loop inside both the payload and the array.
                    if (m.count != (p.length - kCellPayloadHeadSize) / kCellRecordSize) {
                        problem = where + " counts " + std::to_string(m.count) + " cells in a length of " +
                                  std::to_string(p.length);
                        break;
                    }
                    for (uint32_t i = 0; i < m.count; ++i)
                        decode_cell(p.payload + kCellPayloadHeadSize + kCellRecordSize * i, cells[i]);
                    if (!validateCellData(m)) problem = "invalid " + where;
                    break;
                }
                case TLV_TAG_STAT: {
                    store_state_change_info_st s;
                    decode_state(p.payload, s);
                    if (!validateStateData(s)) problem = "invalid " + where;
                    break;
                }
                case TLV_TAG_TAIL: tail = true; break;
                default: break;
            }
            return problem.empty();
        },
        error);
    // readFile has already filled `error` in this case.
    if (!read) return false;
    // What is missing is known only after the whole walk. The first gap found is the one reported,
    // and an earlier problem keeps its text. HEAD and SETT are counted but not tied to a position,
    // except that they must precede the TAIL.
    if (problem.empty() && heads == 0) problem = "no HEAD packet";
    if (problem.empty() && settings == 0) problem = "no SETT packet";
    if (problem.empty() && !tail) problem = "no TAIL packet at the end";
    if (!problem.empty()) {
        set_error(error, problem);
        return false;
    }
    return true;
}
