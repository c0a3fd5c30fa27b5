/*
 * Models a string of series cells driven by a given current. The constructor draws each cell's
 * capacity, resistance, voltage offset and starting charge from a seeded generator, and step()
 * moves charge through all cells alike. Voltages are not stored: the getters work them out from
 * the present charge, so they follow each step at once. step() and set_current() set the shared
 * present current that cell_voltage() and terminal_voltage() read, while voltage_at() tries
 * another current without changing the string.
 */
#include "BatteryString.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Bound by reference in std::max, so it needs its definition (C++14).
constexpr double BatteryString::kMinSoc;

namespace {
struct OcvPoint {
    double soc, volts;
};

// Resting cell voltage against state of charge; the points below 0 are the reserve beyond the rated
// capacity, where the voltage falls away quickly.
const OcvPoint kLeadAcid[] = {{-0.10, 1.50}, {-0.05, 1.75}, {0.00, 1.90}, {0.10, 1.95}, {0.30, 2.00},
                              {0.50, 2.04}, {0.70, 2.08}, {0.90, 2.11}, {1.00, 2.13}};
// From 0.30 to 0.90 the voltage rises by just 0.07 V, so voltage says little about charge there.
const OcvPoint kLiFePO4[] = {{-0.10, 2.00}, {-0.05, 2.50}, {0.00, 2.80}, {0.05, 3.10}, {0.10, 3.20},
                             {0.30, 3.27}, {0.60, 3.30}, {0.90, 3.34}, {0.97, 3.40}, {1.00, 3.50}};
const OcvPoint kNMC[] = {{-0.10, 2.50}, {-0.05, 2.90}, {0.00, 3.20}, {0.10, 3.45}, {0.30, 3.60},
                         {0.50, 3.70}, {0.70, 3.85}, {0.90, 4.05}, {1.00, 4.18}};

// Linear between neighbouring points and held at the end values outside them. The points must rise
// strictly in soc, or the division fails. Lead-acid at 0.20 lies halfway from 0.10 to 0.30, so f
// is 0.5 and the result 1.975 V.
template <std::size_t N>
double interpolate(const OcvPoint (&table)[N], double soc) {
    if (soc <= table[0].soc) return table[0].volts;
    for (std::size_t i = 1; i < N; ++i) {
        if (soc <= table[i].soc) {
            const double f = (soc - table[i - 1].soc) / (table[i].soc - table[i - 1].soc);
            return table[i - 1].volts + f * (table[i].volts - table[i - 1].volts);
        }
    }
    return table[N - 1].volts;
}

// A small deterministic generator, so that a seed gives the same string on every machine.
class SpreadSource {
public:
    // The added constant gives seed 0 a non-zero state; from zero, the shifts in next() would
    // yield zero for ever.
    explicit SpreadSource(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
    // Uniform in [-1, 1].
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return (static_cast<double>(state_) / 4294967295.0) * 2.0 - 1.0;
    }

private:
    uint32_t state_;
};
}  // namespace

const ChemistryInfo& chemistry_info(Chemistry c) {
    // Static, so the returned reference stays valid after the call.
    static const ChemistryInfo lead{2.0, 2.35, 0.30}, lfp{3.2, 3.60, 0.15}, nmc{3.7, 4.20, 0.10};
    switch (c) {
        case Chemistry::LeadAcid: return lead;
        case Chemistry::LiFePO4: return lfp;
        case Chemistry::NMC: return nmc;
    }
    return lead;
}

double open_circuit_voltage(Chemistry c, double soc) {
    switch (c) {
        case Chemistry::LeadAcid: return interpolate(kLeadAcid, soc);
        case Chemistry::LiFePO4: return interpolate(kLiFePO4, soc);
        case Chemistry::NMC: return interpolate(kNMC, soc);
    }
    return interpolate(kLeadAcid, soc);
}

BatteryString::BatteryString(const BatteryConfig& config) : config_(config) {
    // At least one cell, which keeps the division in mean_soc() defined.
    const std::size_t n = std::max(1u, config.cells);
    SpreadSource spread(config.seed);
    const double s = config.cell_spread;
    const double nominal = chemistry_info(config.chemistry).nominal_v;
    for (std::size_t i = 0; i < n; ++i) {
        // The order of the draws is part of what a seed means: swapping or adding one changes the
        // cells of every seed.
        const double cap = config.capacity_ah * (1.0 + s * spread.next());
        const double res = config.resistance_ohm * (1.0 + s * spread.next());
        const double off = 0.01 * nominal * s * spread.next();
        // A weaker cell is a little emptier to begin with as well.
        const double soc = std::min(1.0, std::max(kMinSoc, config.initial_soc - 0.2 * s * spread.next()));
        // The floor keeps the divisions by capacity finite.
        capacity_ah_.push_back(std::max(1e-6, cap));
        resistance_ohm_.push_back(std::max(0.0, res));
        offset_v_.push_back(off);
        soc_.push_back(soc);
        total_resistance_ += resistance_ohm_.back();
    }
}

void BatteryString::step(double current_a, double dt_s) {
    current_ = current_a;
    // The new current is kept even when no time passes; the negated test also turns away NaN.
    if (!(dt_s > 0)) return;
    // 10 A for 360 s is 1 Ah, which lowers a 2 Ah cell by 0.5. The total below counts all of it,
    // even where a cell is already held at a limit.
    const double ah = current_a * dt_s / 3600.0;
    discharged_ah_ += ah;
    for (std::size_t i = 0; i < soc_.size(); ++i)
        soc_[i] = std::min(1.0, std::max(kMinSoc, soc_[i] - ah / capacity_ah_[i]));
}

// Zero up to 0.8, then rising with the square: a lead-acid cell at 0.9 has fullness 0.5 and gets a
// quarter of 0.30 V, 0.075 V.
double BatteryString::cell_overpotential(std::size_t i) const {
    const double fullness = std::min(1.0, std::max(0.0, (soc_[i] - 0.8) / 0.2));
    return chemistry_info(config_.chemistry).overpotential_v * fullness * fullness;
}

double BatteryString::cell_voltage_at(std::size_t i, double current_a) const {
    // The leading :: picks the free function over the member of the same name. A charge current is
    // negative, so the resistance term then raises the voltage.
    double v = ::open_circuit_voltage(config_.chemistry, soc_[i]) + offset_v_[i] - current_a * resistance_ohm_[i];
    if (current_a < 0) {
        // The over-voltage builds up with the charge current, fully from a tenth of the capacity on.
        const double rate = std::min(1.0, -current_a / (0.1 * capacity_ah_[i]));
        v += cell_overpotential(i) * rate;
    }
    return std::max(0.0, v);
}

double BatteryString::cell_voltage(std::size_t i) const { return cell_voltage_at(i, current_); }

double BatteryString::voltage_at(double current_a) const {
    double v = 0;
    for (std::size_t i = 0; i < soc_.size(); ++i) v += cell_voltage_at(i, current_a);
    return v;
}

std::vector<double> BatteryString::cell_voltages() const {
    std::vector<double> out(soc_.size());
    for (std::size_t i = 0; i < soc_.size(); ++i) out[i] = cell_voltage(i);
    return out;
}

double BatteryString::terminal_voltage() const { return voltage_at(current_); }

// Uses charge and offsets alone; the present current plays no part.
double BatteryString::open_circuit_voltage() const {
    double v = 0;
    for (std::size_t i = 0; i < soc_.size(); ++i)
        v += ::open_circuit_voltage(config_.chemistry, soc_[i]) + offset_v_[i];
    return v;
}

double BatteryString::mean_soc() const {
    double s = 0;
    for (double x : soc_) s += x;
    return s / static_cast<double>(soc_.size());
}

double BatteryString::nominal_voltage() const {
    return chemistry_info(config_.chemistry).nominal_v * static_cast<double>(soc_.size());
}
