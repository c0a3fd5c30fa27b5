/*
 * Turns the power unit's raw status bytes into a QnrUnitFrame and its error words into log text.
 */
#include "drivers/QnrUnit.h"

#include <cstdio>

#include "drivers/DriverUtil.h"

QnrUnitFrame qnr_unit_frame(const uint8_t* data) {
    QnrUnitFrame f;
    f.voltage = frame_f32(data + 4);
    f.current = frame_f32(data + 8);
    f.capacity = frame_f32(data + 12);
    f.set_current = frame_f32(data + 16);
    f.status = data[20];
    f.fan = data[21];
    // The single bytes at 20 and 21 put this word at 22, off a 4-byte boundary, so it is assembled
    // bytewise.
    f.error = frame_u32(data + 22);
    f.internal_voltage = frame_f32(data + 26);
    f.external_voltage = frame_f32(data + 30);
    f.internal_current = frame_f32(data + 34);
    f.external_current = frame_f32(data + 38);
    return f;
}

std::string qnr_unit_error_text(uint32_t word) {
    // The word is matched as a whole, not bit by bit: 48, which is 16 plus 32, falls to the
    // default and prints as 00000030.
    switch (word) {
        case 1: return "QNRChargerDSG：配置无效，Flash 无有效记录，或支路/PWM 配置不满足连续覆盖约束";
        case 2: return "QNRChargerDSG：ADC异常，采样初始化失败或连续采样异常";
        case 16: return "QNRChargerDSG：过流，实测电流超过绝对上限（配置键 0x0012）";
        case 32: return "QNRChargerDSG：电流跟踪失败,目标与实测偏差持续超限（配置键 0x0013）";
        case 64: return "QNRChargerDSG：输出能力不足,目标电流超过固定支路 + PWM 总容量";
        default: {
            char buf[96];
            std::snprintf(buf, sizeof(buf), "QNRChargerDSG：未知错误码,错误码:%08x", word);
            return buf;
        }
    }
}
