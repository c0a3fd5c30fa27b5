// Every fixed path of the board ("/dev/unicomSP00N", "/proc/rp_gpio/*", "/opt/data", ...) is resolved
// through board_path, under the board root named by the environment variable CORVANE_BOARD_ROOT.
// On the instrument the variable is unset and paths are used as they are.
#pragma once
#include <string>

constexpr const char* kBoardRootEnv = "CORVANE_BOARD_ROOT";

// The board root without a trailing "/", or "" on the real board.
std::string board_root();
// An absolute board path under the board root.
std::string board_path(const std::string& path);
// An absolute board path under a given root ("" on the real board): for services that fix their root
// once, when they are built.
std::string board_path_in(const std::string& root, const std::string& path);
