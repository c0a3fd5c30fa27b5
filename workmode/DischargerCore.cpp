// The work-mode core's construction: the modules of the device list registered with their drivers, the
// settings bounded to their tables, the selected channels, the block's time stamp, and the transfer of the
// state to the core of another mode.
#include "workmode/DischargerCore.h"

#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <json/json.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ground/cc_log.h"
#include "get_ttime.h"
#include "workmode/DischargerCoreText.h"
#include "workmode/WorkModeHost.h"
#include "workmode/WorkModeServices.h"

namespace {

using core_text::parse_json;
using core_text::text_of;
using core_text::text_to_int;

// Parses the device's extra-parameter JSON; every field 0 when it does not parse.
struct DeviceParams {
    int addr = 0, param1 = 0, param2 = 0, param3 = 0;
    // Missing keys, arrays and objects read as 0, just as in a text that does not parse. An
    // address of 0 then fails the range checks in register_device, so a group board, discharge
    // unit or charger without a usable address is logged and left out.
    explicit DeviceParams(const std::string& text) {
        Json::Value root;
        if (!parse_json(text, root, false) || !root.isObject()) return;
        auto read = [&](const char* key) {
            if (!root.isMember(key)) return 0;
            const Json::Value& v = root[key];
            if (v.isArray() || v.isObject()) return 0;
            return text_to_int(text_of(v));
        };
        addr = read("addr");
        param1 = read("param1");
        param2 = read("param2");
        param3 = read("param3");
    }
};

// compare clips its range to the length of s, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Looks the host up at each call instead of binding to one when the core is constructed;
// submit_to_host does the same.
bool board_sensor_of_host(float& temperature, float& humidity) {
    return work_mode_host().board_sensor(temperature, humidity);
}

int submit_to_host(int64_t family, int action, const std::string& text) {
    return work_mode_host().submit_command(family, action, text);
}

}  // namespace

// ====================================================================================================
// Construction and module set-up

DischargerCore::DischargerCore(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                               std::vector<boost::shared_ptr<device>>& devices)
    : rest_timer(ctx, std::chrono::seconds(60)),
      fan_stop_timer(ctx, std::chrono::seconds(60)),
      charge_start_timer(ctx, std::chrono::seconds(60)),
      realtime_current_timer(ctx, std::chrono::seconds(60)),
      charge_ready_timer(ctx, std::chrono::seconds(30)),
      device_io(std::move(io)),
      io_context(ctx),
      mono_clock([] { return MonoClock::now(); }),
      wall_clock([] { return std::time(nullptr); }),
      pause([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      board_sensor(board_sensor_of_host),
      submit_command(submit_to_host) {
    // The history rows start at zero before any module is registered.
    std::memset(history_area, 0, sizeof(history_area));
    lv_dsg_num = static_cast<uint8_t>(wm_services::dsg_num(0));
    hv_dsg_num = static_cast<uint8_t>(wm_services::dsg_num(1));
    // Both values must be known before the device loop, because registration branches on them:
    // single_type_from_ decides which cell-monitor model is accepted, backend_type_ whether a
    // discharge unit also serves as the charger.
    single_type_from_ = wm_services::system_single_type_from();
    backend_type_ = wm_services::backend_device_type();
    lv_upper_limit_voltage = wm_services::dsg_upper_limit_voltage(0);

    // The order of the list matters: the first module under a data id or in an addressed slot
    // keeps it, and later ones are refused. This loop only creates drivers and fills tables; they
    // get their tables, block and device I/O in bind_drivers.
    for (const auto& dev : devices) {
        if (!dev) continue;
        std::cout << "device_name:" << dev->name << " data_id:" << dev->data_id << std::endl;
        register_device(*dev);
    }
    std::lock_guard<std::mutex> lock(work_data_lock);
    work_data.block_tag = 1000;
}

DischargerCore::~DischargerCore() = default;

bool DischargerCore::data_id_registered(uint32_t data_id) const {
    // Unused slots hold 0, so without this test an id of 0 would be found in the first empty slot.
    if (data_id == 0) return false;
    auto in = [data_id](const uint32_t* ids, int n) {
        for (int i = 0; i < n; ++i)
            if (ids[i] == data_id) return true;
        return false;
    };
    return relay_data_id == data_id || in(group_data_id, CORE_GROUP_BOARDS) || in(battery_data_id, CORE_BATTERY_IDS) ||
           in(dsg_data_id, CORE_DSG_UNITS) || in(chg_data_id, CORE_CHARGERS);
}

// Sorts one device into the tables by its protocol key. Modules of a kind share one driver,
// created for the first of them, while ids and parameters are kept per slot. A refused or failing
// module is logged and leaves the others usable; no exception of a driver factory leaves this
// method.
void DischargerCore::register_device(const device& dev) {
    const DeviceParams p(dev.params);
    LOG_INFO("addr:%d param1:%d param2:%d parm3:%d", p.addr, p.param1, p.param2, p.param3);
    const std::string& key = dev.protocol;
    // Frames and commands are routed by data id: a second module under an id already taken would have
    // its frames mixed with the first one's.
    if (data_id_registered(dev.data_id)) {
        LOG_ERROR("Duplicate data_id:%u model:%s refused: the id belongs to a module registered before", dev.data_id,
                  key.c_str());
        return;
    }

    if (key == "qnrkd") {
        relay_data_id = dev.data_id;
        // The id is kept even when the creation fails; relay_driver then stays empty and
        // bind_drivers puts the relay_none driver in its place.
        if (!relay_driver) {
            try {
                relay_driver = wm_services::create_relay(key);
            } catch (const std::exception& e) {
                LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
            }
            if (relay_driver) LOG_INFO("继电器型号: %s 注册成功", key.c_str());
        }
        LOG_INFO("do_data_id_ check ok ...");
        return;
    }
    if (key == "qnrvolcur") {
        if (p.addr == 2 || p.addr == 3) {
            // Board addresses start at 2: address 2 fills slot 0 and address 3 fills slot 1.
            const int slot = p.addr - 2;
            if (group_data_id[slot] != 0) {
                LOG_ERROR("Duplicate module addr:%d model:%s data_id:%u refused", p.addr, key.c_str(), dev.data_id);
            } else {
                bool have_driver = static_cast<bool>(group_driver);
                if (!have_driver) {
                    try {
                        group_driver = wm_services::create_group(key);
                    } catch (const std::exception& e) {
                        LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
                    }
                    have_driver = static_cast<bool>(group_driver);
                    if (have_driver) LOG_INFO("电压电流模块型号: %s 注册成功", key.c_str());
                }
                // The slot is filled only once a driver exists, so a failed creation leaves it
                // free and a later device with the same address can try again.
                if (have_driver) {
                    group_data_id[slot] = dev.data_id;
                    group_param1[slot] = p.param1;
                    group_param2[slot] = p.param2;
                }
            }
        } else {
            LOG_ERROR("Invalid addr %d for qnrvolcur (expected 2 or 3)", p.addr);
        }
        LOG_INFO("group_data_id_ check ok ...");
        return;
    }
    // A single_type_from_ of 0 accepts only qnrmcc, 1 only qnrmcccm02n600a0, and another value
    // accepts both. A driver that exists already is kept; the data id is written only after the
    // creation has succeeded, as both failure paths return first.
    if ((key == "qnrmcc" && single_type_from_ != 1) || (key == "qnrmcccm02n600a0" && single_type_from_ != 0)) {
        if (!battery_driver) {
            try {
                battery_driver = wm_services::create_battery(key);
            } catch (const std::exception& e) {
                LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
                return;
            }
            if (!battery_driver) {
                LOG_ERROR("Invalid module config model:%s", key.c_str());
                return;
            }
            LOG_INFO("电池监测模块型号: %s 注册成功", key.c_str());
        }
        battery_data_id[0] = dev.data_id;
        LOG_INFO("battery_data_id_ check ok ... id:%d", dev.data_id);
        return;
    }
    if (key == "qnrmcc" || key == "qnrmcccm02n600a0") return;  // the other cell-monitor model is installed

    if (starts_with(key, "qnrcharger")) {
        // param2 tells the two kinds apart under the common prefix: address 3 with param2 0 is
        // discharge unit slot 2, with param2 1 it is charger slot 2. Address 5 with param2 1 is
        // beyond the four chargers and is refused.
        if (p.addr >= 1 && p.addr <= 20 && p.param2 == 0) {
            register_dsg_unit(dev, p.addr, p.param1, p.param3);
        } else if (p.addr >= 1 && p.addr <= 4 && p.param2 == 1) {
            register_charger(dev, p.addr, p.param1);
        } else {
            LOG_ERROR("Invalid module config addr:%d type:%d model:%s", p.addr, p.param2, key.c_str());
        }
        return;
    }
    LOG_DEBUG("属于其他设备型号:%s", key.c_str());
}

// Enters a unit in the table shared by both voltage levels; slots from CORE_HV_DSG_BASE up belong
// to the high-voltage driver. The caller has checked addr against 1 to 20, so the index needs no
// test here. Nothing is counted until the key has produced a driver.
void DischargerCore::register_dsg_unit(const device& dev, int addr, int param1, int param3) {
    const std::string& key = dev.protocol;
    const int i = addr - 1;
    const bool high = i >= CORE_HV_DSG_BASE;
    const char* level = high ? "高压" : "低压";
    if (dsg_data_id[i] != 0) {
        LOG_ERROR("Duplicate module addr:%d model:%s data_id:%u refused", addr, key.c_str(), dev.data_id);
        return;
    }
    std::unique_ptr<DischargerBase>& driver = high ? hv_dsg_driver : lv_dsg_driver;
    std::string& driver_key = high ? hv_key_ : dsg_key_;
    // A key that differs from the one that created the driver must still be one the factory knows.
    if (!driver || key != driver_key) {
        // When the level already has a driver, this one only proves that the factory accepts the
        // key: it is destroyed at the end of the block and the first driver goes on serving the
        // whole level.
        std::unique_ptr<DischargerBase> created;
        try {
            created = wm_services::create_discharger(key);
        } catch (const std::exception& e) {
            LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
            return;
        }
        if (!created) {
            LOG_ERROR("Invalid module config model:%s", key.c_str());
            return;
        }
        if (!driver) {
            driver = std::move(created);
            driver_key = key;
            // With back-end type 11, the unit that brings in the low-voltage driver is also
            // entered as charger 0, under the same data id and with its param1 as the charger's
            // maximum current. This happens only while no charger driver exists. Charger slot 0 is
            // then taken, so a later charger with address 1 is refused.
            if (!high && key == "qnrchargerdsg" && backend_type_ == 11 && !charger_driver) {
                try {
                    charger_driver = wm_services::create_charger(key);
                } catch (const std::exception& e) {
                    LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
                }
                if (charger_driver) {
                    chg_key_ = key;
                    LOG_INFO("充电仪型号: %s 注册成功", key.c_str());
                    chg_data_id[0] = dev.data_id;
                    chg_unit_count += 1;
                    chg_unit_max_current = param1;
                }
            }
            LOG_INFO("%s放电仪型号: %s 注册成功", level, key.c_str());
        }
    }
    dsg_data_id[i] = dev.data_id;
    // The version travels in param3 with an offset of 10: 12 gives version 2. A value outside 10
    // to 19 carries no version and leaves the entry as it was.
    if (param3 >= 10 && param3 <= 19) dsg_version[i] = static_cast<uint32_t>(param3 - 10);
    LOG_INFO("编号:%d %s放电仪型号: %s 版本号:%d", addr, level, key.c_str(), static_cast<int>(dsg_version[i]));
    if (high) {
        // The count grows with each unit, while the maximum current is one value for the level,
        // taken from the unit registered last.
        hv_dsg_unit_count += 1;
        hv_dsg_unit_max_current = param1;
    } else {
        lv_dsg_unit_count += 1;
        lv_dsg_unit_max_current = param1;
    }
}

// Works like register_dsg_unit for the charger table: a taken slot is refused first, then the key
// must yield a driver, and only then are the id and the count written. An early return therefore
// leaves the table and the count in agreement.
void DischargerCore::register_charger(const device& dev, int addr, int param1) {
    const std::string& key = dev.protocol;
    const int i = addr - 1;
    LOG_INFO("编号:%d 充电仪型号: %s ", addr, key.c_str());
    if (chg_data_id[i] != 0) {
        LOG_ERROR("Duplicate module addr:%d model:%s data_id:%u refused", addr, key.c_str(), dev.data_id);
        return;
    }
    if (!charger_driver || key != chg_key_) {
        std::unique_ptr<ChargerBase> created;
        try {
            created = wm_services::create_charger(key);
        } catch (const std::exception& e) {
            LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
            return;
        }
        if (!created) {
            LOG_ERROR("Invalid module config model:%s", key.c_str());
            return;
        }
        if (!charger_driver) {
            charger_driver = std::move(created);
            chg_key_ = key;
            LOG_INFO("充电仪型号: %s 注册成功", key.c_str());
        }
    }
    chg_data_id[i] = dev.data_id;
    chg_unit_count += 1;
    chg_unit_max_current = param1;
}

// Completes the set of drivers with defaults for relay, cell monitor and group boards, then binds
// them all. Discharge units and chargers have no default: their pointers stay null when none is
// installed, so callers must test them. A default that cannot be created is logged and also stays
// null.
void DischargerCore::bind_drivers() {
    if (!relay_driver) {
        try {
            relay_driver = wm_services::create_relay("relay_none");
        } catch (const std::exception& e) {
            LOG_ERROR("RelayFactory::create_relay 异常: %s", e.what());
        }
    }
    if (!battery_driver) {
        try {
            battery_driver = wm_services::create_battery("qnrmcc");
        } catch (const std::exception& e) {
            LOG_ERROR("BatteryFactory::create_battery 异常: %s", e.what());
        }
    }
    if (!group_driver) {
        try {
            group_driver = wm_services::create_group("qnrvolcur");
        } catch (const std::exception& e) {
            LOG_ERROR("GroupFactory::create_group 异常: %s", e.what());
        }
    }
    bind_present_drivers();
    // The cell-monitor driver is bound here and not in bind_present_drivers, because
    // TransferStateTo does not move it to the other core.
    if (battery_driver) battery_driver->battery_set_driver(getBatteryDataId(0), device_io, &work_data);
}

// Gives the drivers the addresses of this core's id tables and block, so those must outlive the
// drivers' use of them. It has to run again whenever drivers change their core, and after the
// tables and counts it passes on have been filled.
void DischargerCore::bind_present_drivers() {
    QBMS_F_Data_t* block = &work_data;
    if (charger_driver) {
        charger_driver->charge_init(chg_data_id, static_cast<uint8_t>(chg_unit_count),
                                    static_cast<float>(chg_unit_max_current), device_io, block);
        chg_model = charger_driver->get_model();
    }
    if (lv_dsg_driver) {
        lv_dsg_driver->discharger_init(&dsg_data_id[0], &dsg_version[0], static_cast<uint8_t>(lv_dsg_unit_count),
                                       static_cast<float>(lv_dsg_unit_max_current), device_io, block);
        dsg_model = lv_dsg_driver->get_model();
    }
    if (hv_dsg_driver) {
        // The high-voltage driver numbers its units from 0, as the low-voltage one does, and would
        // overwrite the first units' readings in the common block. It therefore decodes into a
        // block of its own, from which dsg_get_data copies the readings to their slots.
        hv_dsg_driver->discharger_init(&dsg_data_id[CORE_HV_DSG_BASE], &dsg_version[CORE_HV_DSG_BASE],
                                       static_cast<uint8_t>(hv_dsg_unit_count),
                                       static_cast<float>(hv_dsg_unit_max_current), device_io, &hv_dsg_block);
    }
    if (relay_driver) {
        relay_driver->relay_init(relay_data_id, device_io, block);
        relay_model = relay_driver->get_model();
    }
    // Without a group driver the call is skipped and group_ready is false; the error is logged
    // only for a driver whose set-up failed.
    group_ready = group_driver && group_driver->group_init(group_data_id, 2);
    if (group_driver && !group_ready) LOG_ERROR("GroupBase::group_init 失败");
}

// Decodes a discharge unit's frame and returns the driver's result, or -1 when the id is 0 or
// unknown or the level has no driver. In the last case slot is set all the same, so slot tells
// whether the id was found and the result whether it was decoded. The caller holds the block lock,
// since the block is written here.
int DischargerCore::dsg_get_data(uint32_t data_id, const uint8_t* data, int length, int& slot) {
    slot = -1;
    if (data_id == 0) return -1;
    for (int i = 0; i < CORE_DSG_UNITS; ++i) {
        if (dsg_data_id[i] == data_id) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return -1;
    if (slot < CORE_HV_DSG_BASE) {
        if (!lv_dsg_driver) return -1;
        // The low-voltage table starts at slot 0, so a unit's index in it is its slot.
        return lv_dsg_driver->discharger_get_data(static_cast<uint8_t>(slot), data, length);
    }
    if (!hv_dsg_driver) return -1;
    const int i = slot - CORE_HV_DSG_BASE;
    const int result = hv_dsg_driver->discharger_get_data(static_cast<uint8_t>(i), data, length);
    if (result == -1 || result == -2 || result == -3 || result == -4) return result;  // nothing decoded
    const QBMS_F_Data_t& h = hv_dsg_block;
    QBMS_F_Data_t& b = work_data;
    // The driver's index i becomes the table slot: its unit 1 lands in entry CORE_HV_DSG_BASE + 1.
    // A reading added to the high-voltage driver's block reaches the common block only if it is
    // copied here too.
    b.dsg_module_voltage[slot] = h.dsg_module_voltage[i];
    b.dsg_module_current[slot] = h.dsg_module_current[i];
    b.dsg_module_word[slot] = h.dsg_module_word[i];
    b.dsg_module_value1[slot] = h.dsg_module_value1[i];
    b.dsg_module_value2[slot] = h.dsg_module_value2[i];
    for (int k = 0; k < 8; ++k) b.dsg_module_words[k][slot] = h.dsg_module_words[k][i];
    b.dsg_module_capacity[slot] = h.dsg_module_capacity[i];
    b.dsg_module_status[slot] = h.dsg_module_status[i];
    // These four are single values of the block and not per unit, so the frame decoded last
    // determines them.
    b.internal_voltage = h.internal_voltage;
    b.external_voltage = h.external_voltage;
    b.internal_current = h.internal_current;
    b.external_current = h.external_current;
    return result;
}

uint32_t DischargerCore::getBatteryDataId(uint8_t index) const {
    // An index beyond the table gives 0, the same answer as an empty slot, and no module frame
    // carries that id.
    return index < CORE_BATTERY_IDS ? battery_data_id[index] : 0;
}

uint16_t DischargerCore::getTotalBatteryNumber() const {
    return static_cast<uint16_t>(static_cast<uint32_t>(battery_number) * static_cast<uint32_t>(battery_series_num));
}

namespace {
// A negative count becomes 0 and one above hi becomes hi: with a limit of 4, -1 gives 0 and 7
// gives 4.
int clamp_count(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }
}  // namespace

// The module counts are settings and may exceed what the tables hold; code that walks a table
// takes the bounded count. For discharge units the limit is the first high-voltage slot, which is
// the length of the low-voltage part.
int DischargerCore::bounded_discharge_module_num() const { return clamp_count(discharge_module_num, CORE_HV_DSG_BASE); }
int DischargerCore::bounded_charge_module_num() const { return clamp_count(charge_module_num, CORE_CHARGERS); }
uint16_t DischargerCore::bounded_cell_number() const {
    // The product of the two settings can be larger than the cell tables, so it is cut to
    // CORE_MAX_CELLS.
    const uint16_t n = getTotalBatteryNumber();
    return n > CORE_MAX_CELLS ? CORE_MAX_CELLS : n;
}

float DischargerCore::selected_voltage(int side) const {
    // The selection is an index from 0 to 12; anything else reads as 0.0 instead of reaching past
    // the channels. The side itself is not checked, and the block lock is left to the caller.
    const uint8_t sel = work_data.voltage_channel_select[side];
    return sel < 13 ? work_data.voltage_channel[sel] : 0.0f;
}

float DischargerCore::selected_current(int side) const {
    const uint8_t sel = work_data.current_channel_select[side];
    return sel < 13 ? work_data.current_channel[sel] : 0.0f;
}

// The type setting picks the level: 0 low, 1 high, another value none. The pointer stays owned by
// the core and is null when no unit of that level was registered; it should not be kept across
// TransferStateTo, which moves the drivers away.
DischargerBase* DischargerCore::configured_dsg_driver() const {
    if (discharge_module_type == 0) return lv_dsg_driver.get();
    if (discharge_module_type == 1) return hv_dsg_driver.get();
    return nullptr;
}

void DischargerCore::stamp_block_time() {
    static_assert(sizeof(stamp_) == sizeof(ttime_t), "the stamp is the host's time record");
    const std::time_t now = wall_clock();
    // The local-time conversion runs once per second and frames within the same second reuse its
    // bytes. stamp_made_ forces the first conversion, when stamp_second_ does not yet belong to a
    // stamp. The comparison is for inequality, so a clock set back also renews the stamp.
    if (!stamp_made_ || now != stamp_second_) {
        // As boost's second_clock::local_time(), for the wall clock's second.
        std::tm local;
        boost::date_time::c_time::localtime(&now, &local);
        const ttime_t stamp = get_ttime(boost::posix_time::ptime_from_tm(local));
        std::memcpy(stamp_, &stamp, sizeof(stamp_));
        stamp_second_ = now;
        stamp_made_ = true;
    }
    std::memcpy(work_data.time_stamp, stamp_, sizeof(stamp_));
}

void DischargerCore::copy_work_data(QBMS_F_Data_t& out) {
    // The lock is not recursive: a caller that already holds the block lock must not call this.
    std::lock_guard<std::mutex> lock(work_data_lock);
    std::memcpy(static_cast<void*>(&out), &work_data, sizeof(QBMS_F_Data_t));
}

// ====================================================================================================
// State transfer

void DischargerCore::TransferStateTo(DischargerCore& t) {
    // A transfer onto itself would copy the tables with memcpy onto their own memory, which memcpy
    // does not allow.
    if (&t == this) return;
    t.head_word = head_word;
    // Atomics cannot be assigned from one another, so their values are loaded and stored.
    t.offline_mask.store(offline_mask.load());
    t.comm_exit_dispatched.store(comm_exit_dispatched.load());
    t.offline_repeat_count = offline_repeat_count;
    t.cell_monitor_info_word = cell_monitor_info_word;
    t.cell_monitor_frequency_word = cell_monitor_frequency_word;
    {
        // The block goes through a local snapshot so that the two cores' locks are never held
        // together; no locking order between cores is needed, and transfers in opposite directions
        // cannot block each other here.
        QBMS_F_Data_t snap;
        copy_work_data(snap);
        std::lock_guard<std::mutex> lock(t.work_data_lock);
        std::memcpy(static_cast<void*>(&t.work_data), &snap, sizeof(snap));
    }
    // The capacity integration moves with its last time and current, so the target's next step can
    // continue from the same point.
    t.integral_last_time = integral_last_time;
    t.integral_capacity = integral_capacity;
    t.integral_last_current = integral_last_current;
    t.integral_running = integral_running;
    // The id tables, and the unit counts further down, must be in place before
    // bind_present_drivers at the end, which passes them to the moved drivers.
    std::memcpy(t.dsg_data_id, dsg_data_id, sizeof(dsg_data_id));
    std::memcpy(t.chg_data_id, chg_data_id, sizeof(chg_data_id));
    t.relay_data_id = relay_data_id;
    std::memcpy(t.battery_data_id, battery_data_id, sizeof(battery_data_id));
    std::memcpy(t.group_data_id, group_data_id, sizeof(group_data_id));
    std::memcpy(t.dsg_unit_flags, dsg_unit_flags, sizeof(dsg_unit_flags));
    std::memcpy(t.chg_unit_flags, chg_unit_flags, sizeof(chg_unit_flags));
    t.dsg_cell_check = dsg_cell_check;
    t.chg_cell_check = chg_cell_check;
    t.lv_dsg_num = lv_dsg_num;
    t.hv_dsg_num = hv_dsg_num;
    t.lv_upper_limit_voltage = lv_upper_limit_voltage;
    t.chg_phase = chg_phase.load();
    t.last_command = last_command;
    t.mode_byte = mode_byte;
    t.work_model = work_model;
    t.chg_unit_count = chg_unit_count;
    t.chg_unit_max_current = chg_unit_max_current;
    t.lv_dsg_unit_count = lv_dsg_unit_count;
    t.lv_dsg_unit_max_current = lv_dsg_unit_max_current;
    t.hv_dsg_unit_count = hv_dsg_unit_count;
    t.hv_dsg_unit_max_current = hv_dsg_unit_max_current;
    t.history_save_time = history_save_time;
    t.history_retry_limit = history_retry_limit;
#define DISCHARGER_CORE_COPY(type, name) t.name = name;
    // The settings list expands to one assignment per entry, so a setting added to the list is
    // transferred without a change here. A member outside the list needs its own line in this
    // method.
    DISCHARGER_CORE_SETTINGS(DISCHARGER_CORE_COPY)
#undef DISCHARGER_CORE_COPY
    t.dsg_unit_index_base = dsg_unit_index_base;
    std::memcpy(t.group_param1, group_param1, sizeof(group_param1));
    std::memcpy(t.group_param2, group_param2, sizeof(group_param2));
    t.mode_time_stamp = mode_time_stamp;
    t.mode_word = mode_word;
    t.float_check_enabled = float_check_enabled;
    t.online_mode_flag = online_mode_flag;
    t.mode_time_stamps[0] = mode_time_stamps[0];
    t.mode_time_stamps[1] = mode_time_stamps[1];
    // From here on this core has no driver for chargers, discharge units, relay or group boards:
    // its dsg_get_data returns -1 for every frame. The cell-monitor driver stays behind, and the
    // target keeps the one it has.
    t.charger_driver = std::move(charger_driver);
    t.lv_dsg_driver = std::move(lv_dsg_driver);
    t.hv_dsg_driver = std::move(hv_dsg_driver);
    t.relay_driver = std::move(relay_driver);
    t.group_driver = std::move(group_driver);
    // This core no longer has a group driver; the target's flag is set anew by the binding below.
    group_ready = false;
    // The moved drivers still point at this core's tables and block: bind them to the target's.
    t.bind_present_drivers();
}
