// Driver of the instrument's own voltage/current board (protocol key "qnrvolcur").
#pragma once
#include "drivers/group/GroupBase.h"

class GroupQNR : public GroupBase {
public:
    // 0 decoded; -1 no frame or shorter than 12 bytes; -2 the data id is no configured board.
    int group_get_data(uint32_t data_id, const uint8_t* data, int len, GroupData& out) override;
    std::string get_model() const override { return "qnrvolcur"; }
};
