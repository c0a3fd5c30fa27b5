/*
 * Manages the folders and small value files of the simulated drivers, refusing symbolic links so
 * that writes and reads stay in the intended place. Folder checks and creation share one walk down
 * the path, which stops at the first obstacle and reports its path and errno. The file functions
 * take real paths, so callers put a logical name through path() first.
 */
#include "drivers/group/SimulationFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board/BoardPath.h"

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
    status.path = root + dir;

    // The board root itself (a test's temporary folder) is made like any parent.
    std::string current;
    // Makes each prefix in turn: for a root of "/a/b", first "/a", then "/a/b". An empty root
    // skips the loop, and so does a mere check.
    for (size_t pos = 1; create && pos <= root.size(); ++pos) {
        if (pos == root.size() || root[pos] == '/') {
            current = root.substr(0, pos);
            // EEXIST counts as success, as the folder may be there already or appear at the same
            // moment.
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
        // lstat looks at the entry itself, which is what makes a link visible; stat would report
        // its target.
        if (::lstat(current.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                // stat now follows the link, so a linked first folder passes only if it leads to a
                // directory.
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

SimulationFiles::Write SimulationFiles::write_text(const std::string& file, const std::string& text) {
    // O_NOFOLLOW makes the open fail when the file itself is a link; O_TRUNC drops the old text,
    // so a shorter value leaves no tail.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Write::OpenFailed;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal before any byte was written is no failure; a partial write goes on from done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return Write::WriteFailed;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a write error only on closing, so a failed close counts as a failed
    // write.
    return ::close(fd) == 0 ? Write::Done : Write::WriteFailed;
}

bool SimulationFiles::read_text(const std::string& file, std::string& text) {
    text.clear();
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the fstat check
    // then turns away everything but regular files.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
        // Tested after each append, so the text can reach 4096 + 256 = 4352 bytes before reading
        // stops.
        if (text.size() > 4096) break;  // a value file holds one number
    }
    ::close(fd);
    return true;
}

int SimulationFiles::remove(const std::string& file) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return 0;  // gone, or no folder to hold it
    return errno;
}
