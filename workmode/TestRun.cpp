#include "workmode/TestRun.h"

#include <sstream>

#include "ground/cc_log.h"
#include "workmode/DischargerCore.h"
#include "workmode/WorkModeHost.h"
#include "workmode/WorkModeServices.h"

void TestRun::open_new(uint8_t record_type, uint8_t tmp_index, uint16_t current) {
    core_.HistoryStartHeader(record_type, tmp_index, current);
    ran_before_.store(work_id_.load());
    remember();
    opened_new_.store(true);
}

void TestRun::open_again(bool after_pause, uint8_t record_type, uint8_t tmp_index, uint16_t current) {
    const uint32_t ran_in = work_id_.load();
    if (ran_in != 0 && wm_services::continue_test_id() == 0) {
        // A continue goes on in the paused run's record; a proceed too when the newest record is one
        // that a refused start opened after that run.
        wm_services::TestRecord last;
        if (wm_services::record_last(last) && last.work_id != ran_in &&
            (after_pause || (refused_.load() != 0 && last.work_id == refused_.load())))
            wm_services::set_continue_test_id(ran_in);
    }
    // A test that goes on with no stored record to go on in (a proceed after the history was cleared, a
    // continued-test id whose record is gone) opens a new record, as the resume decision does, rather
    // than writing into a record 0.
    if (!record_to_go_on_in()) {
        LOG_WARN("TestRun: no stored test record to go on in, a new record is opened");
        wm_services::set_continue_test_id(0);
        open_new(record_type, tmp_index, current);
        return;
    }
    core_.HistorySettingHeader(record_type, tmp_index, current);
    remember();
    opened_new_.store(false);
}

bool TestRun::close(uint8_t record_type, uint8_t tmp_index, uint16_t reason) {
    return close_record(record_type, tmp_index, reason, true);
}

bool TestRun::close_refused(uint8_t record_type, uint8_t tmp_index, uint16_t reason) {
    const bool opened_new = opened_new_.load();
    const bool closed = close_record(record_type, tmp_index, reason, !opened_new);
    if (opened_new) {
        // The test that never ran leaves the run's record to the test before it.
        refused_.store(work_id_.load());
        work_id_.store(ran_before_.load());
        opened_new_.store(false);
    }
    return closed;
}

bool TestRun::close_record(uint8_t record_type, uint8_t tmp_index, uint16_t reason, bool ran) {
    // Only a record lost to a history file held by another process fails the finish; a run without a
    // record (a state set from outside, a test never opened) has nothing to lose.
    const unsigned busy_before = wm_services::busy_failures();
    if (core_.HistoryFinsishHeader(record_type, tmp_index, reason, ran) == 1) return true;
    return wm_services::busy_failures() == busy_before;
}

bool TestRun::record_to_go_on_in() const {
    const unsigned busy_before = wm_services::busy_failures();
    wm_services::TestRecord rec;
    const uint32_t id = wm_services::continue_test_id();
    if (id != 0 ? wm_services::record_by_work_id(id, rec) : wm_services::record_last(rec)) return true;
    // A file held by another process says nothing about the record: the settings header waits for it.
    return wm_services::busy_failures() != busy_before;
}

void TestRun::remember() {
    uint32_t id = wm_services::continue_test_id();
    if (id == 0) {
        wm_services::TestRecord last;
        if (wm_services::record_last(last)) id = last.work_id;
    }
    work_id_.store(id);
}

uint32_t TestRun::notice_work_id() const {
    const uint32_t id = work_id_.load();
    if (id != 0) return id;
    wm_services::TestRecord last;
    return wm_services::record_last(last) ? last.work_id : 0;
}

void EndNotices::log_sent(const Notice& n, bool sent) {
    if (!sent) {
        LOG_ERROR(n.charge ? "停止充电通知网站失败" : "停止放电通知网站失败");
    } else if (!n.named) {
        LOG_INFO(n.charge ? "停止充电通知网站成功" : "停止放电通知网站成功");
    } else if (n.charge) {
        LOG_INFO("停止充电通知网站成功,work_id:%d,device_id:%d,station_id:%d,mode:1,reason:%d", static_cast<int>(n.work_id),
                 n.device_id, n.station_id, n.reason);
    } else {
        LOG_INFO("停止放电通知网站成功,work_id:%d,device_id:%d,station_id:%d,mode:0,reason:%d", static_cast<int>(n.work_id),
                 n.device_id, n.station_id, n.reason);
    }
}

EndNotices::~EndNotices() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void EndNotices::queue(uint32_t work_id, bool charge, bool cycle_over, uint16_t reason, bool named) {
    int device_id = 0, station_id = 0;
    work_mode_host().take_remote_ids(device_id, station_id);
    std::ostringstream url;
    url << "/discharge/chgdsg?" << "&work_id=" << work_id << "&device_id=" << device_id << "&station_id="
        << station_id << "&mode=" << (charge ? 1 : 0) << "&cycle_over=" << (cycle_over ? 1 : 0);
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Notice{url.str(), charge, named, work_id, device_id, station_id, reason});
    if (!thread_.joinable()) thread_ = std::thread(&EndNotices::run, this);
    wake_.notify_one();
}

void EndNotices::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !sending_; });
}

void EndNotices::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // Notices queued before the work mode is taken down are still sent.
        if (queue_.empty()) return;
        const Notice notice = queue_.front();
        queue_.pop_front();
        sending_ = true;
        lock.unlock();
        const bool sent = core_.http.Get(notice.url, "") == 0;
        log_sent(notice, sent);
        lock.lock();
        sending_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}
