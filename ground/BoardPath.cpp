/*
 * Prefixes absolute paths with a root folder read from the environment on each call.
 */
#include "ground/BoardPath.h"

#include <cstdlib>

std::string board_root() {
    const char* root = std::getenv(kBoardRootEnv);
    std::string r = root ? root : "";
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // Without this, "/a" would become "//a" under a root of "/".
    if (r == "/") r.clear();
    return r;
}

std::string board_path(const std::string& path) { return board_path_in(board_root(), path); }

std::string board_path_in(const std::string& root, const std::string& path) {
    if (root.empty() || path.empty() || path[0] != '/') return path;
    return root + path;
}
