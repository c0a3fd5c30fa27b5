/*
 * Reads history rows from the database in pages and passes them to the caller through a bounded
 * queue. read_all fills pages on the reader thread and next takes them out, giving the caller's
 * old page back for reuse; one mutex guards the queue, the spare pages and the flags, and one
 * condition variable wakes both sides. If no thread can be started, next reads each page itself.
 */
#include "export/HistoryPages.h"

#include <system_error>

#include "database/Sqlite_db.h"
#include "ground/cc_log.h"

HistoryPages::HistoryPages(uint32_t work_id, int page_rows, size_t depth)
    : work_id_(work_id), page_rows_(page_rows < 1 ? 1 : page_rows), depth_(depth < 1 ? 1 : depth) {
    try {
        reader_ = std::thread(&HistoryPages::read_all, this);
        threaded_ = true;
    } catch (const std::system_error& e) {
        // Without a thread the pages are read by next() itself.
        LOG_WARN("history pages read without a reader thread: %s", e.what());
    }
}

HistoryPages::~HistoryPages() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so the reader cannot miss the wake-up between testing stop_ and
        // going to sleep.
        stop_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
}

bool HistoryPages::read_page(HistoryPage& page, bool& last) {
    page.size = 0;
    const int n = SqliteDbHolder::Instance().HistoryVectorScanAfter(
        static_cast<int>(work_id_), after_id_, page_rows_, [&](const HistoryRowView& v) {
            if (page.size == page.rows.size()) page.rows.emplace_back();
            HistoryRow& r = page.rows[page.size++];
            r.id = v.id;
            r.added = v.added;
            r.data.assign(v.data, v.data + (v.data ? v.length : 0));
        });
    if (n < 0) {
        LOG_ERROR("history of work id %u: the rows after id %u could not be read", work_id_, after_id_);
        last = true;
        return false;
    }
    if (page.size > 0) after_id_ = page.rows[page.size - 1].id;
    // A short page marks the end. With 400 rows and pages of 200, a third, empty page is read and
    // delivered, so callers must accept a page of size 0.
    last = page.size < static_cast<size_t>(page_rows_);
    return true;
}

void HistoryPages::read_all() {
    for (;;) {
        HistoryPage page;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || ready_.size() < depth_; });
            if (stop_) return;
            if (!spare_.empty()) {
                page = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        bool last = false;
        // Read without the lock, so next can hand out queued pages meanwhile.
        const bool ok = read_page(page, last);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ok) ready_.push_back(std::move(page));
            failed_ = !ok;
            // Set together with the push, so next never sees the end before the last page is
            // queued.
            done_ = last;
        }
        changed_.notify_all();
        if (last) return;
    }
}

bool HistoryPages::next(HistoryPage& page) {
    if (!threaded_) {
        if (done_) return false;
        bool ok = read_page(page, done_);
        failed_ = !ok;
        return ok;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || done_; });
    // Pages queued before a failure are still delivered; false comes only once the queue is empty.
    if (ready_.empty()) return false;
    spare_.push_back(std::move(page));
    page = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return true;
}

// This can turn true while good pages are still waiting, so it is meant to be asked after next has
// returned false.
bool HistoryPages::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}
