// What the two versions of the FSB discharge-unit driver share: the current split, the start event,
// the constant-resistance and constant-power starts, the current change and the stop. Each version
// supplies its start sequence, its switching and stop commands and its frame layout.
#pragma once
#include <cstdint>
#include <mutex>

#include "drivers/discharger/DischargerBase.h"

class DischargerFSB : public DischargerBase {
public:
    int discharger_start_cc(float current, float voltage, float rated_voltage) override;
    int discharger_set_current(float current, float voltage) override;
    int discharger_finish() override;

protected:
    // Error line of a start without id array.
    virtual const char* missing_id_text() const = 0;
    // Steps of the start after the event: 0, 9, 10 or 11.
    virtual int start_units(uint8_t used, uint16_t setpoint, float rated_voltage) = 0;
    // Numbered FSB commands that switch a unit on and stop it.
    virtual uint8_t switch_on_cmd() const = 0;
    virtual uint8_t stop_cmd() const = 0;
    // Whether the version switches units on before it sends their current (as its start does).
    virtual bool switch_on_before_current() const = 0;

    // Sends command 0 to units 2..dsg_num_ when only one unit is used; 0 or 11.
    int switch_off_spare_units(uint8_t used);
    // Records that the first `used` units run (start_units, under the start's hold of command_mutex_).
    void note_units_on(uint8_t used) { units_on_ = used; }

private:
    // Switches on the units that a grown split adds to a running discharge; 0 or 11.
    int switch_on_added_units(uint8_t used);

    // One start, current change or stop at a time: they run on different threads (a stop on the
    // command thread, the 60 s current change on the I/O thread), and a stop sent between the current
    // change's look at the running units and its switch-on would leave a unit discharging.
    std::mutex command_mutex_;
    // Units switched on by the running discharge (0 when none runs), under command_mutex_.
    uint8_t units_on_ = 0;
};
