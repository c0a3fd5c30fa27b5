// Driver of the instrument's own relay board (protocol key "qnrkd").
#pragma once
#include <mutex>

#include "drivers/relay/RelayBase.h"

class RelayQNR : public RelayBase {
public:
    bool relay_set(uint16_t index, int action) override;
    int relay_get_data(uint8_t id, const uint8_t* data, int len) override;
    uint16_t get_relay_value() override;
    std::string get_model() const override { return "qnrkd"; }

private:
    // Serialises whole relay_set calls (read, command with its retries, store) so that two callers
    // switching different outputs at once cannot lose either change; mutex_ stays free meanwhile.
    std::mutex set_mutex_;
    // A write was taken whose word no frame has reported since (under mutex_): frames then show what
    // they report in the block but leave the word alone, unless they report the written word.
    bool awaiting_report_ = false;
};
