// The simulated instrument is part of krv-host, not of the plug-in: its sources are compiled into this
// test program here.
#include "platform/sim/BatteryString.cpp"
#include "platform/sim/SimConfig.cpp"
#include "platform/sim/SimInstrument.cpp"
#include "platform/sim/SimOnline.cpp"
