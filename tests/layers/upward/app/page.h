#pragma once
#include "../services/StatusCache.h"
#include "controller/iface_probe.h"
