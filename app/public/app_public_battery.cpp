// The cells of the battery the shared pages show: the cells a group of the chosen template of the
// module that opened the template pages, times the groups of the system settings.
#include <cstring>

#include "app/charge/app_chg_temp.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/public/app_public.h"
#include "app/public/app_public_widgets.h"
#include "app/settings/app_setting.h"
#include "app/common/app_display.h"
#include "app/online/app_ups_temp.h"
#include "controller/iface_db.h"
#include "ground/cc_log.h"

uint16_t public_template_cells(uint8_t flag) {
    if (flag == 0) {
        dsg_set_mode t;
        std::memset(&t, 0, sizeof(t));
        return dsg_mode_cnt < DSG_TEMPLATE_COUNT && iface_db_read_dsg_temp(dsg_mode_cnt + 1, &t) == 0 ? t.bat_num : 0;
    }
    if (flag == 2 || flag == 1) {
        // A cycle instrument counts the charge template at the discharge template's choice.
        const uint8_t index = flag == 2 ? chg_mode_cnt : dsg_mode_cnt;
        chg_set_mode t;
        std::memset(&t, 0, sizeof(t));
        return index < CHG_TEMPLATE_COUNT && iface_db_read_chg_temp(index + 1, &t) == 0
                   ? static_cast<uint16_t>(t.bat_num)
                   : 0;
    }
    if (model_is_online(flag)) {
        ups_set_mode t;
        std::memset(&t, 0, sizeof(t));
        return ups_mode_cnt < UPS_TEMPLATE_COUNT && iface_db_read_ups_temp(ups_mode_cnt + 1, &t) == 0
                   ? static_cast<uint16_t>(t.bat_num)
                   : 0;
    }
    return 0;
}

uint16_t public_getTotalBatteryNumber() {
    const uint8_t flag = g_public_page_from_flag.load();
    LOG_DEBUG("g_public_page_from_flag:%d", flag);
    return static_cast<uint16_t>(static_cast<uint16_t>(set_system.bat_num) * public_template_cells(flag));
}
