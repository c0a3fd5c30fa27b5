// The simulated instrument's sources, for a test or benchmark program that runs the instrument in its
// own process: the instrument is part of krv-host, not of the plug-in, so such a program compiles it in
// through this one list. Include it in one source file of the program only.
#pragma once
#include "platform/sim/BatteryString.cpp"
#include "platform/sim/SimConfig.cpp"
#include "platform/sim/SimInstrument.cpp"
#include "platform/sim/SimOnline.cpp"
