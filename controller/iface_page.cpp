// The helpers of the display status records (declared in iface_page.h): the scaling of record words,
// the lowest and highest cells of the work page, averages, the KWI lamps' flashing, and the controller's
// page word, which the plug-in hands in when it is loaded.
#include "controller/iface_page.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "controller/util.h"
#include "ground/cc_log.h"

namespace {

// Both pointers are null until the plug-in installs them. They are atomic because installation and
// use may happen on different threads.
std::atomic<void (*)(uint32_t)> page_word_writer{nullptr};
std::atomic<uint32_t (*)()> page_word_reader{nullptr};

}  // namespace

void iface_install_page_word(void (*write)(uint32_t), uint32_t (*read)()) {
    page_word_writer.store(write);
    page_word_reader.store(read);
}

void iface_display_page_write(uint32_t word) {
    // The pointer is loaded once and that same value is tested and called, so a concurrent install
    // cannot turn it null in between. Before installation the word is dropped.
    if (void (*write)(uint32_t) = page_word_writer.load()) write(word);
}

int iface_display_page_get() {
    uint32_t (*read)() = page_word_reader.load();
    // Only the low byte is the page: a word of 0x0203 gives 3. Without a reader the result is 0.
    return read != nullptr ? static_cast<int>(read() & 0xFF) : 0;
}

uint32_t page_scale_u32(double value) {
    // The negated test also rejects not-a-number; zero, negative and infinite values give 0 as
    // well.
    if (!(value > 0.0) || !std::isfinite(value)) return 0;
    const double t = std::trunc(value);
    // Large values wrap modulo 2^32 instead of saturating: 4294967301.7 becomes 5. The remainder
    // is taken as a double because casting a value beyond the integer's range is undefined.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(t, 4294967296.0)));
}

// Keeps the low 16 bits, so 70000 gives 4464.
uint16_t page_scale_u16(double value) { return static_cast<uint16_t>(page_scale_u32(value) & 0xFFFF); }

uint16_t page_scale_signed(double value) {
    if (!std::isfinite(value)) return 0;
    double t = std::trunc(value);
    // Clamping to the int32_t range keeps the cast below defined. The low 16 bits then carry the
    // two's complement form: -5.9 truncates to -5 and gives 65531.
    t = std::max(-2147483648.0, std::min(2147483647.0, t));
    return static_cast<uint16_t>(static_cast<int32_t>(t) & 0xFFFF);
}

void get_boot_time(int* hours, int* minutes) { util_get_system_uptime(hours, minutes); }

int findMaxMinBattery(const float* values, uint16_t count, public_work_page* page) {
    if (values == nullptr || page == nullptr) return -1;
    if (count == 0) return -2;
    const int n = std::min<int>(count, 6);
    LOG_DEBUG("findMaxMinBattery actual_count:%d", n);
    // Holds cell numbers counted from 1, hence the - 1 at each access to values. With 3.3, 3.1 and
    // 3.5 V the sorted order is 3, 1, 2, so cell 3 is highest and cell 2 lowest.
    std::vector<uint16_t> order(count);
    std::iota(order.begin(), order.end(), static_cast<uint16_t>(1));
    // The sort is stable, so among equal voltages the smaller cell number comes first in the high
    // list and the larger one first in the low list.
    std::stable_sort(order.begin(), order.end(),
                     [values](uint16_t a, uint16_t b) { return values[a - 1] > values[b - 1]; });
    // With fewer than six cells the unused entries must read 0 and not show the previous call's
    // cells.
    std::memset(page->low_number, 0, sizeof(page->low_number));
    std::memset(page->low_voltage, 0, sizeof(page->low_voltage));
    std::memset(page->high_number, 0, sizeof(page->high_number));
    std::memset(page->high_voltage, 0, sizeof(page->high_voltage));
    for (int i = 0; i < n; ++i) {
        const uint16_t low = order[count - 1 - i];
        const uint16_t high = order[i];
        page->low_number[i] = low;
        // Volts become millivolts; the added 0.5 turns truncation into rounding, so 3.2996 V gives
        // 3300.
        page->low_voltage[i] = page_scale_u16(static_cast<double>(values[low - 1]) * 1000.0 + 0.5);
        page->high_number[i] = high;
        page->high_voltage[i] = page_scale_u16(static_cast<double>(values[high - 1]) * 1000.0 + 0.5);
    }
    return 0;
}

float calculateAverageVoltage(const float* values, int count) {
    if (values == nullptr || count <= 0) return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += values[i];
    return sum / static_cast<float>(count);
}

void findMinMax(const float* values, int count, int capacity, float* max, float* min, int* max_index,
                int* min_index) {
    if (values == nullptr || max == nullptr || min == nullptr || max_index == nullptr || min_index == nullptr)
        return;
    // On a refused call the four outputs stay untouched, so the caller needs its own starting
    // values.
    if (capacity <= 0 || count <= 0 || capacity < count) return;
    *max = *min = values[0];
    *max_index = *min_index = 0;
    // Strict comparisons keep the first index among equal values. Indices count from 0 here,
    // unlike the cell numbers of findMaxMinBattery.
    for (int i = 1; i < count; ++i) {
        if (values[i] > *max) {
            *max = values[i];
            *max_index = i;
        }
        if (values[i] < *min) {
            *min = values[i];
            *min_index = i;
        }
    }
}

// Advances the lamp pattern by at most one step per 200 ms and returns 1 when it is too early, 0
// otherwise. The time and the state are static, so all callers share one pattern.
int kwi_led_flashing(uint16_t* lamps, uint16_t lamp_count) {
    using clock = std::chrono::steady_clock;
    static clock::time_point last;
    static bool stepped = false;
    static int state = 0;
    const clock::time_point now = clock::now();
    // The stepped flag lets the very first call act at once, when last holds no real time yet.
    if (stepped && now - last < std::chrono::milliseconds(200)) return 1;
    last = now;
    stepped = true;
    // The time slot is already used up here, but the pattern does not advance.
    if (lamps == nullptr) return 0;
    if (state < 0 || state > 7) state = 0;
    auto all = [&](uint16_t v) {
        for (uint16_t i = 0; i < lamp_count; ++i) lamps[i] = v;
    };
    // The state names the next step: 1 to 4 light lamp state - 1, 0 and 6 clear, 7 lights all. The
    // order 0, 3, 4, 1, 2, 6, 7 fills up lamp by lamp and then flashes once, seven steps or at
    // least 1.4 s a round.
    if (lamp_count == 4) {
        switch (state) {
        case 0: all(0); state = 3; break;
        case 3: lamps[2] = 1; state = 4; break;
        case 4: lamps[3] = 1; state = 1; break;
        case 1: lamps[0] = 1; state = 2; break;
        case 2: lamps[1] = 1; state = 6; break;
        case 6: all(0); state = 7; break;
        case 7: all(1); state = 0; break;
        // State 5 exists only in the five-lamp pattern; if a four-lamp call finds it, the pattern
        // restarts at the next step.
        default: state = 0; break;
        }
    } else if (lamp_count == 5) {
        // Same scheme with five lamps in the order 2, 1, 5, 4, 3, which makes eight steps a round.
        switch (state) {
        case 0: all(0); state = 2; break;
        case 2: lamps[1] = 1; state = 1; break;
        case 1: lamps[0] = 1; state = 5; break;
        case 5: lamps[4] = 1; state = 4; break;
        case 4: lamps[3] = 1; state = 3; break;
        case 3: lamps[2] = 1; state = 6; break;
        case 6: all(0); state = 7; break;
        case 7: all(1); state = 0; break;
        default: state = 0; break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------

