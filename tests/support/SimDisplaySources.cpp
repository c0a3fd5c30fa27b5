// The simulated display is part of krv-host, not of the plug-in: its source is compiled into the test
// support here.
#include "platform/sim/SimDisplay.cpp"
