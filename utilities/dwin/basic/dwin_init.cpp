#include "utilities/dwin/basic/dwin_init.h"

#include <mutex>

#include "utilities/dwin/basic/dwin_def.h"
#include "utilities/dwin/widgets/dwin_widgets.h"

dwin_record dwin;

const char* const widgets_info[DWIN_WIDGET_TYPE_MAX] = {"Button  ", "Number  ", "NumInput", "GBK     ",
                                                        "GBKInput", "Scale   ", "Icon    ", "QRCode  ",
                                                        "Interface", "Curve"};

namespace {
constexpr long kVersion[3] = {2, 0, 0};
}

bool dwin_initialised() { return dwin.initialised == 1; }

int dwin_init() {
    // The display thread sets the library up as it opens the port; a page or widget made first (on
    // the thread that builds the controller) sets it up too: one of them does.
    static std::mutex init_mutex;
    std::lock_guard<std::mutex> lock(init_mutex);
    if (dwin.initialised) {
        dwin_print("The dwin lib initialized.\n");
        return RET_INITED;
    }
    dwin.current_page.store(nullptr);
    dwin.parser_count = 0;
    dwin_list_init(&dwin.pages);
    dwin_list_init(&dwin.global_objs);
    dwin_list_init(&dwin.parsers);
    dwin_print("Welcome to the dwin \33[32mv%ld.%ld.%ld\33[0m lib.\n", kVersion[0], kVersion[1], kVersion[2]);
    dwin_print("dwin_widgets_init begin ...\n");
    dwin_button_init();
    dwin_scale_init();
    dwin_gbk_init();
    dwin_gbk_input_init();
    dwin_num_init();
    dwin_num_input_init();
    dwin_qrcode_init();
    dwin_icon_init();
    dwin_interface_init();
    dwin_curve_init();
    dwin_print("dwin_widgets_init over  ...\n");
    dwin.initialised = 1;
    return RET_EOK;
}

long dwin_lib_version(int part) { return part >= 0 && part < 3 ? kVersion[part] : 0; }
