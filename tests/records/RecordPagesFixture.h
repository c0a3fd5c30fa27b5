// The record pages on the simulated display, in-process: station databases and a board root
// (ExportFolder), the display transport on a simulated display, the display start-up with the record
// pages' widgets, and helpers that play the operator's touches through the display thread's dispatch.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/ExportData.h"
#include "support/DisplayLink.h"
#include "support/ExportTestUtil.h"

class RecordPages : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The display as the display thread would see it after the frames written so far.
    SimDisplay& sim();
    // Shows a page (the display's own page keys) and touches a key or an input there; the upload is
    // dispatched as the display thread does.
    void touch(uint16_t page_id, uint16_t vp, unsigned value);
    void key(uint16_t page_id, unsigned key) { touch(page_id, static_cast<uint16_t>(((page_id + 0x50) << 8) | 0xFF), key); }
    // Page 30: template n (1-8) and kind (1 discharge, 2 charge), then the list (page 32).
    void open_list(int template_no, int kind);
    // Ticks row r (0-7) of the list page shown.
    void tick(int row) { touch(32, static_cast<uint16_t>(0x7000 + row), 1); }
    // The text of a GBK field as UTF-8, trailing blanks cut.
    std::string text(uint16_t vp, unsigned words = 16);
    std::string window_text();
    uint16_t word(uint16_t vp);
    // A record with `rows` curve rows (voltage 50 + k, current 10, capacity k / 10, cells 2.0 + k / 100),
    // begun `begin` (0: an hour per work id after 5 March 2024).
    void add(uint32_t work_id, uint8_t data_type = 0, uint8_t stop_reason = 2, int rows = 0, uint64_t test_time = 600,
             uint8_t dev_type = 0, int64_t begin = 0);
    // Rows of a table, of one work id.
    size_t total(const std::string& table) const;
    std::vector<std::vector<std::string>> rows(const std::string& sql) const;
    size_t count(const std::string& table, uint32_t work_id) const;

    ExportFolder folder;
    DisplayLink link;
    ExportData exporter;  // the process's export service while the test runs
};
