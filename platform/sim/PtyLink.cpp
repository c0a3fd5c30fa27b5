/*
 * Creates a pseudo-terminal pair and publishes its slave side through a symbolic link. open() runs
 * in stages and calls close() when one fails, so a failed open leaves no descriptor behind.
 * close() can be called in any state and repeatedly, since it resets what it releases.
 */
#include "platform/sim/PtyLink.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/filesystem.hpp>

bool PtyLink::open(const std::string& link_path, std::string& error) {
    namespace fs = boost::filesystem;
    close();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {0};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof(name)) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        // The message is built first because close() may change errno.
        close();
        return false;
    }
    slave_name_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) {
        error = "cannot open " + slave_name_ + ": " + std::strerror(errno);
        close();
        return false;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    ::tcsetattr(slave_, TCSANOW, &t);
    boost::system::error_code ec;
    fs::create_directories(fs::path(link_path).parent_path(), ec);
    // symlink_status looks at the link itself, so a link whose terminal is gone is found and
    // replaced too.
    if (fs::is_symlink(fs::symlink_status(link_path, ec))) {
        fs::remove(link_path, ec);
    } else if (fs::exists(link_path, ec)) {
        error = link_path + " exists and is not a link";
        close();
        return false;
    }
    if (::symlink(slave_name_.c_str(), link_path.c_str()) != 0) {
        error = "cannot link " + link_path + ": " + std::strerror(errno);
        close();
        return false;
    }
    // Recorded only once the link exists, so a failed open() never makes close() touch that path.
    link_path_ = link_path;
    return true;
}

void PtyLink::close() {
    if (!link_path_.empty()) {
        char target[256] = {0};
        const ssize_t n = ::readlink(link_path_.c_str(), target, sizeof(target) - 1);
        // readlink adds no terminator, hence the length n. A link that now names another terminal
        // belongs to another pair and stays.
        if (n > 0 && slave_name_ == std::string(target, static_cast<size_t>(n))) ::unlink(link_path_.c_str());
        link_path_.clear();
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void PtyLink::remove_stale_links(const std::string& folder) {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    // A folder that is missing or unreadable sets ec and ends the loop quietly.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!fs::is_symlink(fs::symlink_status(path, ec))) continue;
        const std::string target = fs::read_symlink(path, ec).string();
        if (!ec && target.compare(0, 9, "/dev/pts/") == 0) fs::remove(path, ec);
    }
}
