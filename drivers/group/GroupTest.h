// File-backed meter driver (key "GROUP-TEST"): board n reads its voltage and current from the text
// files voltage_n and current_n of "/tmp/corvane/test/group/" (under the board root).
#pragma once
#include "drivers/group/GroupBase.h"

class GroupTest : public GroupBase {
public:
    static constexpr const char* kFolder = "/tmp/corvane/test/group/";

    // Takes the ids and, on the first success only, lays out fresh simulation files.
    bool group_init(const uint32_t* ids, uint8_t count) override;
    // 0 with both voltages and both currents from the board's files; -1 not initialised.
    int group_get_data(uint32_t data_id, const uint8_t* data, int len, GroupData& out) override;
    std::string get_model() const override { return "GROUP-TEST"; }

    bool removeGroupInitFiles();
    bool createGroupInitFiles();
    // The first number of the file as a float; 0.0 when it cannot be read or holds no number.
    float readValue(const std::string& path) const;

private:
    bool initialized_ = false;
};
