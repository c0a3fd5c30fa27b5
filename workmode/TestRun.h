// One way of running a test record, for every phase: the record a run writes into is opened (a start)
// or written again (a continue, a proceed), remembered for the curve rows and the end-of-test notice,
// and closed with the stop reason. The end-of-test notices go to the web service from a thread of their
// own, so a slow or silent web service holds up no command, frame or check.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class DischargerCore;

// The result of a finish that stopped the modules and switched off but could not close its test record.
constexpr int FINISH_RECORD_NOT_CLOSED = 20;

class TestRun {
public:
    explicit TestRun(DischargerCore& core) : core_(core) {}

    // A new test: a new record (HistoryStartHeader).
    void open_new(uint8_t record_type, uint8_t tmp_index, uint16_t current);
    // A continue or proceed: the settings header of the current record. A continue after a pause writes
    // on into the record of the paused run (the pause closed the continued-test id of a resumed record).
    void open_again(bool after_pause, uint8_t record_type, uint8_t tmp_index, uint16_t current);
    // The closing header with the stop reason (it also clears the continued-test id); false when the
    // record could not be closed because the history file stayed held by another process.
    bool close(uint8_t record_type, uint8_t tmp_index, uint16_t reason);
    // The close of the record a refused start opened or wrote before its switching: a record this start
    // opened new is closed with the new test's totals, none of which the block holds yet (a successful
    // start clears the block's totals only once the modules run); a record it wrote again (a continue,
    // a proceed) is closed as any other. A refused new record is never the run's record: a continue or
    // proceed of the test before it goes on in that test's record, not in the newest one.
    bool close_refused(uint8_t record_type, uint8_t tmp_index, uint16_t reason);

    // The record the current (or last) run writes into; 0 before the first start.
    uint32_t work_id() const { return work_id_.load(); }
    // The record an end-of-test notice names: the run's, else the newest one (0 when there is none).
    uint32_t notice_work_id() const;

private:
    void remember();
    bool close_record(uint8_t record_type, uint8_t tmp_index, uint16_t reason, bool ran);
    // The stored record a continue or proceed writes on in exists (or cannot be told: the file is held).
    bool record_to_go_on_in() const;

    DischargerCore& core_;
    std::atomic<uint32_t> work_id_{0};
    // The last record opened was a new one (not one written again).
    std::atomic<bool> opened_new_{false};
    // The run's record before the last new one was opened, and the newest record that a refused start
    // opened (0: none).
    std::atomic<uint32_t> ran_before_{0};
    std::atomic<uint32_t> refused_{0};
};

class EndNotices {
public:
    explicit EndNotices(DischargerCore& core) : core_(core) {}
    ~EndNotices();
    EndNotices(const EndNotices&) = delete;
    EndNotices& operator=(const EndNotices&) = delete;

    // The notice of a finished phase ("&mode=" 0 discharge, 1 charge): built now with the work id, the
    // controller's remote ids (cleared as they are taken) and whether the cycle is over, and sent soon
    // after by the notice thread. `named`: its success line names the ids, the mode and the stop reason.
    void queue(uint32_t work_id, bool charge, bool cycle_over, uint16_t reason = 0, bool named = false);
    // Waits until every queued notice has been sent (tests and shutdown).
    void drain();

private:
    struct Notice {
        std::string url;
        bool charge;
        bool named;
        uint32_t work_id;
        int device_id;
        int station_id;
        uint16_t reason;
    };
    void run();
    static void log_sent(const Notice& notice, bool sent);

    DischargerCore& core_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Notice> queue_;
    bool sending_ = false;
    bool stop_ = false;
    std::thread thread_;
};
