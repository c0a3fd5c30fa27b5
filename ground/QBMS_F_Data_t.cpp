/*
 * Turns run states and stop reasons into texts and sorts stop reasons by how they end a run. The
 * tables are indexed directly by code, so their order has to follow the enums in the header. The
 * status and record tables word the same codes differently.
 */
#include "ground/QBMS_F_Data_t.h"

const char* device_run_state_text(uint32_t state) {
    static const char* const texts[] = {"待机", "放电运行", "放电暂停", "放电故障", "放电完成", "循环等待",
                                        "充电运行", "充电暂停", "充电故障", "充电完成", "循环完成"};
    return state < sizeof(texts) / sizeof(texts[0]) ? texts[state] : "未知";
}

std::string stop_reason_status_text(uint32_t reason) {
    static const char* const texts[] = {
        "手动退出",         "手动停止",     "组电压下限到终止", "放电容量到终止", "放电时间到终止",
        "功率上限到终止",   "单电压下限到终止", "单电压差高终止", "机内温度异常",   "在线阈值低于设置值",
        "低于短路电流",     "低于短路电压", "高于额定电压",     "高于额定电流",   "放电模块异常",
        "充电模块异常",     "电压电流模块异常", "继电器模块异常", "无线单体通讯异常", "模块异常最大索引"};
    if (reason < sizeof(texts) / sizeof(texts[0])) return texts[reason];
    // 255 lies past the 20 texts and needs its own case; 256 comes out as "256".
    if (reason == STOP_REASON_NEVER) return "尚未停止过";
    return std::to_string(reason);
}

const char* stop_reason_record_text(uint32_t reason) {
    static const char* const texts[] = {
        "手动退出",   "手动停止",   "整组电压低",     "容量到终止",     "时间到终止",       "功率高终止",
        "单体电压低", "电芯压差高", "机内温度高",     "在线阈值到",     "短接电流到",       "短接电压到",
        "触发系统电压保护", "触发系统电流保护", "放电模块异常", "充电模块异常", "电压电流模块异常",
        "继电器模块异常", "无线单体模块异常", "无线单体模块异常", "其他模块异常", "其他停止原因"};
    return reason < sizeof(texts) / sizeof(texts[0]) ? texts[reason] : nullptr;
}

E_STOP_CLASS stop_reason_class(uint32_t reason) {
    if (reason == STOP_REASON_MANUAL_EXIT) return STOP_CLASS_STANDBY;
    if (reason == STOP_REASON_MANUAL_STOP) return STOP_CLASS_PAUSED;
    // Codes 8 and 14 to 18 are faults; whatever is left, such as 3 or 12, counts as done.
    if (reason == STOP_REASON_TEMPERATURE || (reason >= STOP_REASON_DSG_MODULE && reason <= STOP_REASON_CELL_COMM))
        return STOP_CLASS_FAULT;
    return STOP_CLASS_DONE;
}
