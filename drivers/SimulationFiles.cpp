/*
 * Keeps small text files below the board root and does not follow symbolic links beneath the first
 * folder of a path. Folder calls take a logical path, and walk puts the board root in front of it;
 * file calls take the full path, which must begin with that root. Reading, writing and removing
 * all go through open_parent, which descends folder by folder on descriptors and creates none, so
 * ensure_folder has to come before the first write. The logged variants turn the outcomes into a
 * bool and a log line.
 */
#include "drivers/SimulationFiles.h"

#include <cerrno>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ground/cc_log.h"
#include "ground/BoardPath.h"

std::string SimulationFiles::path(const std::string& logical) { return board_path(logical); }

SimulationFiles::FolderStatus SimulationFiles::ensure_folder(const std::string& logical) {
    return walk(logical, true);
}

SimulationFiles::FolderStatus SimulationFiles::check_folder(const std::string& logical) {
    return walk(logical, false);
}

SimulationFiles::FolderStatus SimulationFiles::walk(const std::string& logical, bool create) {
    FolderStatus status;
    const std::string root = board_root();
    std::string dir = logical;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // On success the caller gets this full path; on an error the whole status is replaced and path
    // names the folder that stopped the walk.
    status.path = root + dir;

    // The board root itself (a test's temporary folder) is made like any parent.
    std::string current;
    // Starting at 1 skips the leading slash: a root of "/tmp/t1" makes "/tmp", then "/tmp/t1", and
    // an empty root makes nothing. A mere check skips the loop and creates no folder.
    for (size_t pos = 1; create && pos <= root.size(); ++pos) {
        if (pos == root.size() || root[pos] == '/') {
            current = root.substr(0, pos);
            if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
                status = {Folder::MkdirFailed, current, errno};
                return status;
            }
        }
    }
    // Then each folder of the logical path; all but the first ("/tmp") must be real folders.
    bool first = true;
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        current = root + dir.substr(0, pos);
        struct stat st;
        // lstat looks at the link itself, where stat would report its target and hide the link.
        if (::lstat(current.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                // Only the first folder may be a link, and only to an existing folder; a dangling
                // link or one to a file is reported as SymbolicLink.
                if (first && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    first = false;
                    continue;
                }
                status = {Folder::SymbolicLink, current, 0};
                return status;
            }
            if (!S_ISDIR(st.st_mode)) {
                status = {Folder::NotDirectory, current, 0};
                return status;
            }
        } else if (!create) {
            status = {Folder::Missing, current, errno};
            return status;
        } else if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
            status = {Folder::MkdirFailed, current, errno};
            return status;
        }
        first = false;
    }
    return status;
}

namespace {

// Opens the folder that holds the board file `file` by walking its folders from the board root with
// O_NOFOLLOW (the first folder of the logical path, "/tmp", may be a link), so that no symbolic link
// below it is followed. Returns the folder's descriptor and puts the file's own name into `name`;
// -1 with errno set when a folder is missing, no folder or a link.
int open_parent(const std::string& file, std::string& name) {
    const std::string root = board_root();
    // The slash after the root matters: with the root "/tmp/b", the path "/tmp/bc/x" shares the
    // prefix but lies elsewhere and is refused.
    if (file.compare(0, root.size(), root) != 0 || file.size() <= root.size() || file[root.size()] != '/') {
        errno = EINVAL;
        return -1;
    }
    const std::string rel = file.substr(root.size() + 1);
    const size_t last = rel.rfind('/');
    name = last == std::string::npos ? rel : rel.substr(last + 1);
    if (name.empty()) {
        errno = EISDIR;
        return -1;
    }
    int fd = ::open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || last == std::string::npos) return fd;
    size_t begin = 0;
    bool first = true;
    // For "tmp/sim/v" the last slash is at 7, so "tmp" and "sim" are opened in turn and the loop
    // ends with begin at 8, leaving "v" to the caller.
    while (begin <= last) {
        const size_t end = rel.find('/', begin);
        const std::string part = rel.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty()) continue;
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (first ? 0 : O_NOFOLLOW);
        first = false;
        const int next = ::openat(fd, part.c_str(), flags);
        // Saved because close may overwrite errno. The parent is closed whether or not the next
        // folder opened, so one descriptor at most stays open.
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
    }
    return fd;
}

int open_file(const std::string& file, int flags, mode_t mode = 0) {
    std::string name;
    const int dir = open_parent(file, name);
    if (dir < 0) return -1;
    const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int err = errno;
    ::close(dir);
    errno = err;
    return fd;
}

}  // namespace

SimulationFiles::Write SimulationFiles::write_text(const std::string& file, const std::string& text) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a reader, and the regular-file test
    // below turns away what is not a plain file. O_TRUNC drops the old content at once, so a later
    // write failure leaves the file empty or partly written.
    int fd = open_file(file, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0644);
    if (fd < 0) return Write::OpenFailed;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Write::OpenFailed;
    }
    size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than offered, so done moves on by what was accepted and the
        // rest is offered again.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return Write::WriteFailed;
        }
        done += static_cast<size_t>(n);
    }
    // A delayed write error may surface only at close, so its result decides too.
    return ::close(fd) == 0 ? Write::Done : Write::WriteFailed;
}

bool SimulationFiles::read_text(const std::string& file, std::string& text) {
    text.clear();
    int fd = open_file(file, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char buf[256];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Tested after the append, so the text can reach 4096 + 256 = 4352 bytes before reading
        // stops.
        if (text.size() > 4096) break;  // a value file holds one number
    }
    ::close(fd);
    return true;
}

// A result of 0 can mean a stored zero, an unreadable file or text that is no number.
float SimulationFiles::read_number(const std::string& file) {
    std::string text;
    if (!read_text(file, text)) return 0.0f;
    std::istringstream in(text);
    float value = 0.0f;
    in >> value;
    // An overflowing number such as "1e99" leaves the largest float in value with the fail bit
    // set; the test turns that into 0.
    return in.fail() ? 0.0f : value;
}

int SimulationFiles::remove(const std::string& file) {
    std::string name;
    const int dir = open_parent(file, name);
    if (dir < 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;  // no folder: nothing to remove
    const int rc = ::unlinkat(dir, name.c_str(), 0);
    const int err = errno;
    ::close(dir);
    if (rc == 0 || err == ENOENT) return 0;
    return err;
}

// Takes the folder's logical path, not the file's full path. A missing folder does not block the
// removal, since remove counts ENOENT and ENOTDIR as nothing to do.
bool SimulationFiles::removal_allowed(const std::string& logical) {
    const FolderStatus checked = check_folder(logical);
    if (checked.result != Folder::SymbolicLink) return true;
    LOG_ERROR("%s is a symbolic link", checked.path.c_str());
    return false;
}

std::string SimulationFiles::folder_error(const FolderStatus& status) {
    switch (status.result) {
        case Folder::Ready:
            return std::string();
        case Folder::Missing:
        case Folder::MkdirFailed:
            return "mkdir fail:" + status.path + " errno=" + std::to_string(status.error);
        case Folder::NotDirectory:
            return status.path + " exists but not a directory";
        case Folder::SymbolicLink:
            return status.path + " is a symbolic link";
    }
    return std::string();
}

bool SimulationFiles::write_logged(const std::string& file, const std::string& text, const char* open_failed,
                                   const char* write_failed) {
    // Both messages serve as format strings and receive only the file name, so each needs exactly
    // one %s.
    switch (write_text(file, text)) {
        case Write::Done:
            return true;
        case Write::OpenFailed:
            LOG_ERROR(open_failed, file.c_str());
            return false;
        case Write::WriteFailed:
            LOG_ERROR(write_failed, file.c_str());
            return false;
    }
    return false;
}

bool SimulationFiles::remove_logged(const std::string& file, const char* kind) {
    // The error number comes from the return value, as errno may have changed by the time it is
    // logged.
    const int err = remove(file);
    if (err == 0) return true;
    LOG_ERROR("remove %s test file failed: %s, errno=%d", kind, file.c_str(), err);
    return false;
}
