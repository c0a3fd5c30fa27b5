#pragma once
#include "workmode/Probe.h"
#include "app/page.h"
