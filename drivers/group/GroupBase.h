// Interface of a voltage/current board ("group" meter) driver. A meter driver sends no commands and
// never writes the work-data block: it only turns one board frame into a GroupData record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/group/GroupData.h"

class GroupBase {
public:
    virtual ~GroupBase() = default;
    // Takes the data ids of up to two boards; false (ids unchanged) for a null list or a count of 0 or above 2.
    virtual bool group_init(const uint32_t* ids, uint8_t count);
    // Fills `out` from one frame of the board `data_id`; 0 decoded, negative refused (out untouched).
    virtual int group_get_data(uint32_t data_id, const uint8_t* data, int len, GroupData& out) = 0;
    virtual std::string get_model() const = 0;

protected:
    // The first slot below group_num whose id is non-zero and equals data_id; -1 when none matches.
    int find_board(uint32_t data_id) const;

    uint32_t data_ids_[2] = {0, 0};
    uint8_t group_num = 0;
};

class GroupFactory {
public:
    // "qnrvolcur"/"QNRVOLCUR" or "GROUP-TEST"/"group_test"; any other text throws std::invalid_argument.
    static std::unique_ptr<GroupBase> create_group(const std::string& model);
};

std::unique_ptr<GroupBase> create_group_qnr();
std::unique_ptr<GroupBase> create_group_test();
