// Writer and validator of the test-data file (records and byte images: export/TestFileRecords.h).
//
// The class keeps no state. It writes a whole file in one call, or one packet per call appending to
// a file that createFile started; the appending operations exist for a path (open, append, close)
// and for a stream the caller keeps open. Every failure is printed to standard error as one line and
// reported as false; what was written before a failure stays in the file.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "export/TestFileRecords.h"

// One packet as the file reader finds it.
struct TestFilePacket {
    uint32_t tag;
    uint64_t offset;  // of the packet's tag in the file
    const uint8_t* payload;
    uint32_t length;
};

class BatteryTestFileFormat {
public:
    // Starts a file: `dir` + `name` (a "/" between them unless `dir` is empty or ends in "/" or "\"),
    // creating `dir` with its parents, truncating an existing file and writing the magic.
    bool createFile(const std::string& dir, const std::string& name);

    // Validate the record and append one packet to the file at `path`.
    bool setHeader(const std::string& path, const head_st& head);
    bool setSettings(const std::string& path, const control_setting_param_un& settings);
    bool addPackData(const std::string& path, const control_work_test_info_st& pack);
    bool addCellData(const std::string& path, const monomer_info_st& cells);
    bool addStateData(const std::string& path, const store_state_change_info_st& state);
    bool writeTail(const std::string& path);
    // The same on an open stream.
    bool setHeader(std::ostream& out, const head_st& head);
    bool setSettings(std::ostream& out, const control_setting_param_un& settings);
    bool addPackData(std::ostream& out, const control_work_test_info_st& pack);
    bool addCellData(std::ostream& out, const monomer_info_st& cells);
    bool addStateData(std::ostream& out, const store_state_change_info_st& state);
    bool writeTail(std::ostream& out);

    // A whole file in one pass: HEAD, SETT, every PACK, every CELL, every STAT, TAIL. The lists are
    // not validated; generateFile validates the header and the settings first.
    bool writeToFile(const std::string& path, const head_st& head, const control_setting_param_un& settings,
                     const std::vector<control_work_test_info_st>& packs, const std::vector<monomer_info_st>& cells,
                     const std::vector<store_state_change_info_st>& states);
    bool generateFile(const std::string& path, const head_st& head, const control_setting_param_un& settings,
                      const std::vector<control_work_test_info_st>& packs, const std::vector<monomer_info_st>& cells,
                      const std::vector<store_state_change_info_st>& states);

    // Packet writers on an open stream; each returns whether the stream is still good.
    bool writeFileHeader(std::ostream& out);
    bool writeTLVPacket(std::ostream& out, uint32_t tag, const void* data, uint32_t length);
    bool writeHeaderPacket(std::ostream& out, const head_st& head);
    bool writeSettingsPacket(std::ostream& out, const control_setting_param_un& settings);
    bool writePackPacket(std::ostream& out, const control_work_test_info_st& pack);
    // Refuses a record without an array or with more cells than a packet carries.
    bool writeCellPacket(std::ostream& out, const monomer_info_st& cells);
    bool writeStatePacket(std::ostream& out, const store_state_change_info_st& state);
    bool writeTailPacket(std::ostream& out);

    // Record checks (each prints what it refuses).
    bool validateHeader(const head_st& head);
    bool validateSettings(const control_setting_param_un& settings);  // accepts every record
    bool validatePackData(const control_work_test_info_st& pack);     // accepts every record
    bool validateCellData(const monomer_info_st& cells);
    bool validateStateData(const store_state_change_info_st& state);

    // Header fields.
    bool setProductType(head_st& head, unsigned code);  // refuses codes above 15
    bool setTestType(head_st& head, unsigned code);     // refuses codes above 216
    uint8_t getProductType(const head_st& head);        // 0 when not readable or above 15
    uint8_t getTestType(const head_st& head);           // 0 when not readable or above 216
    // Time and version text; a null version means "V1.00". The year is not checked here.
    bool setHeaderTime(head_st& head, int year, int month, int day, int hour, int minute, int second,
                       const char* version);
    // `version`, when given, needs room for 8 characters. An unreadable text gives
    // 2000-01-01 00:00:00 and "V1.00"; the result tells whether the six numbers were read.
    bool getHeaderTime(const head_st& head, int& year, int& month, int& day, int& hour, int& minute, int& second,
                       char* version);

    static const char* getProductTypeString(unsigned code);
    static const char* getTestTypeString(unsigned code);

    // Cell records. allocateMonomerInfo expects the record's count to be set to `count` (1-250) and
    // gives it that many zeroed cells; freeMonomerInfo releases them; copyMonomerInfo replaces the
    // destination's cells with a copy of the source's count, time and cells.
    void initMonomerInfo(monomer_info_st& cells);
    bool allocateMonomerInfo(monomer_info_st& cells, uint32_t count);
    void freeMonomerInfo(monomer_info_st& cells);
    bool copyMonomerInfo(const monomer_info_st& from, monomer_info_st& to);

    // 0-99 as two ASCII digits (tens in the high byte); other values "00". And back (0 when either
    // byte is not a digit).
    static uint16_t intToAscii2Digit(int n);
    static int ascii2DigitToInt(uint16_t v);

    void clear() {}

    // Reads a file packet by packet, handing each to `visit` (which may stop the walk by returning
    // false). False with `error` set when the file cannot be read, lacks the magic, or a packet is
    // cut short, has an unknown tag or a length its tag does not allow.
    bool readFile(const std::string& path, const std::function<bool(const TestFilePacket&)>& visit,
                  std::string* error = nullptr);
    // readFile, and every packet's content checked: one HEAD and one SETT, valid header, cells and
    // states, CELL counts that match their lengths, and a TAIL as the last packet.
    bool validateFile(const std::string& path, std::string* error = nullptr);
};
