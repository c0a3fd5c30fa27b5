/*
 * Keeps the ids of up to two boards and finds the slot that a frame's id belongs to.
 */
#include "drivers/group/GroupBase.h"

#include "ground/cc_log.h"

bool GroupBase::group_init(const uint32_t* ids, uint8_t count) {
    if (ids == nullptr || count == 0 || count > 2) {
        LOG_ERROR("group_init: invalid parameter, group_num=%u", static_cast<unsigned>(count));
        return false;
    }
    // Clears the unused slot, so no id from an earlier setup lingers.
    for (int i = 0; i < 2; ++i) data_ids_[i] = i < count ? ids[i] : 0;
    group_num = count;
    return true;
}

int GroupBase::find_board(uint32_t data_id) const {
    for (int i = 0; i < group_num && i < 2; ++i) {
        if (data_ids_[i] != 0 && data_ids_[i] == data_id) return i;
    }
    return -1;
}
