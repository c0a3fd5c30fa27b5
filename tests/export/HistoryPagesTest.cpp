// Reading a test's curve rows for the export: the direct scan against the paged record reads, the
// reader thread's pages while rows are being stored, and a database that cannot be read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "database/Sqlite_db.h"
#include "export/ExportData.h"
#include "support/ExportTestUtil.h"
#include "export/HistoryPages.h"

namespace {

std::vector<HistoryRow> scan_all(uint32_t work_id, int page_rows, size_t depth) {
    std::vector<HistoryRow> rows;
    HistoryPages pages(work_id, page_rows, depth);
    HistoryPage page;
    while (pages.next(page))
        for (size_t k = 0; k < page.size; ++k) rows.push_back(page.rows[k]);
    EXPECT_FALSE(pages.failed());
    return rows;
}

// A discharge template image naming two cells.
std::string two_cell_template() {
    std::string d(42, '\0');
    d[32] = 2;
    return d;
}

}  // namespace

TEST(HistoryScan, GivesWhatThePagedReadGives) {
    ExportFolder folder;
    const char* stamps[] = {"2026-01-01 12:00:00", "2026-01-01 12:00:00.250", "2026-01-01 12:00:01.5",
                            "2026-01-02 00:00:00.123456", "2025-12-31 23:59:59"};
    for (int k = 0; k < 5; ++k) {
        folder.add_row(4, history_row(50.0f + static_cast<float>(k), 1.0f, 0.0f, {2.0f}), stamps[k]);
        folder.add_row(5, history_row(1.0f, 1.0f, 1.0f, {}), stamps[k]);
    }
    folder.exec(
        "INSERT INTO qnr_device_history_vector (data_id, work_id, original_data, added_datetime) "
        "VALUES (0, 4, x'0102', NULL)");
    Sqlite_db& db = SqliteDbHolder::Instance();
    const auto records = db.HistoryVectorGetWorkIdListAfter(4, 0, 100);
    ASSERT_EQ(6u, records.size());
    const std::vector<HistoryRow> rows = scan_all(4, 4, 1);
    ASSERT_EQ(records.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(records[k]->id, rows[k].id);
        EXPECT_EQ(records[k]->original_data, rows[k].data);
        EXPECT_EQ(records[k]->added_datetime, rows[k].added) << stamps[k < 5 ? k : 0];
    }
    EXPECT_TRUE(rows.back().added.is_not_a_date_time());
    EXPECT_EQ(boost::posix_time::time_from_string("2026-01-01 12:00:00.250"), rows[1].added);

    // Stamps the mapping never writes: seconds since 1970, and text it cannot read.
    folder.exec(
        "INSERT INTO qnr_device_history_vector (data_id, work_id, original_data, added_datetime) "
        "VALUES (0, 6, x'00', 1767268800), (0, 6, x'00', 'yesterday')");
    const std::vector<HistoryRow> odd = scan_all(6, 10, 2);
    ASSERT_EQ(2u, odd.size());
    EXPECT_EQ(boost::posix_time::time_from_string("2026-01-01 12:00:00"), odd[0].added);
    EXPECT_TRUE(odd[1].added.is_not_a_date_time());
}

TEST(HistoryScan, PagesStayInOrderWhileRowsAreStored) {
    ExportFolder folder;
    for (int k = 0; k < 300; ++k) folder.add_row(9, history_row(50.0f, 10.0f, 0.0f, {2.0f, 2.1f}), stamp_after(k));
    Sqlite_db& db = SqliteDbHolder::Instance();
    std::atomic<bool> stop{false};
    std::atomic<int> stored{0};
    // The frame path stores rows of the running test (and of another) while the export reads: far
    // more often than once a second, but not so often that a reader never reaches the newest row.
    std::thread writer([&] {
        const std::string row = history_row(49.0f, 10.0f, 1.0f, {2.0f, 2.1f});
        while (!stop) {
            db.HistoryVectorSaveData(0, stored % 2 ? 9 : 10, reinterpret_cast<const unsigned char*>(row.data()),
                                     static_cast<unsigned>(row.size()));
            ++stored;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int round = 0; round < 5; ++round) {
        const std::vector<HistoryRow> rows = scan_all(9, 7, 2);
        ASSERT_GE(rows.size(), 300u);
        for (size_t k = 1; k < rows.size(); ++k) ASSERT_LT(rows[k - 1].id, rows[k].id) << "ascending, no row twice";
    }
    // An export at the same time stays a valid file of at least the rows stored before it.
    folder.add_record(9, 0, 0, 1751292309, 60, 2, two_cell_template(), "", "", "");
    ExportData exporter;
    exporter.set_page_rows(16);
    testing::internal::CaptureStderr();
    ASSERT_EQ(EXPORT_DONE, exporter.export_record(9));
    testing::internal::GetCapturedStderr();
    stop = true;
    writer.join();
    EXPECT_GT(stored.load(), 0);
    std::string error;
    EXPECT_TRUE(exporter.writer.validateFile(exporter.path, &error)) << error;
    EXPECT_GE(read_packets(exporter.path).size(), 4u + 300u);
}

TEST(HistoryScan, AnUnreadableHistoryFailsTheExport) {
    ExportFolder folder;
    for (int k = 0; k < 40; ++k) folder.add_row(3, history_row(50.0f, 10.0f, 0.0f, {}), stamp_after(k));
    {
        // A reader dropped after its first page stops without waiting for the rest.
        HistoryPages pages(3, 5, 1);
        HistoryPage page;
        ASSERT_TRUE(pages.next(page));
        EXPECT_EQ(5u, page.size);
    }
    folder.add_record(3, 0, 0, 1751292309, 60, 2, two_cell_template(), "", "", "");
    ExportData exporter;
    testing::internal::CaptureStderr();
    ASSERT_EQ(EXPORT_DONE, exporter.export_data_start(3));
    folder.exec("DROP TABLE qnr_device_history_vector");
    EXPECT_EQ(-1, exporter.export_data_history(3)) << "a read failure is no end of the history";
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(folder_names(folder.local_folder()).empty());
    HistoryPages pages(3, 5, 1);
    HistoryPage page;
    EXPECT_FALSE(pages.next(page));
    EXPECT_TRUE(pages.failed());
}
