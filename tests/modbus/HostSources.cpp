// The pseudo-terminal line belongs to krv-host, not to the plug-in: its source is compiled into this
// program for the in-process RTU tests.
#include "platform/host/ModbusRtuLink.cpp"
