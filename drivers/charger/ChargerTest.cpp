/*
 * Simulates a charger with small text files instead of hardware. Initialising deletes the old
 * value files and creates new ones for the configured modules; a start then writes the requested
 * voltage and the current per module, and charge_get_data reads whatever the files hold at that
 * moment. Editing a file during a run therefore changes the readings. The running flag lets only
 * the first start write its request, until the charge is finished or the driver is initialised
 * again.
 */
#include "drivers/charger/ChargerTest.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/SimulationFiles.h"
#include "ground/BoardPath.h"

namespace {

// The order matters: writeChgTestFiles pairs these names by position with the values it builds.
const char* const kValueNames[3] = {"voltage", "current", "capacity"};
// Folders below "/tmp" down to the value folder.
const char* const kFolderChain[3] = {"corvane", "test", "chg"};

// Joins name and module number, for example "voltage" and 1 to "voltage_1".
std::string file_name(const char* name, unsigned n) { return std::string(name) + "_" + std::to_string(n); }

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The source is set to -1 so that its destructor does not close the descriptor that has just
    // moved here.
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor and then keep its stale number.
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

Fd open_tmp() { return Fd(::open(board_path("/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// The value file of one value and module, as a board path.
std::string value_file(const char* name, unsigned n) { return ChargerTest::folder() + file_name(name, n); }

std::string float_text(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

std::unique_ptr<ChargerBase> create_charger_test() { return std::unique_ptr<ChargerBase>(new ChargerTest()); }

std::string ChargerTest::folder() { return board_path("/tmp/corvane/test/chg/"); }

int ChargerTest::charge_init(uint32_t* chg_id, uint8_t chg_num, float max_cur,
                             std::shared_ptr<KRVDeviceIoControl> driver_manager, QBMS_F_Data_t* cData) {
    // A module count of 0 is taken as 1 here, so the simulation has at least one set of files.
    const int ret = init_fields(chg_id, chg_num, max_cur, std::move(driver_manager), cData, /*zero_count_is_one=*/true);
    if (ret != 0) return ret;
    // Removing comes first so that files of an earlier run with more modules do not linger beside
    // the new ones.
    if (!removeChgInitFiles()) {
        LOG_ERROR("removeChgInitFiles failed");
        return -1;
    }
    if (!createChgInitFiles()) {
        LOG_ERROR("createChgInitFiles failed");
        return -1;
    }
    running_ = 0;
    LOG_INFO("chg test files done");
    return 0;
}

bool ChargerTest::removeChgInitFiles() {
    const std::string base = folder();
    // Nothing to remove while a folder of the chain is missing; a link in its place is refused.
    Fd dir = open_tmp();
    // Walks down one folder at a time, opening each part relative to its parent's descriptor, so a
    // folder already opened cannot be swapped by renaming something along the path.
    for (const char* part : kFolderChain) {
        if (!dir.ok()) return true;
        struct stat st;
        if (::fstatat(dir.get(), part, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return true;
            LOG_ERROR("remove chg test file failed: %s, errno=%d", base, errno);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            LOG_ERROR("remove chg test file failed: %s, errno=%d", base, ENOTDIR);
            return false;
        }
        // The entry could change between the check above and this open, so O_NOFOLLOW and
        // O_DIRECTORY make the kernel repeat the test on what is really opened.
        Fd next(::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) {
            LOG_ERROR("remove chg test file failed: %s, errno=%d", base, errno);
            return false;
        }
        // The move assignment closes the parent folder, so only one level stays open during the
        // walk.
        dir = std::move(next);
    }
    for (const char* name : kValueNames) {
        // The module count is a uint8_t, so 255 covers the files of any earlier count. A file that
        // does not exist is no error.
        for (unsigned n = 1; n <= 255; ++n) {
            const std::string file = file_name(name, n);
            if (::unlinkat(dir.get(), file.c_str(), 0) != 0 && errno != ENOENT) {
                LOG_ERROR("remove chg test file failed: %s, errno=%d", base + file, errno);
                return false;
            }
        }
    }
    return true;
}

bool ChargerTest::createChgInitFiles() {
    // Missing folders above the value folder; failures show up when the chain is opened.
    ::mkdir(board_path("/tmp").c_str(), 0755);
    Fd dir = open_tmp();
    std::string path = board_path("/tmp");
    for (const char* part : kFolderChain) {
        path += "/";
        path += part;
        if (!dir.ok()) {
            std::cerr << path << " exists but not a directory" << std::endl;
            return false;
        }
        struct stat st;
        if (::fstatat(dir.get(), part, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // EEXIST is accepted because another process may create the folder after the check;
            // the open below still decides whether it is a usable folder.
            if (::mkdirat(dir.get(), part, 0755) != 0 && errno != EEXIST) {
                std::cerr << "mkdir fail:" << path << " errno=" << errno << std::endl;
                return false;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            std::cerr << path << " exists but not a directory" << std::endl;
            return false;
        }
        Fd next(::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) {
            std::cerr << path << " exists but not a directory" << std::endl;
            return false;
        }
        dir = std::move(next);
    }
    const std::string base = folder();
    for (const char* name : kValueNames) {
        for (unsigned n = 1; n <= chg_num_; ++n) {
            const std::string file = file_name(name, n);
            // O_TRUNC empties an existing file, so each file holds exactly "0.00" after a
            // successful write.
            int fd = ::openat(dir.get(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) {
                std::cerr << "create file fail:" << base + file << std::endl;
                return false;
            }
            ssize_t w = ::write(fd, "0.00", 4);
            ::close(fd);
            if (w != 4) {
                std::cerr << "create file fail:" << base + file << std::endl;
                return false;
            }
        }
    }
    return true;
}

bool ChargerTest::writeChgTestFiles(float current, float voltage) {
    // Each module gets an equal share: 60 A over 3 modules writes "20" to each current file, while
    // the voltage is written undivided.
    const float per_module = current / static_cast<float>(chg_num_);
    for (unsigned n = 1; n <= chg_num_; ++n) {
        const std::string values[3] = {float_text(voltage), float_text(per_module), float_text(0.0f)};
        for (int k = 0; k < 3; ++k) {
            // A failure stops at once and leaves the files already written with their new values.
            if (!SimulationFiles::write_logged(value_file(kValueNames[k], n), values[k],
                                               "open chg test file failed: %s", "write chg test file failed: %s"))
                return false;
        }
    }
    return true;
}

// Only the currents go to zero; voltage and capacity keep their last values, as on a pack that is
// no longer being charged.
bool ChargerTest::clearChgTestCurrentFiles() {
    for (unsigned n = 1; n <= chg_num_; ++n) {
        if (!SimulationFiles::write_logged(value_file("current", n), "0.0", "open chg current test file failed: %s",
                                           "clear chg current test file failed: %s"))
            return false;
    }
    return true;
}

int ChargerTest::startChgTest(float current, float voltage) {
    // A start during a running charge returns success but leaves the files alone, so values edited
    // by hand survive. To apply a different request, call charge_finish first.
    if (running_) return 0;
    if (!writeChgTestFiles(current, voltage)) return -1;
    // Set only after every file was written, so a failed start can be tried again.
    running_ = 1;
    return 0;
}

int ChargerTest::charge_start_eq(float current, float voltage) {
    if (!initialised()) return -1;
    std::printf("[TEST] 启动均充（自定义逻辑）：电流=%.2fA, 电压=%.2fV\n", current, voltage);
    return startChgTest(current, voltage);
}

int ChargerTest::charge_start_fl(float current, float voltage) {
    if (!initialised()) return -1;
    std::printf("[TEST] 启动浮充（自定义逻辑）：电流=%.2fA, 电压=%.2fV\n", current, voltage);
    return startChgTest(current, voltage);
}

int ChargerTest::charge_start_dc(float current, float voltage) {
    if (!initialised()) return -1;
    std::printf("[TEST] 启动DC模式（自定义逻辑）：电流=%.2fA, 电压=%.2fV\n", current, voltage);
    return startChgTest(current, voltage);
}

int ChargerTest::charge_set_voltage(float voltage, float current) {
    if (!initialised()) return -1;
    std::printf("[TEST] 设置电压（自定义逻辑）：电压=%.2fV, 限流=%.2fA\n", voltage, current);
    return 0;
}

// The frame is ignored and may be null; the call serves only as the trigger to read the files
// again.
int ChargerTest::charge_get_data(uint8_t index, const uint8_t* /*data*/, int /*length*/) {
    if (cData_ == nullptr || chg_num_ == 0 || index >= chg_num_ || index >= DRIVER_BLOCK_CHARGERS) {
        LOG_ERROR("charge_get_data: invalid param (index=%u, chg_num_=%u)", index, chg_num_);
        return -1;
    }
    // Files are numbered from 1 and slots from 0, so slot 0 reads "voltage_1".
    const unsigned n = index + 1u;
    cData_->chg_module_voltage[index] = SimulationFiles::read_number(value_file("voltage", n));
    cData_->chg_module_current[index] = SimulationFiles::read_number(value_file("current", n));
    cData_->chg_module_capacity[index] = SimulationFiles::read_number(value_file("capacity", n));
    return 0;
}

int ChargerTest::charge_finish() {
    if (!initialised()) return -1;
    // Cleared before the files are touched, so the next start writes its values even if zeroing
    // the currents fails.
    running_ = 0;
    if (!clearChgTestCurrentFiles()) return -1;
    std::printf("[TEST] 结束充电（自定义逻辑）：通道数=%d\n", chg_num_);
    return 0;
}
