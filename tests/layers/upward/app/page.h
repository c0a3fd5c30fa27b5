#pragma once
#include "remote/StatusCache.h"
#include "controller/iface_probe.h"
