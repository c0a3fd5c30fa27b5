// The curve rows of one test, read page by page (by row id, from the first row on) on a thread of
// its own while the caller writes the pages already read: reading the database and writing the
// file overlap, and no more than `depth` pages wait at any time, so the memory used does not grow
// with the test's length. Pages handed back to next() are refilled, so their buffers are reused.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <boost/date_time/posix_time/posix_time_types.hpp>

struct HistoryRow {
    uint32_t id = 0;
    boost::posix_time::ptime added;
    std::vector<unsigned char> data;
};

struct HistoryPage {
    std::vector<HistoryRow> rows;
    size_t size = 0;  // rows in use (the others keep their buffers for a later page)
};

class HistoryPages {
public:
    HistoryPages(uint32_t work_id, int page_rows, size_t depth = 2);
    // Stops the reader (after the page it is reading) and waits for it.
    ~HistoryPages();
    HistoryPages(const HistoryPages&) = delete;
    HistoryPages& operator=(const HistoryPages&) = delete;

    // The next page in row order, in place of the one `page` held; false after the last page and
    // when the database could not be read (then failed() tells).
    bool next(HistoryPage& page);
    bool failed() const;

private:
    void read_all();
    // Fills `page` with the rows after the last one read; false when the database could not be read.
    // `last` is set for the final page.
    bool read_page(HistoryPage& page, bool& last);

    const uint32_t work_id_;
    const int page_rows_;
    const size_t depth_;
    uint32_t after_id_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HistoryPage> ready_;
    std::vector<HistoryPage> spare_;
    bool done_ = false;    // the reader has queued its last page (or failed)
    bool failed_ = false;  // the database could not be read
    bool stop_ = false;    // the caller wants no more pages
    bool threaded_ = false;
    std::thread reader_;
};
