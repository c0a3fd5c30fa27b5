// What the plug-in hands in to the layers below it when it is loaded: the host of the work modes (what
// they need of the controller, the record pages, the display and the status-cache publisher), the
// controller's command queue for the command builders and entry points, and the controller's page word
// for the pages.
#include <cstring>

#include "app/records/app_manage_continue.h"
#include "controller/iface_control.h"
#include "controller/iface_db.h"
#include "controller/iface_page.h"
#include "controller/iface_process.h"
#include "controller/manage_data.h"
#include "controller/util.h"
#include "plugin/Corvane.h"
#include "remote/StatusCache.h"
#include "utilities/dwin/DwinDisplay.h"
#include "workmode/WorkModeHost.h"
#include "workmode/WorkModeServices.h"

namespace {

// Clears the whole record before filling it, so members of manage_data without a counterpart here,
// and padding, go to the database as zeros rather than stack contents.
void to_flat(const wm_services::TestRecord& r, manage_data& m) {
    std::memset(&m, 0, sizeof(m));
    m.id = r.id;
    m.data_id = r.data_id;
    m.work_id = r.work_id;
    m.dev_type = r.dev_type;
    m.temp_id = r.temp_id;
    m.data_type = r.data_type;
    m.current = r.current;
    m.capacity = r.capacity;
    m.bat_num = r.bat_num;
    m.begin_time = r.begin_time;
    m.over_time = r.over_time;
    // The flat record holds an unsigned time, so a negative one is stored as 0; a plain cast would
    // turn -1 into 18446744073709551615.
    m.test_time = r.test_time < 0 ? 0 : static_cast<uint64_t>(r.test_time);
    m.stop_reason = r.stop_reason;
}

// The inverse of to_flat over the same thirteen fields. A field added to one has to be added to
// the other, or it is lost on a read followed by record_update.
void from_flat(const manage_data& m, wm_services::TestRecord& r) {
    r.id = m.id;
    r.data_id = m.data_id;
    r.work_id = m.work_id;
    r.dev_type = m.dev_type;
    r.temp_id = m.temp_id;
    r.data_type = m.data_type;
    r.current = m.current;
    r.capacity = m.capacity;
    r.bat_num = m.bat_num;
    r.begin_time = m.begin_time;
    r.over_time = m.over_time;
    r.test_time = static_cast<int64_t>(m.test_time);
    r.stop_reason = m.stop_reason;
}

// Holds no state of its own: calls go on to the database, the interface functions, or the gCorvane
// and gDwin globals. Those two globals are tested for null before use, because the host is
// installed at load time and can be asked before they are set.
class CorvaneWorkModeHost : public WorkModeHost {
public:
    bool system_settings(WorkSystemSettings& out, bool live) override {
        set_system_param sys;
        std::memset(&sys, 0, sizeof(sys));
        // With live set, the snapshot is tried first and the database is read only if that fails;
        // without it the snapshot is not asked at all. On a false return, out keeps what the
        // caller had in it.
        if (!(live && iface_get_system_snapshot(&sys)) && iface_db_read_system(&sys) != 0) return false;
        out.single_type_from = sys.single_type_from;
        out.bat_num = sys.bat_num;
        out.bat_unit_num = sys.bat_unit_num;
        out.single_num_seq = sys.single_num_seq;
        out.set_band = sys.set_band;
        out.set_addr = sys.set_addr;
        return true;
    }
    uint16_t backend_device_type() override {
        set_backend_param backend;
        iface_db_read_backend(&backend);
        return backend.dev_type;
    }

    bool record_last(wm_services::TestRecord& out) override {
        manage_data m;
        std::memset(&m, 0, sizeof(m));
        // A result of 0 alone does not mean there is no record: the id must also still be the 0
        // left by the memset. Any other combination is handed on as a found record.
        if (manage_db_get_last_data(&m) == 0 && m.id == 0) return false;
        from_flat(m, out);
        return true;
    }
    bool record_by_work_id(uint32_t work_id, wm_services::TestRecord& out) override {
        manage_data m;
        std::memset(&m, 0, sizeof(m));
        // Here 0 means success, unlike the test in record_last, and out stays untouched on
        // failure.
        if (manage_db_read_work_id(static_cast<int>(work_id), &m) != 0) return false;
        from_flat(m, out);
        return true;
    }
    int record_add(const wm_services::TestRecord& rec) override {
        manage_data m;
        to_flat(rec, m);
        return manage_db_add_data(&m);
    }
    int record_update(const wm_services::TestRecord& rec) override {
        manage_data m;
        to_flat(rec, m);
        return manage_db_update_data(&m);
    }
    uint32_t continue_test_id() override { return manage_get_continue_test_id(); }
    void set_continue_test_id(uint32_t work_id) override { manage_set_continue_test_id(work_id); }

    // Reading and clearing an id is one atomic exchange, so an id stored by remote_command is
    // handed out once; later calls give 0 until another remote command stores one. Without a
    // controller both ids are 0.
    void take_remote_ids(int& device_id, int& station_id) override {
        device_id = station_id = 0;
        if (gCorvane == nullptr) return;
        device_id = gCorvane->device_id.exchange(0);
        station_id = gCorvane->station_id.exchange(0);
    }
    bool board_sensor(float& temperature, float& humidity) override {
        if (gCorvane == nullptr) return false;
        temperature = gCorvane->onboard_temperature_get();
        humidity = gCorvane->onboard_humidity_get();
        return true;
    }
    int submit_command(int64_t family, int action, const std::string& text) override {
        return iface_submit_command(family, action, text);
    }
    int device_comm_status(const std::shared_ptr<KRVDeviceIoControl>& io, int data_id, unsigned limit_s) override {
        return util_get_device_comm_status(io, data_id, limit_s);
    }

    // The common way to the display for this class, giving -1 when there is no display object. The
    // stop notice and the command result both go through it and so share that failure value.
    int post_display_record(uint16_t address, uint16_t type, const void* data, uint16_t length) override {
        if (gDwin == nullptr) return -1;
        return gDwin->dwin_interface_send(address, type, data, length);
    }
    // Travels as the same kind of record as a command result, to the same address and with the
    // same key_reg; DATA_ID_AUTO_STOP in data_id is what marks it as an automatic stop. The reason
    // goes in key_val and the kind in key_state.
    int post_stop_notice(uint16_t reason, uint16_t kind) override {
        iface_process rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.source = 0;
        rec.key_reg = KEY_REG_CMD_RESULT;
        rec.key_val = reason;
        rec.key_state = kind;
        rec.data_id = static_cast<uint16_t>(DATA_ID_AUTO_STOP);
        return post_display_record(IFACE_ADDR_PROCESS, 1, &rec, sizeof(rec));
    }
    int post_command_result(int64_t family, int action, int result) override {
        const iface_process rec = command_result_record(family, action, result);
        return post_display_record(IFACE_ADDR_PROCESS, 1, &rec, sizeof(rec));
    }
    void publish_status(const std::shared_ptr<KRVDeviceIoControl>& io, QBMS_F_Data_t& block,
                        const cache_work_mode_state& state) override {
        cache_device_save(io, block, state);
    }
};

// Without a controller nothing is queued and the caller gets 0.
int queue_for_controller(int64_t family, int action, const std::string& text) {
    return gCorvane != nullptr ? gCorvane->submit_async_cmd(family, action, text) : 0;
}

// Must stay above links_installed: objects in one source file are initialised in order of
// definition, and its address is handed out there. Static storage keeps that address valid
// afterwards.
CorvaneWorkModeHost corvane_host;
void write_page_word(uint32_t word) {
    if (gCorvane != nullptr) gCorvane->display_page_write(word);
}

// Without a controller the page word reads as 0, just as write_page_word drops its value in that
// case.
uint32_t read_page_word() { return gCorvane != nullptr ? gCorvane->page_word.load() : 0; }

// Handed in when the plug-in is loaded, before the controller builds its work mode.
const bool links_installed = (install_work_mode_host(&corvane_host), iface_install_command_queue(queue_for_controller),
                              iface_install_page_word(write_page_word, read_page_word), true);

}  // namespace
