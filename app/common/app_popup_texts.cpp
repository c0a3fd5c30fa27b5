/*
 * Builds the message tables for discharge, charge and cycle from UTF-8 literals while the program
 * starts. A table begins as the discharge rows, has its own replacements laid over them, and is
 * then converted to GBK. The converted strings live in one static object and the public arrays
 * only point into it, so those strings must stay unchanged while the arrays are in use. The row
 * functions turn a bad index or an unfilled row into an empty text.
 */
#include "app/common/app_popup_texts.h"

#include <string>

#include "utilities/dwin/basic/dwin_charset.h"

const char* FONT_DSG_TEMP[FONT_TEMP_ROWS];
const char* FONT_CHG_TEMP[FONT_TEMP_ROWS];
const char* FONT_CYCLE_TEMP[FONT_TEMP_ROWS];

namespace {
// The discharge rows; the charge and cycle tables differ only in the rows listed after it.
const char* const kDsg[FONT_TEMP_ROWS] = {
    "          手动终止          ",
    "       功率上限到终止       ",
    "       单电压差高终止       ",
    "       放电时间到终止       ",
    "       放电容量到终止       ",
    "      单电压下限到终止      ",
    "      单温度上限到终止      ",
    "      组电压下限到终止      ",
    "          市电中断          ",
    "        单体通信异常        ",
    "        机内温度异常        ",
    "        放电电流异常        ",
    "        模块通信中断        ",
    "          设备异常          ",
    "设备正在启动中，请稍等片刻  ",
    "设备启动完成，正在放电中！！",
    "请再次检查开关及连线是否正确",
    "正在停止放电，请稍后      ",
    "停止放电完成，风扇稍后关闭  ",
    "停止放电失败，请重新尝试！！",
    "继续放电开始，请稍候      ",
    "放电启动完成，正在放电中！！",
    "继续放电失败，请重新尝试！！",
    "正在退出放电，请稍候      ",
    "        退出放电完成       ",
    "退出放电失败，请重新尝试！！",
    "启动失败，电压高于额定电压！",
    "启动失败，电压低于额定电压！",
    "启动失败，设置的放电电流过高",
    "启动失败，设置的充电电流过高",
    "放电终止，触发系统电压保护！",
    "放电终止，触发系统电流保护！",
    "      设备模块通讯异常      ",
};

struct Row {
    int row;
    const char* text;
};

// A row left out keeps its discharge wording, so a new discharge text also appears here unless it
// is replaced. Row numbers must stay below `FONT_TEMP_ROWS`, as `fill` does not check them.
const Row kChg[] = {
    {3, "       充电时间到终止       "},   {4, "       充电容量到终止       "},
    {5, "      单电压上限到终止      "},   {11, "        充电电流异常        "},
    {15, "设备启动完成，正在充电中！！"}, {17, "正在停止充电，请稍后      "},
    {18, "停止充电完成，风扇稍后关闭  "}, {19, "停止充电失败，请重新尝试！！"},
    {20, "继续充电开始，请稍候      "},   {21, "充电启动完成，正在充电中！！"},
    {22, "继续充电失败，请重新尝试！！"}, {23, "正在退出充电，请稍候      "},
    {24, "        退出充电完成       "},  {25, "退出充电失败，请重新尝试！！"},
    {30, "充电终止，触发系统电压保护！"}, {31, "充电终止，触发系统电流保护！"},
};

// Rows 3 and 4 are not replaced, so a cycle reports time and capacity in the discharge wording.
const Row kCycle[] = {
    {15, "设备启动完成，正在循环中！！"}, {17, "正在停止循环，请稍后      "},
    {18, "停止循环完成，风扇稍后关闭  "}, {19, "停止循环失败，请重新尝试！！"},
    {20, "继续循环开始，请稍候      "},   {21, "循环启动完成，正在循环中！！"},
    {22, "继续循环失败，请重新尝试！！"}, {23, "正在退出循环，请稍候      "},
    {24, "退出循环完成，风扇稍后关闭  "}, {25, "退出循环失败，请重新尝试！！"},
};

// The GBK form of every row, made once when the program starts.
struct Tables {
    std::string gbk[3][FONT_TEMP_ROWS];

    void fill(int t, const char** out, const Row* rows, size_t count) {
        const char* utf8[FONT_TEMP_ROWS];
        for (int r = 0; r < FONT_TEMP_ROWS; ++r) utf8[r] = kDsg[r];
        // For `kChg`, row 3 changes from the discharge time text to the charge time text, while
        // row 0 stays as copied.
        for (size_t k = 0; k < count; ++k) utf8[rows[k].row] = rows[k].text;
        for (int r = 0; r < FONT_TEMP_ROWS; ++r) {
            // The longest rows are 14 double-width characters, 28 bytes in GBK, which leaves room
            // to spare.
            char buf[64];
            utf8_to_gbk(utf8[r], buf, sizeof(buf));
            gbk[t][r] = buf;
            // Taken after the assignment, because assigning to the string again could move its
            // buffer and leave the public pointer dangling.
            out[r] = gbk[t][r].c_str();
        }
    }

    Tables() {
        fill(0, FONT_DSG_TEMP, nullptr, 0);
        fill(1, FONT_CHG_TEMP, kChg, sizeof(kChg) / sizeof(kChg[0]));
        fill(2, FONT_CYCLE_TEMP, kCycle, sizeof(kCycle) / sizeof(kCycle[0]));
    }
};
// Until this object is constructed the public arrays hold null pointers, which `font_temp_row`
// answers with an empty text.
const Tables tables;
}  // namespace

const char* font_temp_row(const char* const* table, int row) {
    return table != nullptr && row >= 0 && row < FONT_TEMP_ROWS && table[row] != nullptr ? table[row] : "";
}

const char* dsg_font_row(int row) { return font_temp_row(FONT_DSG_TEMP, row); }
const char* chg_font_row(int row) { return font_temp_row(FONT_CHG_TEMP, row); }
const char* cycle_font_row(int row) { return font_temp_row(FONT_CYCLE_TEMP, row); }
