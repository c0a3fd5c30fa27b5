// The error words of the QNR power unit, which serves both as charger and as discharge unit.
#pragma once
#include <cstdint>
#include <string>

// The log text of a non-zero error word; unknown words are named with their hexadecimal value.
std::string qnr_unit_error_text(uint32_t word);
