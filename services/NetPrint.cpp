/*
 * Writes single lines to stdout or stderr, flushing each so it appears at once even through a
 * pipe.
 */
#include "services/NetPrint.h"

#include <cstdio>

void net_print(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void net_print_error(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
