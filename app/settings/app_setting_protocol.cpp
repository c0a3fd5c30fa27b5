// Pages 22 and 24 of the back-end menu: the installed modules (rows of the host's "device" table),
// eight a page, with the mark of whether each was heard lately; a row is chosen on page 22, edited or
// added on page 24, saved or deleted. The choice is a place on the page shown: edit and delete act on
// the row that stands there when they run, so after a delete the row that moved up into the place is
// the chosen one, as its mark shows.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/common/app_page_parts.h"
#include "app/settings/app_setting.h"
#include "app/common/app_display.h"
#include "controller/util.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"

namespace {

// Page size and buffer size at once: the row buffers, the widget arrays and the offset into the
// table all depend on it.
constexpr int kRows = 8;
constexpr int kPortCount = 10;

// The rows of the page shown, the row being added or edited and the chosen place (1-8, 0 none).
protocol_param param[kRows];
// Page 24 works on this copy. Its inputs change nothing in the database until protocol_key_save
// runs.
protocol_param tmp_param;
uint8_t proto_chose_flag = 0;
// `now` selects the rows to load, and protocol_display recalculates `all` from the row count on
// each redraw.
page_list protocol_pages;

// Five numbers a row, at 5 * row + field: id, address and the three parameters. The first
// parameter of row 2 is entry 5 * 2 + 2 = 12.
dwin_num* num_proto_value[5 * kRows] = {};
dwin_icon* icon_proto_chose[kRows] = {};
dwin_gbk* gbk_proto_port[kRows] = {};
dwin_gbk* gbk_proto_type[kRows] = {};
dwin_icon* icon_proto_comm[kRows] = {};
dwin_num* num_proto_now_page = nullptr;
dwin_num* num_proto_next_page = nullptr;
dwin_gbk* gbk_add_proto_port = nullptr;
dwin_gbk* gbk_add_proto_type = nullptr;
// Entry 0 is the address and entries 1-3 are the parameters.
dwin_num* num_add_proto[4] = {};
dwin_gbk* gbk_add_proto_parm[3] = {};

const char* const FONT_BE_PROTO_PORT[kPortCount] = {"  ----  ", "RS485-1 ", "RS485-2 ", "RS485-3 ", "RS485-4 ",
                                                    "  NC    ", "  CAN   ", "  WIFI  ", "  RJ45  ", "  4G    "};

// The type names and the labels of the three parameters on page 24, by protocol type.
struct proto_type {
    const char* name;
    const char* labels[3];
};
// Used for a type outside the table below, so that page 24 still has three labels to draw.
const char* const kLogicLabels[3] = {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"};
// The stored type number is the index into this table, so an entry moved or inserted in the middle
// would rename the modules already saved.
const proto_type kProtoTypes[PROT_COUNT] = {
    {"      ----      ", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
    {"  QNR-继电器板  ", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
    {" QNR-电压电流板 ", {"电压变比:", "电流变比:", "其他参数:"}},
    {"  QNR-单体无线  ", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
    {"  QNR-电子负载  ", {"电流 上限 :", "放电0充电1:", "电压组设置:"}},
    {"  QNR-BMS采集   ", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
    {"  QNR-上行数据  ", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
    {" QNR-放电板模块 ", {"电流 上限 :", "放电0充电1:", "电压组设置:"}},
    {" FSB-新充放模块 ", {"电流 上限 :", "放电0充电1:", "电压组设置:"}},
    {" FSB-KWI充放模块", {"电流 上限 :", "放电0充电1:", "电压组设置:"}},
    {"  YFY-高压DC-DC ", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
    {"  YFY-高压AC-AC ", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
    {"YFR-逆变充放模块", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
    {" FSB-旧充放模块 ", {"电流 上限 :", "放电0充电1:", "电压组设置:"}},
    {" HUASU-单体A600 ", {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"}},
};
// Index of the wireless cell monitor in kProtoTypes; protocol_display gives this type a longer
// limit for its communication check.
constexpr uint8_t kWirelessMonitorType = 3;


// A stored port or type outside its table shows the first (empty) entry's dashes.
const char* port_name(uint32_t port) { return port < kPortCount ? FONT_BE_PROTO_PORT[port] : kPageNoText; }
const char* type_name(uint8_t type) { return type < PROT_COUNT ? kProtoTypes[type].name : kPageNoText; }
const char* const* type_labels(uint8_t type) { return type < PROT_COUNT ? kProtoTypes[type].labels : kLogicLabels; }

// The library's assertion line for an input outside the page's rows; the input is then ignored.
void assertion_line(const char* condition, int line) {
    std::printf("Assertion failed: %s, file: %s, line: %d\n", condition, "app/app_setting", line);
    std::fflush(stdout);
}

// Page 24's inputs: 0 port, 1 type, 2 address, 3-5 the parameters.
void take_port(uint8_t, uint32_t v) {
    // Inputs 0-4 are ports 0-4, inputs 5-8 ports 6-9: port 5 ("NC") is never chosen here.
    tmp_param.port = v > 4 ? v + 1 : v;
    page_show_utf8(gbk_add_proto_port, port_name(tmp_param.port));
}
// The labels of the three parameters depend on the type, so the whole of page 24 is redrawn from
// tmp_param once the type is set.
void take_type(uint8_t, uint32_t v) {
    tmp_param.type = static_cast<uint8_t>(v);
    page_show_utf8(gbk_add_proto_type, type_name(tmp_param.type));
    protocol_add_display(&tmp_param);
}
void take_addr(uint8_t, uint32_t v) {
    tmp_param.addr = static_cast<uint8_t>(v & 0xFF);
    if (num_add_proto[0] != nullptr) gDwin->dwin_ui_num_set_value_u16(num_add_proto[0], static_cast<uint16_t>(v));
}
// Position 4 writes param2 (index 4 - 3 = 1) and shows it in num_add_proto[2], one entry further
// on because entry 0 is the address. The input table must keep the position within 3-5, as it is
// not checked here.
void take_param(uint8_t position, uint32_t v) {
    uint16_t* fields[3] = {&tmp_param.param1, &tmp_param.param2, &tmp_param.param3};
    *fields[position - 3] = static_cast<uint16_t>(v);
    page_set_num(num_add_proto[position - 2], static_cast<uint16_t>(v));
}
// The type limit follows PROT_COUNT, so a new table entry can be chosen without a change here. The
// address and the parameters have no upper limit; their handlers cut the value to the width of the
// field.
const page_input kAddInputs[] = {
    {0, 0, 8, take_port, "port:%d input error ."},
    {1, 1, PROT_COUNT - 1, take_type, "port:%d input error ."},
    {2, 2, 0xFFFFFFFFu, take_addr, nullptr},
    {3, 5, 0xFFFFFFFFu, take_param, nullptr},
};

}  // namespace

// Each row of page 22 owns eight addresses from 0x6600: five numbers, the choice mark at +5 and
// the choice input at +6. The address at +7 is free in rows 0-5; in rows 6 and 7 it holds the
// current page (0x6637) and the page count (0x663F).
void setting_protocol_widgets_create() {
    dwin_page* p = page[22];
    for (int r = 0; r < kRows; ++r) {
        const uint16_t base = static_cast<uint16_t>(0x6600 + 8 * r);
        for (int f = 0; f < 5; ++f)
            num_proto_value[5 * r + f] = gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(base + f), DWIN_NUM_TYPE_U16);
        icon_proto_chose[r] = gDwin->dwin_ui_icon_create(p, static_cast<uint16_t>(base + 5), 0);
        // The address alone tells the callback which row was touched: row 3 has 0x661E.
        gDwin->dwin_ui_num_input_create(p, static_cast<uint16_t>(base + 6), num_input_proto_chose_callback);
        gbk_proto_port[r] = gDwin->dwin_ui_gbk_create(p, static_cast<uint16_t>(0x6640 + 8 * r), 8);
        gbk_proto_type[r] = gDwin->dwin_ui_gbk_create(p, static_cast<uint16_t>(0x6680 + 16 * r), 16);
        icon_proto_comm[r] = gDwin->dwin_ui_icon_create(p, static_cast<uint16_t>(0x6780 + r), 0);
    }
    num_proto_now_page = gDwin->dwin_ui_num_create(p, 0x6637, DWIN_NUM_TYPE_U16);
    num_proto_next_page = gDwin->dwin_ui_num_create(p, 0x663F, DWIN_NUM_TYPE_U16);
    dwin_page* e = page[24];
    // The low digit of the address is the input's position, 0-5, which
    // num_input_add_proto_callback cuts out again.
    for (int i = 0; i < 6; ++i)
        gDwin->dwin_ui_num_input_create(e, static_cast<uint16_t>(0x6800 + i), num_input_add_proto_callback);
    gbk_add_proto_port = gDwin->dwin_ui_gbk_create(e, 0x6810, 16);
    gbk_add_proto_type = gDwin->dwin_ui_gbk_create(e, 0x6820, 16);
    for (int i = 0; i < 4; ++i)
        num_add_proto[i] = gDwin->dwin_ui_num_create(e, static_cast<uint16_t>(0x6832 + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < 3; ++i)
        gbk_add_proto_parm[i] = gDwin->dwin_ui_gbk_create(e, static_cast<uint16_t>(0x6840 + 0x10 * i), 16);
}

// Loads the current page into param and draws it. Edit and delete take their row from param, so it
// must match what the screen shows; this is why each change of page or table ends in this call.
// The choice is not touched.
void protocol_display() {
    // Cleared first because the last page may hold fewer than eight rows; the rest then appear
    // with id 0 and the empty entries' dashes.
    std::memset(param, 0, sizeof(param));
    const int count = SqliteDbHolder::Instance().ProtocolGetAllNum();
    // A negative count is treated as an empty table.
    protocol_pages.all = page_list_count(static_cast<uint32_t>(count > 0 ? count : 0), kRows);
    LOG_DEBUG("DATA ALL:%d NOW PAGE:%d ALL PAGE:%d", count, protocol_pages.now, protocol_pages.all);
    protocol_get_info(static_cast<int>(page_list_offset(protocol_pages, kRows)), param);
    for (int r = 0; r < kRows; ++r) {
        const protocol_param& row = param[r];
        page_set_num(num_proto_value[5 * r], static_cast<uint16_t>(row.id));
        page_set_num(num_proto_value[5 * r + 1], row.addr);
        page_set_num(num_proto_value[5 * r + 2], row.param1);
        page_set_num(num_proto_value[5 * r + 3], row.param2);
        page_set_num(num_proto_value[5 * r + 4], row.param3);
        page_show_utf8(gbk_proto_port[r], port_name(row.port));
        page_show_utf8(gbk_proto_type[r], type_name(row.type));
        const uint32_t limit = row.type == kWirelessMonitorType ? 60 : 15;
        // An empty place has id 0 and is not looked up; 5 merely stands for "not heard". Status 0
        // alone gives the mark of a working module, anything else is drawn as lost and logged.
        const int status = row.id != 0 ? page_module_comm_status(row.id, limit) : 5;
        page_set_icon(icon_proto_comm[r], status == 0 ? 1 : 0);
        if (status != 0) LOG_DEBUG("ID:%d COMM STATUS:%d LOSS ...", row.id, status);
    }
    page_set_num(num_proto_now_page, static_cast<uint16_t>(protocol_pages.now));
    page_set_num(num_proto_next_page, static_cast<uint16_t>(protocol_pages.all));
}

// Draws a row on page 24 without changing it. The edit key uses it to fill the page and take_type
// to renew the labels.
void protocol_add_display(const protocol_param* row) {
    if (row == nullptr) return;
    page_set_num(num_add_proto[0], row->addr);
    page_set_num(num_add_proto[1], row->param1);
    page_set_num(num_add_proto[2], row->param2);
    page_set_num(num_add_proto[3], row->param3);
    page_show_utf8(gbk_add_proto_port, port_name(row->port));
    page_show_utf8(gbk_add_proto_type, type_name(row->type));
    const char* const* labels = type_labels(row->type);
    for (int i = 0; i < 3; ++i) page_show_utf8(gbk_add_proto_parm[i], labels[i]);
}

void num_input_proto_chose_callback(unsigned int addr, unsigned int value) {
    const unsigned low = addr & 0xFF;
    // The choice inputs lie at 6, 14, 22 and so on up to 62. For 0x1E = 30, (30 - 6) / 8 gives row
    // 3; a low byte of 31 leaves a remainder and is no row.
    const bool on_a_row = low >= 6 && (low - 6) % 8 == 0 && (low - 6) / 8 < static_cast<unsigned>(kRows);
    if (!on_a_row) assertion_line("addr < 8", __LINE__);
    if (value >= 2) assertion_line("value < 2", __LINE__);
    if (!on_a_row) return;
    const unsigned r = (low - 6) / 8;
    // One row at most is chosen: the others lose their mark in the same pass.
    for (int i = 0; i < kRows; ++i) page_set_icon(icon_proto_chose[i], static_cast<unsigned>(i) == r ? value : 0);
    // Stored as row + 1 so that 0 can mean no choice; row 3 becomes place 4, and readers subtract
    // 1 again.
    proto_chose_flag = value == 1 ? static_cast<uint8_t>(r + 1) : 0;
}

void num_input_add_proto_callback(unsigned int addr, unsigned int value) {
    const uint8_t position = static_cast<uint8_t>(addr & 0xF);
    if (position > 5) {
        assertion_line("tmp < 6", __LINE__);
        return;
    }
    page_input_run(kAddInputs, "num_input_add_proto_callback", position, value);
}

// Leaves page 24 without saving. The abandoned entries in tmp_param do no harm, since the edit key
// fills it anew.
void protocol_key_back() {
    protocol_display();
    proto_chose_flag = 0;
    page_jump(22);
}

void protocol_key_open() {
    // Must be set before protocol_display, which works out the first row to load from it.
    protocol_pages.now = 1;
    protocol_display();
    page_jump(22);
}

// The chosen place is kept while the rows change: with place 3 chosen, the third row of the new
// page is now the one to edit or delete.
void protocol_key_prev() {
    page_list_prev(protocol_pages, false);
    protocol_display();
}

void protocol_key_next() {
    page_list_next(protocol_pages, false);
    protocol_display();
}

void protocol_key_edit() {
    LOG_DEBUG("...proto_chose_flag:%d ...", proto_chose_flag);
    // With a choice the row is copied for editing, without one an empty row is prepared for
    // adding. The flag stays as it is, because protocol_key_save uses it to tell the two cases
    // apart.
    if (proto_chose_flag != 0)
        tmp_param = param[proto_chose_flag - 1];
    else
        std::memset(&tmp_param, 0, sizeof(tmp_param));
    protocol_add_display(&tmp_param);
    protocol_display();
    page_jump(24);
}

void protocol_key_delete() {
    if (proto_chose_flag == 0) return;
    // This refers into param, which protocol_display overwrites, so the removal and the log line
    // have to come before the redraw.
    const protocol_param& chosen = param[proto_chose_flag - 1];
    SqliteDbHolder::Instance().ProtocolRemoveEvent(chosen.id);
    LOG_INFO("del protocol id:%d,line%d\r\n", chosen.id, proto_chose_flag - 1);
    protocol_display();
}

// Updates the chosen row, or adds a new one and then writes it a second time, because its id is
// known only after the insertion.
void protocol_key_save() {
    if (proto_chose_flag != 0) {
        protocol_update_info(&tmp_param);
    } else {
        tmp_param.id = 0;
        protocol_add_info(&tmp_param);
        protocol_display();
        // The new row is the newest of the list in id order: its own id becomes its data id.
        const int count = SqliteDbHolder::Instance().ProtocolGetAllNum();
        // Holds a full page although one row is wanted: protocol_get_info is given no size, and
        // protocol_display hands it a buffer of the same length.
        protocol_param rows[kRows];
        std::memset(rows, 0, sizeof(rows));
        // The offset counts from 0: with 12 rows, 11 leads to the last one, which arrives in
        // rows[0]. If nothing is read, the second write is left out.
        if (count > 0 && protocol_get_info(count - 1, rows) > 0) {
            tmp_param = rows[0];
            protocol_update_info(&tmp_param);
        }
    }
    // Cleared only after the branch above has used it; left set, the next press of the edit key
    // would open this place again instead of an empty row.
    proto_chose_flag = 0;
    protocol_display();
    page_jump(22);
}

uint8_t protocol_now_page() { return static_cast<uint8_t>(protocol_pages.now); }
uint8_t protocol_all_page() { return static_cast<uint8_t>(protocol_pages.all); }
uint8_t protocol_chose_flag() { return proto_chose_flag; }
