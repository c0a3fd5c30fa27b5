/*
 * Simulates the modules of a battery instrument around one shared battery string. The constructor
 * turns device rows into modules; commands and control operations change their state, advance()
 * turns switch positions and set currents into real currents and steps the battery, and
 * due_frames() encodes the result as binary frames for the sink. A background thread repeats
 * advance() and then due_frames(), so each frame shows the state after the latest step. Module and
 * battery state is guarded by mutex_, which callers of the _locked methods must already hold.
 * Where both are needed, wire_mutex_ is taken before mutex_; run_mutex_ guards starting and
 * stopping.
 */
#include "SimInstrument.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include <json/reader.h>

#include "SimFrames.h"
#include "ground/JsonText.h"

using namespace simframe;

namespace {
// Refuses valid JSON that is no object, because callers go on to look members up by key.
bool parse_object(const std::string& text, Json::Value& out) { return json_parse_bounded(text, out) && out.isObject(); }

// A device parameter read through its text form, as the controller reads it.
int param_value(const Json::Value& params, const char* key) {
    // A missing key gives a null value and so 0, as does a bool. Fractions are cut off: both
    // "12.7" and 12.7 give 12.
    const Json::Value& v = params[key];
    if (v.isString()) return std::atoi(v.asCString());
    if (v.isNumeric() && !v.isBool()) return static_cast<int>(v.asDouble());
    return 0;
}

bool has_signal(const Json::Value& doc, const char* signal) {
    return doc.isMember("signal_id") && doc["signal_id"].isString() && doc["signal_id"].asString() == signal;
}

// Takes the first two bytes as a little-endian word and ignores the rest: 0x05 0x01 gives 261. A
// shorter payload is refused and leaves out untouched.
bool u16_payload(const std::string& payload, uint16_t& out) {
    if (payload.size() < 2) return false;
    out = get_u16(reinterpret_cast<const uint8_t*>(payload.data()));
    return true;
}

bool power_module(ModuleKind k) { return k == ModuleKind::DischargeUnit || k == ModuleKind::Charger; }
}  // namespace

const char* module_kind_name(ModuleKind kind) {
    switch (kind) {
        case ModuleKind::Relay: return "relay";
        case ModuleKind::Meter: return "meter";
        case ModuleKind::CellMonitor: return "cell-monitor";
        case ModuleKind::DischargeUnit: return "discharge-unit";
        case ModuleKind::Charger: return "charger";
    }
    return "?";
}

// An injected fault word hides the overload word. With param1 30 and set_current 35, a module that
// is on reports 64; a param1 of 0 or less means no rating, so no overload is reported.
uint32_t SimModule::error_word() const {
    if (fault_word != 0) return fault_word;
    // The module cannot deliver more than its rating: it runs at its limit and says so.
    if (on && param1 > 0 && set_current > param1) return 64;
    return 0;
}

// A fault outranks the on state. The overload reported by error_word() does not count here, so an
// overloaded module still reads 1.
uint8_t SimModule::status_byte() const {
    if (fault_word != 0) return 2;
    return on ? 1 : 0;
}

SimInstrument::SimInstrument(const SimConfig& config, const std::vector<SimDeviceRow>& devices)
    : config_(config), battery_(config.battery), online_(config.online) {
    for (const auto& row : devices) {
        // Recorded before the protocol is looked at, so that command() can tell a configured
        // device that is not simulated (answer 0) from an unknown id (answer -1).
        configured_.insert(row.data_id);
        Json::Value params;
        // Unreadable parameters do not drop the row: all its values read 0, which makes a
        // qnrchargerdsg row a discharge unit.
        if (!parse_object(row.params, params)) params = Json::Value(Json::objectValue);
        SimModule m;
        m.data_id = row.data_id;
        m.name = row.name;
        m.protocol = row.protocol;
        m.addr = param_value(params, "addr");
        m.param1 = param_value(params, "param1");
        m.param2 = param_value(params, "param2");
        m.param3 = param_value(params, "param3");
        const std::string& p = row.protocol;
        if (p == "qnrkd") {
            m.kind = ModuleKind::Relay;
        } else if (p == "qnrvolcur") {
            m.kind = ModuleKind::Meter;
            // Only a note is left; the board is simulated and sends frames all the same.
            if (m.addr != 2 && m.addr != 3)
                notes_.push_back("device " + std::to_string(row.data_id) + " (qnrvolcur) has addr " +
                                 std::to_string(m.addr) + ": the controller only takes boards at addr 2 and 3");
        } else if (p == "qnrmcc") {
            m.kind = ModuleKind::CellMonitor;
            const unsigned cells = battery_.cells();
            m.monitor_section = config.cells_per_module > 0 ? config.cells_per_module : cells;
            // Rounds up so that a partly filled last module counts: 50 cells at 24 per module give
            // (50 + 23) / 24 = 3. Without a configured size, one module watches the whole string.
            m.monitor_modules = (cells + m.monitor_section - 1) / m.monitor_section;
        } else if (p == "qnrchargerdsg" && m.param2 == 0) {
            m.kind = ModuleKind::DischargeUnit;
        } else if (p == "qnrchargerdsg" && m.param2 == 1) {
            m.kind = ModuleKind::Charger;
            m.charging = true;
        } else {
            notes_.push_back("device " + std::to_string(row.data_id) + " (" + p + ") is not simulated");
            continue;
        }
        // A period given for this data id overrides the common frame period.
        auto it = config.module_period_s.find(row.data_id);
        m.period_s = it != config.module_period_s.end() ? it->second : config.frame_period_s;
        // The first frames follow shortly after start, a little apart.
        m.next_due_s = 0.2 + 0.02 * static_cast<double>(modules_.size());
        // Taken before the push, this is the position the module is about to get. With several
        // relay boards the last row decides the paths. An index stays valid when modules_ grows,
        // where a pointer would not.
        if (m.kind == ModuleKind::Relay) relay_index_ = static_cast<int>(modules_.size());
        modules_.push_back(m);
    }
    // Checked after the loop because the meter's row may stand anywhere in the list.
    if (online_.enabled() && (find(online_.config().meter_id) == nullptr ||
                              find(online_.config().meter_id)->kind != ModuleKind::Meter))
        notes_.push_back("the UPS bus meter " + std::to_string(online_.config().meter_id) +
                         " is no simulated voltage/current board: nothing reports the online voltage");
}

// The thread uses the members, so it must have ended before they are destroyed.
SimInstrument::~SimInstrument() { stop(); }

// The pointer leads into modules_, so use it only while mutex_ is held. If two rows share a data
// id, the first one is found.
SimModule* SimInstrument::find(uint32_t data_id) {
    for (auto& m : modules_)
        if (m.data_id == data_id) return &m;
    return nullptr;
}

// Takes no lock: the modules and their ids are set in the constructor and left alone by the
// methods below.
bool SimInstrument::simulates(uint32_t data_id) const {
    for (const auto& m : modules_)
        if (m.data_id == data_id) return true;
    return false;
}

bool SimInstrument::discharge_path_locked() const {
    // Without a relay board the string is wired to the units for good.
    if (relay_index_ < 0) return true;
    // The air switch opens when its bit is set, while the contactor closes when any bit of
    // channel_mask is set. With air switch output 0 and mask 0x06, word 0x02 closes the path, 0x03
    // opens the air switch and 0x00 leaves the contactor open. A mask of 0 means there is no
    // contactor to wait for.
    const uint16_t w = modules_[relay_index_].output_word;
    const bool air_switch_closed = (w & (1u << config_.air_switch_output)) == 0;
    const bool contactor_closed = config_.channel_mask == 0 || (w & config_.channel_mask) != 0;
    return air_switch_closed && contactor_closed;
}

// Shares the air switch with the discharge path but needs the charger output's bit instead of a
// channel bit; channel_mask plays no part.
bool SimInstrument::charge_path_locked() const {
    if (relay_index_ < 0) return true;
    const uint16_t w = modules_[relay_index_].output_word;
    return (w & (1u << config_.air_switch_output)) == 0 && (w & (1u << config_.charger_output)) != 0;
}

// A configured limit above 0 wins; otherwise the limit per cell is multiplied by the cell count,
// so 3.65 V and 100 cells would give 365 V.
double SimInstrument::charger_limit_locked() const {
    return config_.charger_voltage_limit_v > 0 ? config_.charger_voltage_limit_v
                                               : chemistry_info(config_.battery.chemistry).charge_limit_v *
                                                     static_cast<double>(battery_.cells());
}

// Worked out anew from the present terminal voltage at each call, so a frame built after a step
// can show another flow than the one advance() used. The diode conducts when its bit is set, or
// when there is no relay board.
OnlineFlow SimInstrument::online_flow_locked() const {
    const bool diode_on = relay_index_ < 0 || (modules_[relay_index_].output_word & (1u << online_.config().diode_output));
    return online_.flow(diode_on, battery_.terminal_voltage(), charger_limit_locked());
}

// wire_mutex_ comes first because run() holds it while due_frames() takes mutex_; the reverse
// order could deadlock. It also makes a command wait until the batch of frames being sent is out.
// A module that is merely silent still obeys, while an offline one answers -1.
int SimInstrument::command(uint32_t data_id, int code, const std::string& payload, int /*n*/) {
    std::lock_guard<std::mutex> wire(wire_mutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    SimModule* m = find(data_id);
    if (!m) return configured_.count(data_id) ? 0 : -1;
    if (m->offline) return -1;
    return command_locked(*m, code, payload);
}

// Returns 0 when done and -1 when refused; the two cell monitor reads return the value itself.
// Payloads are checked before anything is stored, so a refused command leaves the module as it
// was.
int SimInstrument::command_locked(SimModule& m, int code, const std::string& payload) {
    switch (m.kind) {
        case ModuleKind::Relay: {
            Json::Value doc;
            if (code != kRelaySet || !parse_object(payload, doc) || !has_signal(doc, kRelaySignal) ||
                !doc["SetValue"].isIntegral() || doc["SetValue"].asLargestInt() < 0 ||
                doc["SetValue"].asLargestInt() > 0xFFFF)
                return -1;
            // The whole word is replaced: SetValue 5 sets outputs 0 and 2 and clears all others.
            m.output_word = static_cast<uint16_t>(doc["SetValue"].asLargestInt());
            return 0;
        }
        case ModuleKind::Meter:
            return -1;  // the board takes no commands
        case ModuleKind::CellMonitor: {
            uint16_t value = 0;
            if (code == kCellConfigure) {
                Json::Value doc;
                // The types are tested before the values are converted, since a conversion from an
                // unsuitable type throws. Each factor is held to 480 by itself; their product may
                // be larger, and frame_locked() cuts it to the slots of a frame.
                if (!parse_object(payload, doc) || !doc["number"].isIntegral() || !doc["section"].isIntegral() ||
                    !doc["direction"].isIntegral() || doc["number"].asLargestInt() < 0 ||
                    doc["section"].asLargestInt() < 0 || doc["number"].asLargestInt() > 480 ||
                    doc["section"].asLargestInt() > 480)
                    return -1;
                m.monitor_modules = static_cast<unsigned>(doc["number"].asLargestInt());
                m.monitor_section = static_cast<unsigned>(doc["section"].asLargestInt());
                m.direction = static_cast<unsigned>(doc["direction"].asLargestInt());
                return 0;
            }
            // All other codes carry a binary word. The two reads need one too, though its value is
            // not used.
            if (!u16_payload(payload, value)) return -1;
            switch (code) {
                case kCellSetBand:
                    // The band is the radio channel less 80 (433.0 MHz is band 0).
                    if (value > 255 - 80) return -1;
                    // Band 5 becomes channel 85; the highest band accepted, 175, gives 255, the
                    // most a byte holds.
                    m.radio_channel = static_cast<uint8_t>(value + 80);
                    return 0;
                case kCellSetAddress: m.address = value; return 0;
                case kCellNumbering: m.numbering = value; return 0;
                case kCellReadBand: return m.radio_channel;
                case kCellPollAddress: return m.address;
                default: return -1;
            }
        }
        case ModuleKind::DischargeUnit:
        case ModuleKind::Charger: {
            Json::Value doc;
            if (!parse_object(payload, doc)) return -1;
            if (code == kPowerSetCurrent) {
                // The current may come alone or with the change signal; any other extra member is
                // refused.
                const bool plain = doc.size() == 1;
                if (!doc["discharge_current"].isIntegral() || doc["discharge_current"].asLargestInt() < 0 ||
                    !(plain || (doc.size() == 2 && has_signal(doc, kPowerChangeSignal))))
                    return -1;
                // The payload counts hundredths of an ampere, so 2550 sets 25.5 A. The value is
                // kept even above the rating: advance() limits the real current and error_word()
                // reports the excess.
                m.set_current = static_cast<double>(doc["discharge_current"].asLargestInt()) / 100.0;
                return 0;
            }
            // Either power-on switches the unit on in its direction.
            if ((code == kPowerDischargeOn || code == kPowerChargeOn) && has_signal(doc, kPowerOnSignal)) {
                if (m.fault_word != 0) return -1;  // a faulted module stays off
                // The count starts anew only when going from off to on; a repeated power-on, or a
                // change of direction while on, keeps it.
                if (!m.on) m.capacity_ah = 0;
                m.on = true;
                m.charging = code == kPowerChargeOn;
                return 0;
            }
            if (code == kPowerOff && has_signal(doc, kPowerOffSignal)) {
                m.on = false;
                // Cleared here because a frame may be built before the next advance() works out
                // the currents.
                m.current = 0;
                return 0;
            }
            return -1;
        }
    }
    return -1;
}

namespace {
// The charge current up to `want_a` that a source holding `limit_v` at the string's terminals delivers
// while `base_a` flows out of the string: the voltage rises with the charge current, so near the limit
// the current tapers off.
double held_charge_current(const BatteryString& b, double base_a, double want_a, double limit_v) {
    // The full current is given if it stays within the limit. A wanted current that is zero,
    // negative or not a number gives 0.
    if (!(want_a > 0) || b.voltage_at(base_a - want_a) <= limit_v) return want_a > 0 ? want_a : 0.0;
    // Halves the range while lo stays within the limit and hi above it; 40 rounds narrow 100 A to
    // less than a billionth of an ampere. If the voltage were 400 V plus 0.5 V per ampere, a 410 V
    // limit would turn a wanted 50 A into 20 A.
    double lo = 0, hi = want_a;
    for (int k = 0; k < 40; ++k) {
        const double mid = 0.5 * (lo + hi);
        (b.voltage_at(base_a - mid) > limit_v ? hi : lo) = mid;
    }
    // Returning the lower end keeps the voltage within the limit; if the string is above it even
    // without charging, lo has stayed 0.
    return lo;
}
}  // namespace

// The order matters: the discharge is settled first, the charge is fitted to it, the bypass to
// both, and only then does the battery step with the net current. A step of zero, negative or
// undefined length changes nothing.
void SimInstrument::advance(double dt_s) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!(dt_s > 0)) return;
    const double e = battery_.open_circuit_voltage();
    const double r = battery_.resistance();
    const bool dsg_path = discharge_path_locked();
    const OnlineFlow bus = online_flow_locked();
    // The chargers need their supply (the UPS rectifier on an online instrument) and an unshorted path.
    const bool chg_path = charge_path_locked() && bus.chargers_fed;

    // The current a module asks for before sharing: 0 when it is off, faulted or its path is open,
    // otherwise its set current held to its rating, so 35 A on a 30 A module asks for 30.
    auto target = [](const SimModule& m, bool path) {
        if (!m.on || m.fault_word != 0 || !path) return 0.0;
        return m.param1 > 0 ? std::min(m.set_current, static_cast<double>(m.param1)) : m.set_current;
    };
    // The wishes are summed before any current is assigned, as each module's share depends on the
    // total.
    double want_dsg = 0, want_chg = 0;
    for (const auto& m : modules_) {
        if (m.discharges()) want_dsg += target(m, dsg_path);
        if (m.charges()) want_chg += target(m, chg_path);
    }
    // The units cannot pull the string below half its open-circuit voltage.
    const double max_dsg = r > 0 ? std::max(0.0, 0.5 * e / r) : std::numeric_limits<double>::infinity();
    // All units are cut in the same proportion. At 400 V and 1 ohm the most is 200 A, so two units
    // asking for 150 A each get 100 A. A resistance of 0 sets no bound.
    const double dsg_scale = want_dsg > max_dsg ? max_dsg / want_dsg : 1.0;
    double dsg = 0;
    for (auto& m : modules_)
        if (m.discharges()) {
            m.current = target(m, dsg_path) * dsg_scale;
            dsg += m.current;
        }
    // The bus load drains the string along with the discharge units, which lowers its voltage and
    // leaves the chargers more room below their limit.
    const double out = dsg + bus.load_a;
    // The chargers hold the string at their voltage limit.
    const double allow = held_charge_current(battery_, out, want_chg, charger_limit_locked());
    // Chargers share what is allowed in proportion: wishes of 30 A and 10 A with 20 A allowed
    // become 15 A and 5 A. The 1.0 avoids dividing by zero when none asks.
    const double chg_scale = want_chg > 0 ? allow / want_chg : 1.0;
    double chg = 0;
    for (auto& m : modules_)
        if (m.charges()) {
            m.current = target(m, chg_path) * chg_scale;
            chg += m.current;
        }
    // A short on the charge path ties the string to the bus, which holds it at the bus voltage.
    bypass_a_ = online_.shorted() && !online_.outage()
                    ? held_charge_current(battery_, out - chg, online_.config().short_current_a, bus.bus_v)
                    : 0.0;
    // Uses the currents just assigned and counts up in either direction: 18 A for 100 s adds 0.5
    // Ah.
    for (auto& m : modules_)
        if (power_module(m.kind)) m.capacity_ah += m.current * dt_s / 3600.0;
    // Positive current empties the string, so charge and bypass are subtracted. This comes last
    // because everything above relies on the state before the step.
    battery_.step(out - chg - bypass_a_, dt_s);
}

// Every frame built uses up a sequence number, including those asked for through frame(). The
// buffer is sized and zeroed before it is filled, since the put functions write by index and do
// not grow it.
std::vector<uint8_t> SimInstrument::frame_locked(SimModule& m) {
    const uint32_t seq = m.frames++;
    std::vector<uint8_t> f;
    switch (m.kind) {
        case ModuleKind::Relay:
            f.assign(kRelayFrameLength, 0);
            put_u32(f, 0, seq);
            put_u16(f, 4, m.output_word);
            break;
        case ModuleKind::Meter: {
            f.assign(kMeterFrameLength, 0);
            put_u32(f, 0, seq);
            // The board's dividers: the device row's ratios (param1 voltage, param2 current).
            const double rv = m.param1 > 0 ? m.param1 : 1, ri = m.param2 > 0 ? m.param2 : 1;
            // The magnitude is taken because the field is unsigned and a negative current would be
            // held to 0.
            double v = battery_.terminal_voltage(), i = std::fabs(battery_.current());
            if (online_.enabled() && m.data_id == online_.config().meter_id) {
                // The board on the UPS bus.
                const OnlineFlow bus = online_flow_locked();
                v = bus.bus_v;
                i = online_.bus_current(bus, bypass_a_);
            }
            // The reading is divided by the board's ratio: 400 V with ratio 10 is 40 V, sent as
            // 4000. After division, anything above 655.35 V is held at 65535.
            put_u16(f, 4, to_u16_units(v / rv, 0.01));
            put_u16(f, 6, to_u16_units(i / ri, 0.001));
            // The board's second input is not wired: its pair reads 0 V and 0 A, so that a reader of
            // the wrong pair shows at once.
            put_u16(f, 8, 0);
            put_u16(f, 10, 0);
            break;
        }
        case ModuleKind::CellMonitor: {
            f.assign(kCellFrameLength, 0);
            put_u32(f, 0, seq);
            // The smallest of the three bounds counts: 240 cells watched by 8 modules of 24 fill
            // 192 slots, and the rest read 0 V.
            const std::size_t watched = std::min<std::size_t>(
                {battery_.cells(), static_cast<std::size_t>(kCellSlots),
                 static_cast<std::size_t>(m.monitor_modules) * m.monitor_section});
            for (std::size_t k = 0; k < watched; ++k)
                put_f32(f, 4 + 4 * k, static_cast<float>(battery_.cell_voltage(k)));
            // The two factors are sent twice, in opposite order: modules then section as single
            // bytes here, section then modules as full words below. A section of 300 reads 44 at
            // 1925 but 300 at 1929.
            f[1924] = static_cast<uint8_t>(m.monitor_modules & 0xFF);
            f[1925] = static_cast<uint8_t>(m.monitor_section & 0xFF);
            f[1927] = m.radio_channel;
            put_u16(f, 1929, static_cast<uint16_t>(m.monitor_section));
            put_u16(f, 1931, static_cast<uint16_t>(m.monitor_modules));
            break;
        }
        case ModuleKind::DischargeUnit:
        case ModuleKind::Charger: {
            f.assign(kPowerFrameLength, 0);
            put_u32(f, 0, seq);
            const bool path = m.charges() ? charge_path_locked() : discharge_path_locked();
            // The module senses the string at its own terminals (external) and behind its switch (internal).
            const float v = static_cast<float>(battery_.terminal_voltage());
            const float i = static_cast<float>(m.current);
            put_f32(f, 4, v);
            put_f32(f, 8, i);
            put_f32(f, 12, static_cast<float>(m.capacity_ah));
            put_f32(f, 16, static_cast<float>(m.set_current));
            f[20] = m.status_byte();
            f[21] = m.on ? 1 : 0;
            put_u32(f, 22, m.error_word());
            // Falls to 0 V while the module's path is open, whereas the voltages at 4 and 30 go on
            // showing the string.
            put_f32(f, 26, path ? v : 0.0f);
            put_f32(f, 30, v);
            put_f32(f, 34, i);
            put_f32(f, 38, i);
            break;
        }
    }
    return f;
}

// Builds a frame at once, even for a silent or offline module, and leaves the schedule alone. An
// unknown id gives an empty vector.
std::vector<uint8_t> SimInstrument::frame(uint32_t data_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    SimModule* m = find(data_id);
    return m ? frame_locked(*m) : std::vector<uint8_t>();
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> SimInstrument::due_frames(double now_s) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    for (auto& m : modules_) {
        if (now_s < m.next_due_s) continue;
        // Counting from the due time instead of from now avoids drift: due at 1.00 with period 0.5
        // and polled at 1.01, the next is 1.50. Polled at 1.70 it becomes 2.20, and the missed
        // frames are dropped rather than sent in a burst.
        m.next_due_s += m.period_s;
        if (m.next_due_s <= now_s) m.next_due_s = now_s + m.period_s;  // fell behind: keep the period from now
        // Tested after the schedule has moved on, so a resumed module falls back into its rhythm.
        // No sequence number is used while it is silent.
        if (m.silent) continue;
        out.emplace_back(m.data_id, frame_locked(m));
    }
    return out;
}

int SimInstrument::control(uint32_t data_id, const std::string& op, uint32_t word, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    SimModule* m = find(data_id);
    if (!m) {
        error = "no simulated module with data id " + std::to_string(data_id);
        return -2;
    }
    if (op == "silent") {
        m->silent = true;
    } else if (op == "offline") {
        // Offline includes silent: no frames are sent and commands fail. A later "silent" does not
        // lift it; only "resume" does.
        m->silent = m->offline = true;
    } else if (op == "resume") {
        m->silent = m->offline = false;
    } else if (op == "fault") {
        if (!power_module(m->kind)) {
            error = std::string("a ") + module_kind_name(m->kind) + " reports no fault word";
            return -3;
        }
        // A word of 0 clears the fault but does not switch the module back on; that takes a new
        // power-on command.
        m->fault_word = word;
        if (word != 0) {
            // A module that reports a fault switches its power stage off.
            m->on = false;
            m->current = 0;
        }
    } else {
        error = "unknown operation " + op + " (silent, offline, resume, fault)";
        return -4;
    }
    return 0;
}

int SimInstrument::online_control(const std::string& op, bool on, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return online_.control(op, on, error) ? 0 : -3;
}

Json::Value SimInstrument::status() {
    // One lock covers the whole report, so the battery, paths and modules all come from the same
    // moment.
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value root(Json::objectValue);
    Json::Value& b = root["battery"];
    b["chemistry"] = chemistry_name(config_.battery.chemistry);
    b["cells"] = static_cast<Json::UInt>(battery_.cells());
    b["voltage"] = battery_.terminal_voltage();
    b["current"] = battery_.current();
    b["soc"] = battery_.mean_soc();
    b["discharged_ah"] = battery_.discharged_ah();
    const auto cells = battery_.cell_voltages();
    b["min_cell"] = *std::min_element(cells.begin(), cells.end());
    b["max_cell"] = *std::max_element(cells.begin(), cells.end());
    root["discharge_path"] = discharge_path_locked();
    root["charge_path"] = charge_path_locked();
    // The member is left out altogether when there is no online part.
    if (online_.enabled()) root["online"] = online_.status(online_flow_locked());
    Json::Value& mods = root["modules"];
    mods = Json::Value(Json::arrayValue);
    for (const auto& m : modules_) {
        Json::Value j;
        j["data_id"] = m.data_id;
        j["kind"] = module_kind_name(m.kind);
        j["frames"] = m.frames;
        j["silent"] = m.silent;
        j["offline"] = m.offline;
        if (m.kind == ModuleKind::Relay) j["output_word"] = m.output_word;
        if (power_module(m.kind)) {
            j["on"] = m.on;
            j["charging"] = m.charging;
            j["set_current"] = m.set_current;
            j["current"] = m.current;
            j["fault_word"] = m.fault_word;
        }
        mods.append(j);
    }
    return root;
}

// Returns a copy, so the caller can examine it without the lock while the simulation moves on.
BatteryString SimInstrument::battery() {
    std::lock_guard<std::mutex> lock(mutex_);
    return battery_;
}

SimModule SimInstrument::module(uint32_t data_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    SimModule* m = find(data_id);
    // An unknown id gives a default module, which the caller can tell apart through simulates().
    return m ? *m : SimModule();
}

bool SimInstrument::discharge_path_closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return discharge_path_locked();
}

bool SimInstrument::charge_path_closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return charge_path_locked();
}

void SimInstrument::start(FrameSink sink) {
    std::lock_guard<std::mutex> lock(run_mutex_);
    if (running_) return;
    // The sink is stored before the thread exists, as the thread calls it. A start while already
    // running changes nothing, and its sink is dropped.
    sink_ = std::move(sink);
    running_ = true;
    thread_ = std::thread(&SimInstrument::run, this);
}

void SimInstrument::stop() {
    {
        // The lock ends with this block: the thread needs run_mutex_ to leave its wait, so joining
        // while holding it would hang.
        std::lock_guard<std::mutex> lock(run_mutex_);
        if (!running_) return;
        running_ = false;
    }
    // Cuts the 20 ms wait short.
    run_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SimInstrument::run() {
    using clock = std::chrono::steady_clock;
    // t0 is the zero of the frame schedule; last marks the end of the previous step.
    const auto t0 = clock::now();
    auto last = t0;
    std::unique_lock<std::mutex> lock(run_mutex_);
    while (running_) {
        run_cv_.wait_for(lock, std::chrono::milliseconds(20));
        if (!running_) break;
        // Released during the work so that stop() can clear the flag without waiting for the sink.
        lock.unlock();
        const auto now = clock::now();
        // The step is the time really elapsed, so a late or early wake-up does not distort the
        // battery's charge.
        advance(std::chrono::duration<double>(now - last).count());
        last = now;
        {
            // Held from building the frames until the last is delivered, so no command takes
            // effect between a frame and its delivery. The sink therefore must not call command(),
            // which would wait for this same lock; mutex_ is free by then, so status() can be
            // called.
            std::lock_guard<std::mutex> wire(wire_mutex_);
            for (const auto& f : due_frames(std::chrono::duration<double>(now - t0).count())) sink_(f.first, f.second);
        }
        lock.lock();
    }
}
