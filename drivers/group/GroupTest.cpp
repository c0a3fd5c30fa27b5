/*
 * Simulates the voltage/current boards with text files that a tester can edit between frames. The
 * first successful group_init removes old files and writes zeros for each configured board; after
 * that, group_get_data takes nothing from the frame but its data id and reads the files afresh on
 * every call.
 */
#include "drivers/group/GroupTest.h"

#include <sstream>

#include "ground/cc_log.h"
#include "drivers/SimulationFiles.h"

constexpr const char* GroupTest::kFolder;

namespace {
const char* const kNames[] = {"voltage", "current"};

std::string group_file(const std::string& name, int n) {
    return SimulationFiles::path(GroupTest::kFolder) + name + "_" + std::to_string(n);
}
}  // namespace

bool GroupTest::group_init(const uint32_t* ids, uint8_t count) {
    if (!GroupBase::group_init(ids, count)) return false;
    // A repeated call takes over the new ids but keeps the files, so values put there by hand
    // survive.
    if (initialized_) return true;
    if (!removeGroupInitFiles() || !createGroupInitFiles()) return false;
    // Stays false when the layout fails, so the next group_init tries it again.
    initialized_ = true;
    LOG_INFO("group test files initialized, group_num=%u", static_cast<unsigned>(group_num));
    return true;
}

bool GroupTest::removeGroupInitFiles() {
    // Never remove through a folder that is a symbolic link.
    if (!SimulationFiles::removal_allowed(kFolder)) return false;
    for (const char* name : kNames) {
        // Both boards are cleared even when group_num is 1, so no file of a second board is left
        // from an earlier run.
        for (int n = 1; n <= 2; ++n) {
            if (!SimulationFiles::remove_logged(group_file(name, n), "group")) return false;
        }
    }
    return true;
}

bool GroupTest::createGroupInitFiles() {
    const std::string folder_error = SimulationFiles::folder_error(SimulationFiles::ensure_folder(kFolder));
    if (!folder_error.empty()) {
        LOG_ERROR("%s", folder_error.c_str());
        return false;
    }
    for (const char* name : kNames) {
        for (int n = 1; n <= group_num; ++n) {
            const std::string path = group_file(name, n);
            if (SimulationFiles::write_text(path, "0.0") != SimulationFiles::Write::Done) {
                LOG_ERROR("create group test file failed: %s", path.c_str());
                return false;
            }
        }
    }
    return true;
}

float GroupTest::readValue(const std::string& path) const { return SimulationFiles::read_number(path); }

int GroupTest::group_get_data(uint32_t data_id, const uint8_t* /*data*/, int /*len*/, GroupData& out) {
    if (!initialized_ || group_num == 0) {
        LOG_ERROR("GroupTest::group_get_data is not initialized");
        return -1;
    }
    int board = find_board(data_id);
    // An unknown id is read as board 1 here, where GroupQNR refuses it, so frames with any id give
    // a reading.
    if (board < 0) board = 0;
    const float voltage = readValue(group_file("voltage", board + 1));
    const float current = readValue(group_file("current", board + 1));
    out.index = board;
    // A board has one voltage and one current file, so both channels show the same pair.
    out.voltage1 = voltage;
    out.voltage2 = voltage;
    out.current1 = current;
    out.current2 = current;
    return 0;
}

std::unique_ptr<GroupBase> create_group_test() { return std::make_unique<GroupTest>(); }
