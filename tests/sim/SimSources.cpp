// The simulated instrument is part of krv-host, not of the plug-in: its sources are compiled into this
// test program here.
#include "platform/sim/InstrumentSources.h"
