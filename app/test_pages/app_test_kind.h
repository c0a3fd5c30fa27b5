// The adapter between one test kind's templates and the shared test-page parts (app_test_pages.h):
// where the kind keeps its eight templates and the chosen one, how a template is read, stored and
// checked, and which start parameters and command entry it feeds, as one table per kind; and the steps
// the kind's pages take on them, written once over the record type: the stored-row check before an
// apply or a start, the hooks of a save, the confirm of the current template, leaving an edit page
// without a save, the exit key and the set-up's load and parameter sync. Everything here runs on the
// display thread.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>

#include "app/commands/app_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/test_pages/app_test_pages.h"
#include "ground/cc_log.h"

// A log line of a step's outcome.
struct test_log_line {
    spdlog::level::level_enum level;
    const char* text;
};

template <class Record, class Parm>
struct test_kind_table {
    test_kind kind;
    const char* what;     // the kind in the texts ("放电", "充电")
    Record* stored;       // the stored templates
    Record* edit;         // the edit copies of the template pages
    Record* shown;        // the copies the other pages show
    uint8_t* chosen;      // the chosen template, 0-7
    uint8_t* saved_flag;  // 1 from a save on an edit page until the operator leaves it
    // The template store by template number (index + 1): 0 read / stored.
    int (*read)(uint8_t number, Record* out);
    int (*update)(uint8_t number, const Record* in);
    // The whole-template check: 1 when it may be saved or used (its pop-up says why not).
    int (*check)(const Record* t);
    Parm* start;  // the start parameters
    // The start parameters from stored template `index`: 0 built, else a code that sync_fault words.
    int (*sync)(uint8_t index, Parm* p);
    const char* (*sync_fault)(int code);
    // Queues a work command: 0 queued.
    int (*control)(uint8_t action, const Parm* p);
    uint8_t sync_action;  // the command that synchronises the parameters with the work mode
    // The kind's command entry (op 1 start, 4 exit ...) with a template: 0 queued.
    int (*ctrl)(int op, uint32_t index, Parm* p);
    int running_state;  // the device states of the kind's test
    int paused_state;
    uint16_t main_page;
    // What the exit key logs: the entry's exit queued / refused, the cycle's exit queued / refused (each a
    // format that may take the entry's result).
    test_log_line exit_lines[4];
};

template <class Record, class Parm, const test_kind_table<Record, Parm>& K>
struct test_kind_pages {
    static uint8_t chosen() { return *K.chosen < TEST_TEMPLATE_COUNT ? *K.chosen : 0; }
    static Record& chosen_edit() { return K.edit[chosen()]; }

    // Stored template `index` + 1 into `out` (zeroed first): false when it is not stored.
    static bool read_row(uint8_t index, Record* out) {
        std::memset(out, 0, sizeof(Record));
        return K.read(static_cast<uint8_t>(index + 1), out) == 0;
    }
    // An edit page entered afresh starts from the stored row (the edit copy stays when there is none).
    static Record& reload_edit(uint8_t index) {
        Record t;
        if (read_row(index, &t)) K.edit[index] = t;
        return K.edit[index];
    }

    // Whether the stored row of template `index` may be applied or started (test_stored_row_usable).
    static bool stored_row_usable(uint8_t index) { return test_stored_row_usable(store(), index); }

    // --- the hooks of test_save_kind ---
    static bool save_check(uint8_t index) { return K.check(&K.edit[index]) == 1; }
    static int save_store(uint8_t index) { return K.update(static_cast<uint8_t>(index + 1), &K.edit[index]); }
    // The saved edit copy becomes the stored and the shown copy.
    static void save_copies(uint8_t index) {
        *K.saved_flag = 1;
        K.stored[index] = K.edit[index];
        K.shown[index] = K.edit[index];
    }
    static uint16_t save_cells(uint8_t index) { return static_cast<uint16_t>(K.edit[index].bat_num); }
    // A test of the kind underway (running or paused), or a cycle underway whose phases take the
    // template (a phase of either kind runs or is paused, or the cycle rests).
    static bool save_running() {
        const int s = test_device_state();
        if (cycle_mode_flag == 1) return test_two_phase_underway(s);
        return s == K.running_state || s == K.paused_state;
    }

    // The run key's command entry (test_run_key): a start sends the stored row, which must hold what
    // the operator sees and pass the checks.
    static int ctl(int op) {
        const uint8_t i = chosen();
        if (op == 1 && !stored_row_usable(i)) return 1;
        return K.ctrl(op, i, K.start);
    }

    // --- the confirm of the current template ---

    // While a test is not in standby the confirm only opens the main page, saying so: true then.
    static bool busy_to_main() {
        if (test_device_state() == 0) return false;
        page_jump(K.main_page);
        windows_popup_info_print("%s", test_texts_of(K.kind).busy);
        return true;
    }
    // Queues the parameter sync of template `index` as the current one ("同步中"; "已同步" comes with
    // the work mode's answer, test_sync_result), copying the synced row to the shown copy first when
    // `copy_shown`; `before_main` (may be null) runs before the main page opens. True when queued,
    // else what stood in the way is shown: parameters that could not be built, or a command in flight.
    static bool sync_as_current(uint8_t index, bool copy_shown, void (*before_main)()) {
        windows_popup_info_print(test_texts_of(K.kind).syncing, index + 1);
        int synced = 0, queued = 1;
        {
            std::lock_guard<std::mutex> lock(app_start_parm_mutex());
            synced = K.sync(index, K.start);
            if (synced == 0) {
                if (copy_shown) K.shown[index] = K.edit[index];
                queued = K.control(K.sync_action, K.start);
            }
        }
        const bool pending = test_sync_queued(K.kind, index, queued);
        if (before_main != nullptr) before_main();
        page_jump(K.main_page);
        if (pending) return true;
        LOG_WARN("PARAMETER ERROR.......\r\n");
        if (synced != 0)
            windows_popup_info_print("设置当前%s模版:%d 同步失败,%s", K.what, index + 1, K.sync_fault(synced));
        else
            windows_popup_info_print("设置当前%s模版:%d 同步失败,设备繁忙", K.what, index + 1);
        return false;
    }

    // Leaving an edit page: the edits since the last save there are dropped, saying so.
    static void leave_edit(uint8_t index) {
        if (*K.saved_flag == 1) {
            *K.saved_flag = 0;
            return;
        }
        K.edit[index] = K.stored[index];
        windows_popup_info_print("模版:%d 未保存,返回", index + 1);
    }

    // The main page's exit key: the kind's exit, or the cycle's inside a cycle.
    static void exit_key(unsigned) {
        int line = -1, ret = 0;
        if (cycle_mode_flag == 0) {
            ret = K.ctrl(4, chosen(), K.start);
            line = ret == 0 ? 0 : 1;
        } else if (cycle_mode_flag == 1) {
            ret = test_cycle_ctl(4);
            line = ret == 0 ? 2 : 3;
        }
        if (line >= 0) cc::log(K.exit_lines[line].level, K.exit_lines[line].text, ret);
    }

    // --- the set-up ---

    // The eight templates from the store into the stored and the edit copies.
    static void load() {
        for (uint8_t i = 0; i < TEST_TEMPLATE_COUNT; ++i) {
            std::memset(&K.stored[i], 0, sizeof(Record));
            K.read(static_cast<uint8_t>(i + 1), &K.stored[i]);
            K.edit[i] = K.stored[i];
        }
    }
    // The chosen template's start parameters sent to the work mode: false when they could not be
    // built or queued. Run by the set-up, which holds the start-parameter lock.
    static bool setup_sync() {
        return K.sync(chosen(), K.start) == 0 && K.control(K.sync_action, K.start) == 0;
    }

  private:
    static bool read_any(uint8_t index, void* out) { return read_row(index, static_cast<Record*>(out)); }
    static void* edit_any(uint8_t index) { return &K.edit[index]; }
    static bool check_any(const void* t) { return K.check(static_cast<const Record*>(t)) == 1; }
    static const test_template_store& store() {
        static const test_template_store s = {K.what, sizeof(Record), edit_any, read_any, check_any,
                                              test_texts_of(K.kind).refused};
        return s;
    }
};
