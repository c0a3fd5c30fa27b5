// Capacities are kept as float ampere-hours in the block and as whole milliampere-hours in the test
// records and curve history. A stored value comes back as the float nearest to mAh / 1000, which may
// lie just below it (160 mAh reads 0.1599999964 Ah), so the way back rounds to the nearest mAh: a
// truncation would take 1 mAh off a resumed test at its first save.
#pragma once
#include <cstdint>

// Ampere-hours to the nearest whole milliampere-hour; negative or not-a-number gives 0, a value past
// the 32-bit range its end.
inline uint32_t ah_to_whole_mah(double ah) {
    const double mah = ah * 1000.0 + 0.5;
    if (!(mah >= 1.0)) return 0;
    if (mah >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(mah);
}
