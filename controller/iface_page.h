// Display status records of the live pages: interface addresses, display addresses, the work-page
// record and the helpers of the page refreshers (members of Corvane).
#pragma once
#include <cstdint>

constexpr uint16_t IFACE_ADDR_DSG_MAIN = 0xF000;
constexpr uint16_t IFACE_ADDR_WORK_STATE = 0xF001;
constexpr uint16_t IFACE_ADDR_UNIT_DATA = 0xF002;
constexpr uint16_t IFACE_ADDR_UNIT_BAR = 0xF003;
constexpr uint16_t IFACE_ADDR_CAL = 0xF005;
constexpr uint16_t IFACE_ADDR_CHG_MAIN = 0xF300;
constexpr uint16_t IFACE_ADDR_CYCLE_MAIN = 0xF400;
constexpr uint16_t IFACE_ADDR_UPS_DSG_MAIN = 0xF500;
constexpr uint16_t IFACE_ADDR_UPS_CHG_MAIN = 0xF600;
constexpr uint16_t IFACE_ADDR_KWI_DSG_MAIN = 0xF700;
constexpr uint16_t IFACE_ADDR_KWI_CHG_MAIN = 0xF800;

constexpr uint16_t VP_DSG_MAIN = 0x8600;
constexpr uint16_t VP_CHG_MAIN = 0x8F00;
constexpr uint16_t VP_CYCLE_MAIN = 0x9650;
constexpr uint16_t VP_UPS_DSG_MAIN = 0x9D00;
constexpr uint16_t VP_UPS_CHG_MAIN = 0x9E00;
constexpr uint16_t VP_KWI_DSG_MAIN = 0xA000;
constexpr uint16_t VP_KWI_CHG_MAIN = 0xA100;
constexpr uint16_t VP_WORK_STATE = 0x5200;
constexpr uint16_t VP_UNIT_DATA = 0x5300;
constexpr uint16_t VP_UNIT_BAR = 0x5500;
constexpr uint16_t VP_CAL = 0x5D20;

// Cells in the work-data block.
constexpr int PAGE_CELL_TABLE = 480;

// Record of the work page (0xF001), 31 words.
struct public_work_page {
    uint16_t toggle;
    uint16_t mode_index;
    uint16_t voltage;
    uint16_t current;
    uint16_t average_voltage;
    uint16_t low_number[6];
    uint16_t low_voltage[6];
    uint16_t high_number[6];
    uint16_t high_voltage[6];
    uint16_t toggle2;
    uint16_t limit_count;
};
static_assert(sizeof(public_work_page) == 62, "public_work_page is 31 words");

// Page word entry of the display library (byte 0 the page id, bytes 1-3 the cell-page paging).
void iface_display_page_write(uint32_t word);
// Page id of the open page.
int iface_display_page_get();
// The controller's page word, handed in by the plug-in when it is loaded; without it the entries above
// keep nothing and the open page reads 0.
void iface_install_page_word(void (*write)(uint32_t), uint32_t (*read)());

void get_boot_time(int* hours, int* minutes);
int findMaxMinBattery(const float* values, uint16_t count, public_work_page* page);
float calculateAverageVoltage(const float* values, int count);
void findMinMax(const float* values, int count, int capacity, float* max, float* min, int* max_index,
                int* min_index);
int kwi_led_flashing(uint16_t* lamps, uint16_t lamp_count);

// Scaled value of a record word: truncated toward zero, negative and non-finite values give 0.
uint32_t page_scale_u32(double value);
uint16_t page_scale_u16(double value);
// Temperatures: signed, truncated toward zero.
uint16_t page_scale_signed(double value);
