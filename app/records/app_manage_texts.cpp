/*
 * Converts the fixed UTF-8 texts to GBK once, during static initialization, and publishes them as
 * plain C strings. The strings belong to the static `tables` object and the FONT_ arrays hold
 * pointers into them, so the strings must not change afterwards. The two lookup functions map a
 * record's number to a row and send numbers out of range to a fallback row.
 */
#include "app/records/app_manage_texts.h"

#include <string>

#include "ground/QBMS_F_Data_t.h"
#include "utilities/dwin/basic/dwin_charset.h"

// These pointers are null until `tables` is constructed, so static constructors in other source
// files must not rely on them.
const char* FONT_DATA_TYPE[FONT_DATA_TYPE_ROWS];
const char* FONT_DATA_STOP_REASON[FONT_DATA_STOP_REASON_ROWS];
const char* FONT_USBDISK_INFO[FONT_USBDISK_INFO_ROWS];

namespace {
const char* const kDataType[FONT_DATA_TYPE_ROWS] = {"未知数据", "放电数据", "充电数据"};
const char* const kUsbDisk[FONT_USBDISK_INFO_ROWS] = {
    "        未识别到USB         ",
    "          转存中..          ",
    "          转存成功          ",
    "          转存失败          ",
};

std::string gbk_of(const char* utf8) {
    char buf[64];
    utf8_to_gbk(utf8, buf, sizeof(buf));
    return buf;
}

// The GBK form of every row, made once when the program starts.
struct Tables {
    std::string type[FONT_DATA_TYPE_ROWS];
    std::string reason[FONT_DATA_STOP_REASON_ROWS];
    std::string usb[FONT_USBDISK_INFO_ROWS];

    Tables() {
        for (int r = 0; r < FONT_DATA_TYPE_ROWS; ++r) {
            type[r] = gbk_of(kDataType[r]);
            FONT_DATA_TYPE[r] = type[r].c_str();
        }
        // The stop-reason texts are the ones the record layer names; the display shows them in a
        // 16-byte field.
        for (int r = 0; r < FONT_DATA_STOP_REASON_ROWS; ++r) {
            reason[r] = gbk_of(stop_reason_record_text(static_cast<uint32_t>(r)));
            // Padding comes before c_str() is taken, since append may move the string's storage.
            // Six GBK characters are 12 bytes and get 4 blanks; a text of 16 bytes or more stays
            // as it is.
            if (reason[r].size() < 16) reason[r].append(16 - reason[r].size(), ' ');
            FONT_DATA_STOP_REASON[r] = reason[r].c_str();
        }
        for (int r = 0; r < FONT_USBDISK_INFO_ROWS; ++r) {
            usb[r] = gbk_of(kUsbDisk[r]);
            FONT_USBDISK_INFO[r] = usb[r].c_str();
        }
    }
};
const Tables tables;
}  // namespace

const char* data_type_text(int data_type) {
    // Type 1 gives row 2, the charge text; -1 and 2 both fall back to row 0.
    const int row = data_type + 1;
    return FONT_DATA_TYPE[row >= 1 && row < FONT_DATA_TYPE_ROWS ? row : 0];
}

const char* stop_reason_text(int stop_reason) {
    return FONT_DATA_STOP_REASON[stop_reason >= 0 && stop_reason < FONT_DATA_STOP_REASON_ROWS
                                     ? stop_reason
                                     : FONT_DATA_STOP_REASON_ROWS - 1];
}
