// File helpers of the file-backed test drivers. Their value files live in folders below
// "/tmp/corvane/test/" under the board root (board_path). Folders are created with every missing
// parent; neither a folder below "/tmp" nor a value file is ever followed when it is a symbolic link.
#pragma once
#include <string>

class SimulationFiles {
public:
    enum class Folder { Ready, Missing, MkdirFailed, NotDirectory, SymbolicLink };
    struct FolderStatus {
        Folder result = Folder::Ready;
        std::string path;  // the board path that failed (or the folder itself)
        int error = 0;     // errno of a failed mkdir
    };
    enum class Write { Done, OpenFailed, WriteFailed };

    // File names passed to the helpers below are board paths (path()).
    // The board path of a logical path such as "/tmp/corvane/test/group/".
    static std::string path(const std::string& logical);
    // Makes the folder `logical` and every missing folder above it (mode 0755).
    static FolderStatus ensure_folder(const std::string& logical);
    // The same walk without creating anything: Missing for the first folder that does not exist.
    static FolderStatus check_folder(const std::string& logical);
    // Creates or truncates the file at the board path `file` and writes `text` (no line end added).
    // OpenFailed also for anything but a regular file there: a named pipe is opened without waiting
    // for its other end and then refused, so no caller blocks on it.
    static Write write_text(const std::string& file, const std::string& text);
    // The whole content of the file; false when it cannot be opened (missing, symbolic link, ...) or is
    // no regular file (a named pipe is opened without waiting for a writer and refused).
    static bool read_text(const std::string& file, std::string& text);
    // The number a value file starts with; 0 when it cannot be read (as read_text) or holds no number.
    static float read_number(const std::string& file);
    // Removes the file; 0 when it is gone or was missing (also when its folder is no folder), else the
    // errno of the failure.
    static int remove(const std::string& file);

    // The steps the three file-backed drivers share around those helpers:
    // false, with the line "<folder> is a symbolic link", when a folder on the way to `logical` is a
    // symbolic link, so that nothing is removed through it;
    static bool removal_allowed(const std::string& logical);
    // the line for a folder ensure_folder could not make ready ("" when it is Ready);
    static std::string folder_error(const FolderStatus& status);
    // removes one value file; on a failure false and the line
    // "remove <kind> test file failed: <file>, errno=<errno>".
    static bool remove_logged(const std::string& file, const char* kind);
    // writes one value file; on a failure false and the error line `open_failed` or `write_failed`
    // (formats of the one file argument).
    static bool write_logged(const std::string& file, const std::string& text, const char* open_failed,
                             const char* write_failed);

private:
    static FolderStatus walk(const std::string& logical, bool create);
};
