// BatteryFactory: chooses the driver from a module's protocol key (declared with the interface).
#pragma once
#include "drivers/battery/BatteryBase.h"
