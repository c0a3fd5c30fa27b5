// The command results and automatic-stop notices of the work mode, as the controller posts them on
// interface 0xF200, handed to the page module of their command family.
#pragma once
#include <cstdint>

// Hands a record of interface 0xF200 (from its first word) to the page module of its command family:
// command results of the discharge and charge families, automatic-stop notices by their dialog kind.
void iface_process_dispatch(const uint8_t* data, uint16_t length);
