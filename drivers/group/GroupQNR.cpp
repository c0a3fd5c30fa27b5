/*
 * Decodes a board frame of little-endian 16-bit words into two voltage and current pairs, once the
 * length and the board id have been accepted.
 */
#include "drivers/group/GroupQNR.h"

#include "ground/cc_log.h"

namespace {
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

int GroupQNR::group_get_data(uint32_t data_id, const uint8_t* data, int len, GroupData& out) {
    if (data == nullptr || len < 12) {
        LOG_ERROR("GroupQNR::group_get_data invalid data or len:%d", len);
        return -1;
    }
    const int board = find_board(data_id);
    if (board < 0) {
        LOG_ERROR("GroupQNR::group_get_data unknown data_id:%u", data_id);
        return -2;
    }
    out.index = board;
    // Voltages come in hundredths and currents in thousandths: bytes 10 27 hex are 10000, so 100
    // V, and E8 03 are 1000, so 1 A.
    out.voltage1 = static_cast<float>(u16_at(data + 4) / 100.0f);
    out.current1 = static_cast<float>(u16_at(data + 6) / 1000.0f);
    out.voltage2 = static_cast<float>(u16_at(data + 8) / 100.0f);
    out.current2 = static_cast<float>(u16_at(data + 10) / 1000.0f);
    return 0;
}

std::unique_ptr<GroupBase> create_group_qnr() { return std::make_unique<GroupQNR>(); }
