// The network managers report on standard output and standard error, one whole line per call (several
// threads print at once), never through the logger.
#pragma once
#include <string>

void net_print(const std::string& line);
void net_print_error(const std::string& line);
