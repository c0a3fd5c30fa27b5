// The simulated battery string: cells in series, each with its own state of charge, capacity, internal
// resistance and voltage offset (the spread between cells). The open-circuit voltage follows the state
// of charge along the chemistry's curve; the terminal voltage adds the drop across the internal
// resistance and, while charging near full, the charge over-voltage.
#pragma once
#include <cstddef>
#include <vector>

#include "SimConfig.h"

struct ChemistryInfo {
    double nominal_v;        // nominal cell voltage
    double charge_limit_v;   // usual charge voltage limit of one cell
    double overpotential_v;  // extra cell voltage while charging the last fifth of the capacity
};
const ChemistryInfo& chemistry_info(Chemistry c);
// Open-circuit voltage of one cell at a state of charge (-0.1 .. 1; below 0 the reserve beyond the
// rated capacity, where the voltage collapses).
double open_circuit_voltage(Chemistry c, double soc);

class BatteryString {
public:
    static constexpr double kMinSoc = -0.1;

    explicit BatteryString(const BatteryConfig& config);

    // Lets `current_a` flow for `dt_s` seconds (positive discharges, negative charges) and keeps it as
    // the present current of the voltages below.
    void step(double current_a, double dt_s);
    // Sets the present current without moving charge.
    void set_current(double current_a) { current_ = current_a; }

    std::size_t cells() const { return soc_.size(); }
    double current() const { return current_; }
    double cell_voltage(std::size_t i) const;
    std::vector<double> cell_voltages() const;
    double terminal_voltage() const;
    // The terminal voltage that `current_a` would give now (positive discharges).
    double voltage_at(double current_a) const;
    double open_circuit_voltage() const;
    double resistance() const { return total_resistance_; }
    double soc(std::size_t i) const { return soc_[i]; }
    double mean_soc() const;
    double nominal_voltage() const;
    // Charge moved out of the string since start-up (negative after a net charge), Ah.
    double discharged_ah() const { return discharged_ah_; }
    const BatteryConfig& config() const { return config_; }

private:
    double cell_overpotential(std::size_t i) const;
    double cell_voltage_at(std::size_t i, double current_a) const;

    BatteryConfig config_;
    std::vector<double> soc_, capacity_ah_, resistance_ohm_, offset_v_;
    double total_resistance_ = 0;
    double current_ = 0;
    double discharged_ah_ = 0;
};
