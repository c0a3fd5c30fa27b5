// The fixed texts of the record pages, in GBK as the display shows them: the record kinds, the stop
// reasons (each padded with blanks to 16 bytes) and the four states of an export (28 bytes each).
#pragma once

constexpr int FONT_DATA_TYPE_ROWS = 3;
constexpr int FONT_DATA_STOP_REASON_ROWS = 22;
constexpr int FONT_USBDISK_INFO_ROWS = 4;

// 0 "未知数据", 1 "放电数据", 2 "充电数据": row = the record's data type + 1.
extern const char* FONT_DATA_TYPE[FONT_DATA_TYPE_ROWS];
// Row = the record's stop reason (0-21).
extern const char* FONT_DATA_STOP_REASON[FONT_DATA_STOP_REASON_ROWS];
// 0 no USB disk, 1 saving, 2 saved, 3 failed.
extern const char* FONT_USBDISK_INFO[FONT_USBDISK_INFO_ROWS];

// The kind text of a data type (row 0 for a type without one).
const char* data_type_text(int data_type);
// The stop-reason text of a stop reason (the last row, "其他停止原因", for a reason without one).
const char* stop_reason_text(int stop_reason);
